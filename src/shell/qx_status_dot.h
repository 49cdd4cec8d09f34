#pragma once

#include "shell/qx_theme.h"

#include <QWidget>

namespace quorix {

class QxPulseAnimator;

// A filled circle `size` pixels across in a token colour, breathing like QxPulse while pulsing.
class QxStatusDot : public QWidget {
    Q_OBJECT
public:
    QxStatusDot(QxColor color, int size, bool isPulsing, QWidget* parent = nullptr);

    QxColor colorToken() const { return color_; }
    void setColorToken(QxColor color);
    int dotSize() const { return size_; }
    bool isPulsing() const;
    void setPulsing(bool pulsing);
    double drawnOpacity() const;

    QSize sizeHint() const override;

    // Draws a dot of `color` filling `bounds`; shared with the status line's speech indicator.
    static void paintDot(QPainter& painter, const QRectF& bounds, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QxColor color_;
    int size_;
    QxPulseAnimator* pulse_;
};

}  // namespace quorix
