/*
 * Lays the content out edge to edge and puts a child widget over it that strokes the outline.
 * Enter and leave events flip one flag, which sends a shared animated value towards 1 or 0. Each
 * change of that value repaints the outline, which takes it as the stroke's opacity.
 */
#include "shell/qx_hover_frame.h"

#include "shell/qx_animated_value.h"
#include "shell/qx_theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quorix {

// Sits over the content and lets every pointer event through to it.
class QxHoverFrame::Outline final : public QWidget {
public:
    Outline(QxAnimatedValue* hover, QWidget* parent) : QWidget(parent), hover_(hover) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double strength = hover_->value();
        if (strength <= 0.0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(qxWithOpacity(QxTheme::shared()->color(QxColor::hover), strength), 1.0));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the one-pixel pen on the edge pixels: at a width of 100 the
        // line runs from 0.5 to 99.5 and stays sharp and inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    }

private:
    QxAnimatedValue* hover_;
};

QxHoverFrame::QxHoverFrame(QWidget* content, QWidget* parent)
    : QWidget(parent),
      content_(content),
      hover_(new QxAnimatedValue(0.0, QxTheme::fastMs, QxTheme::easeInOut(), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    // The outline is outside the layout, so resizeEvent() has to give it its size.
    outline_ = new Outline(hover_, this);
    outline_->raise();
    connect(hover_, &QxAnimatedValue::valueChanged, outline_, qOverload<>(&QWidget::update));
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, outline_, qOverload<>(&QWidget::update));
}

void QxHoverFrame::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QWidget::enterEvent(event);
}

void QxHoverFrame::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

void QxHoverFrame::showEvent(QShowEvent* event) {
    // The frame appears without an outline or a fade. Flag and value are reset together: with the
    // flag left true, the next enter event would be ignored by setHovered().
    hovered_ = false;
    hover_->jumpTo(0.0);
    outline_->raise();
    QWidget::showEvent(event);
}

void QxHoverFrame::resizeEvent(QResizeEvent* event) {
    outline_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void QxHoverFrame::setHovered(bool hovered) {
    if (hovered == hovered_) {
        return;
    }
    hovered_ = hovered;
    hover_->animateTo(hovered ? 1.0 : 0.0);
}

}  // namespace quorix
