#pragma once

#include <QAbstractButton>

namespace quorix {

class QxAnimatedValue;

// The kit's push button in one of three looks:
// - primary: a filled dark (light in dark mode) pill of height 36, no hover reaction;
// - secondary: an outlined button of height 36 that fills and darkens its outline under the pointer;
// - ghost: a borderless button of height 32 whose label brightens and gains a fill under the pointer.
// All three draw at 80 % opacity while pressed; pressed and hover changes fade over the fast timing.
// No separate disabled look is drawn.
class QxButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { primary, secondary, ghost };

    QxButton(const QString& text, Style style, QWidget* parent = nullptr);

    Style style() const { return style_; }
    bool isHovered() const { return hovered_; }
    // The opacity the button is drawn at now (0.8 pressed, 1.0 released, in between while fading).
    double drawnOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static int heightFor(Style style);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int horizontalPadding() const;
    void setHovered(bool hovered);

    Style style_;
    bool hovered_ = false;
    QxAnimatedValue* pressed_;
    QxAnimatedValue* hover_;
};

}  // namespace quorix
