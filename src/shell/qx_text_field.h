#pragma once

#include <QLineEdit>

namespace quorix {

// The kit's single-line text field: body text with 12 pixels on either side, 36 high, on the page
// background inside a 1-pixel border with rounded corners. It has no hover or focus look of its own.
class QxTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit QxTextField(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The width at which the whole placeholder shows, without an ellipsis.
    int placeholderWidth() const;

    static constexpr int fieldHeight = 36;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTheme();
};

}  // namespace quorix
