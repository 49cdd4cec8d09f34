#pragma once

#include <QLayout>
#include <QList>

namespace quorix {

// A row of items that goes on to a new line where the next item would pass the right edge, each
// line's items centred on it vertically. The row asks for no more width than its widest item, so
// a row of facts fits a narrow page and grows taller instead of wider.
class WrappingRowLayout : public QLayout {
public:
    WrappingRowLayout(int spacing, QWidget* parent);
    ~WrappingRowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the shown items in `rect` (only measures them unless `apply`); gives the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
};

}  // namespace quorix
