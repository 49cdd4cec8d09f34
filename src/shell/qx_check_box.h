#pragma once

#include <QCheckBox>

namespace quorix {

// The kit's check box: a 16-pixel rounded box, 8 pixels before its text in body type. Unchecked,
// the box is outlined in the secondary ink on the page background; checked, it is filled with
// the accent and carries a white check mark. Disabled, it draws at half strength. Both
// appearances read from the tokens, so the box stands out from any card in light and dark.
// It holds one line's length of the text it is made with (shownLine).
class QxCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit QxCheckBox(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int boxSize = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The box and the text both toggle it.
    bool hitButton(const QPoint& position) const override;
};

}  // namespace quorix
