/*
 * Draws a dot whose opacity and size both follow one animated value between 0 (quiet) and 1
 * (speaking). Setting the state starts the animation, each new value asks for a repaint, and
 * painting reads the value back.
 */
#include "shell/speech_status_dot.h"

#include "shell/qx_animated_value.h"
#include "shell/qx_status_dot.h"

#include <QPainter>

#include <cmath>

namespace quorix {
namespace {

constexpr double kQuietOpacity = 0.4;
constexpr double kSpeakingScale = 1.2;
constexpr int kTransitionMs = 150;

}  // namespace

SpeechStatusDot::SpeechStatusDot(QxColor color, QWidget* parent)
    : QWidget(parent), color_(color), speech_(new QxAnimatedValue(0.0, kTransitionMs, QxTheme::easeOut(), this)) {
    // The widget takes the largest size from the start, 10 * 1.2 = 12 pixels, so the growing dot
    // is neither clipped nor moves its neighbours.
    const int room = static_cast<int>(std::ceil(dotSize * kSpeakingScale));
    setFixedSize(room, room);
    connect(speech_, &QxAnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void SpeechStatusDot::setColorToken(QxColor color) {
    if (color == color_) {
        return;
    }
    color_ = color;
    update();
}

void SpeechStatusDot::setSpeaking(bool speaking) {
    if (speaking == speaking_) {
        return;
    }
    speaking_ = speaking;
    speech_->animateTo(speaking ? 1.0 : 0.0);
}

// Halfway through the transition the value is 0.5, giving opacity 0.4 + 0.6 * 0.5 = 0.7 and scale
// 1.1.
double SpeechStatusDot::drawnOpacity() const {
    return kQuietOpacity + (1.0 - kQuietOpacity) * speech_->value();
}

double SpeechStatusDot::drawnScale() const {
    return 1.0 + (kSpeakingScale - 1.0) * speech_->value();
}

void SpeechStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(drawnOpacity());
    const double diameter = dotSize * drawnScale();
    // Taken in floating point: the centre is (6, 6), where the integer QRect would give (5, 5).
    const QPointF centre = QRectF(rect()).center();
    QxStatusDot::paintDot(painter, QRectF(centre.x() - diameter / 2.0, centre.y() - diameter / 2.0, diameter, diameter),
                          QxTheme::shared()->color(color_));
}

}  // namespace quorix
