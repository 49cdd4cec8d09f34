#pragma once

#include <QComboBox>

namespace quorix {

// The kit's pop-up menu: the chosen item in body type, 12 pixels in, and a chevron at the trailing
// end, 32 high on the page background inside a 1-pixel border with rounded corners (the text
// field's look). Its list is drawn in the tokens of the current appearance. Disabled, it draws at
// half strength.
class QxComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit QxComboBox(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int boxHeight = 32;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTheme();
};

}  // namespace quorix
