#pragma once

#include "shell/qx_theme.h"

#include <QWidget>

namespace quorix {

class QxLabel;

// A full-width notice over the page: a symbol, an optional title over a message, then a chevron
// when the banner can be pressed or a small busy indicator when it only waits. A message longer
// than its line limit ends in an ellipsis on the last line.
class ShellBanner : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QString symbol;
        QxColor symbolColor = QxColor::warning;
        // Empty for a banner that is one line of message only.
        QString title;
        QxColor background = QxColor::warning;
        double backgroundOpacity = 1.0;
        bool acts = false;
        bool showsProgress = false;
        // 0 lets the message take as many lines as it needs.
        int messageMaxLines = 0;
        // A button at the end with this title (empty: none); pressing it emits actionTriggered().
        QString actionTitle;
        // An "xmark" button at the end; pressing it emits dismissed().
        bool dismissible = false;
        // The message's colour.
        QxColor messageColor = QxColor::textSecondary;
    };

    ShellBanner(const Look& look, const QString& message, QWidget* parent = nullptr);

    QString title() const;
    // The message as given (the label may show it shortened).
    QString message() const { return fullMessage_; }
    // What the message label shows now.
    QString shownMessage() const;
    void setMessage(const QString& message);
    bool acts() const { return look_.acts; }
    // While busy the action button gives way to a small busy indicator.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    QWidget* actionButton() const { return action_; }
    QWidget* dismissButton() const { return dismiss_; }

signals:
    // Pressed (only a banner that acts).
    void clicked();
    // The action button was pressed.
    void actionTriggered();
    // The dismiss button was pressed.
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layOutMessage();

    Look look_;
    QString fullMessage_;
    QxLabel* title_ = nullptr;
    QxLabel* message_;
    QWidget* action_ = nullptr;
    QWidget* dismiss_ = nullptr;
    QWidget* busyIndicator_ = nullptr;
    bool busy_ = false;
    bool pressed_ = false;
};

}  // namespace quorix
