#pragma once

#include "shell/qx_theme.h"

#include <QWidget>

namespace quorix {

class QxAnimatedValue;

// The status line's speech indicator: a 10-pixel status dot in the status colour, drawn at 40 %
// and normal size while nobody speaks and fully opaque at 1.2 times the size while speech is heard
// on either source, easing out over 0.15 seconds between the two.
class SpeechStatusDot : public QWidget {
    Q_OBJECT
public:
    explicit SpeechStatusDot(QxColor color, QWidget* parent = nullptr);

    void setColorToken(QxColor color);
    QxColor colorToken() const { return color_; }
    void setSpeaking(bool speaking);
    bool isSpeaking() const { return speaking_; }

    double drawnOpacity() const;
    double drawnScale() const;

    static constexpr int dotSize = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QxColor color_;
    bool speaking_ = false;
    QxAnimatedValue* speech_;
};

}  // namespace quorix
