#pragma once

#include <QWidget>

class QVBoxLayout;

namespace quorix {

// A card: its content in a column that takes the full width offered, `padding` pixels in from
// every edge, on the raised surface with a 1-pixel border and corners of radius 8.
class QxCard : public QWidget {
    Q_OBJECT
public:
    explicit QxCard(int padding, QWidget* parent = nullptr);

    int padding() const { return padding_; }
    // The card's own column; add the content here.
    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int padding_;
    QVBoxLayout* layout_;
};

}  // namespace quorix
