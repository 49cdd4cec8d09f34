#pragma once

#include <QWidget>

namespace quorix {

class QxAnimatedValue;

// Wraps any widget and draws a 1-pixel rounded outline in the hover colour over it while the
// pointer is inside; the outline fades in and out over the fast timing.
class QxHoverFrame : public QWidget {
    Q_OBJECT
public:
    explicit QxHoverFrame(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    bool isHovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Outline;

    void setHovered(bool hovered);

    QWidget* content_;
    Outline* outline_;
    QxAnimatedValue* hover_;
    bool hovered_ = false;
};

}  // namespace quorix
