#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace quorix {

class AppLockService;

// Hosts one window's content and covers it with an AppLockScreen exactly while the app lock
// applies (AppLockService::isGateClosed()). For every window other than the main one that shows
// transcripts or plays audio; the main window keeps its own gate.
class AppLockGate : public QWidget {
    Q_OBJECT
public:
    AppLockGate(AppLockService* lockService, QWidget* content, QWidget* parent = nullptr);

    bool isShowingLockScreen() const { return lockScreen_ != nullptr; }
    QWidget* content() const { return content_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateGate();

    AppLockService* lockService_;
    QWidget* content_;
    QStackedLayout* stack_;
    QPointer<QWidget> lockScreen_;
};

}  // namespace quorix
