#pragma once

#include <QWidget>

namespace quorix {

class AppLockService;
class QxButton;
class QxLabel;

// What covers a window's content while the app is locked: the lock symbol, "Quorix is locked",
// how to go on, the "Unlock" button (also Return) and the last attempt's error under it. When it
// is first shown it starts an attempt on its own, so the password prompt comes up without a press.
class AppLockScreen : public QWidget {
    Q_OBJECT
public:
    explicit AppLockScreen(AppLockService* lockService, QWidget* parent = nullptr);

    QxButton* unlockButton() const { return unlock_; }
    // The error line (hidden while the service has no error).
    QxLabel* errorLine() const { return error_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void startUnlock();
    void showError();

    AppLockService* lockService_;
    QxButton* unlock_;
    QxLabel* error_;
    bool attemptedOnShow_ = false;
};

}  // namespace quorix
