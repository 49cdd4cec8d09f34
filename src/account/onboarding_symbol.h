#pragma once

#include "shell/qx_theme.h"

#include <QWidget>

namespace quorix {

// The onboarding window's symbols, drawn in a colour token: a waveform in a circle, a microphone
// in a circle, a check mark in a circle (outlined or filled).
class OnboardingSymbol : public QWidget {
    Q_OBJECT

public:
    enum class Kind { waveformCircle, micCircle, checkCircle, checkCircleFill };

    OnboardingSymbol(Kind kind, QxColor color, int size, QWidget* parent = nullptr);

    void setColorToken(QxColor color);
    QxColor colorToken() const { return color_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    QxColor color_;
    int size_;
};

}  // namespace quorix
