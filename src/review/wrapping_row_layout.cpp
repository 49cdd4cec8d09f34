/*
 * Flows a widget's items from left to right and starts a new line where the next one would pass
 * the right edge. One walk over the items, arrange(), serves both measuring and placing, so the
 * height heightForWidth() reports fits the positions setGeometry() applies. Items that say they
 * are empty, such as hidden widgets, take neither room nor a gap.
 */
#include "review/wrapping_row_layout.h"

#include <QWidget>

#include <algorithm>

namespace quorix {

WrappingRowLayout::WrappingRowLayout(int spacing, QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

// Deletes the layout items, which a QLayout subclass owns; the widgets in them belong to their
// parent widget.
WrappingRowLayout::~WrappingRowLayout() {
    qDeleteAll(items_);
}

void WrappingRowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int WrappingRowLayout::count() const {
    return int(items_.size());
}

QLayoutItem* WrappingRowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

// The caller owns the item it gets. Null past the end is what stops loops that take items until
// none is left.
QLayoutItem* WrappingRowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations WrappingRowLayout::expandingDirections() const {
    return {};
}

bool WrappingRowLayout::hasHeightForWidth() const {
    return true;
}

int WrappingRowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// The largest minimum in each direction, not a sum, since every item may end up on a line of its
// own.
QSize WrappingRowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// The size with all shown items on one line: widths 50, 60 and 70 with a spacing of 6 give 180 +
// 12 = 192, plus margins.
QSize WrappingRowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    const QMargins margins = contentsMargins();
    return {width + std::max(0, shown - 1) * spacing() + margins.left() + margins.right(),
            height + margins.top() + margins.bottom()};
}

void WrappingRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = spacing();
    int top = area.top();
    QList<QLayoutItem*> line;
    int lineWidth = 0;
    int lineHeight = 0;
    auto closeLine = [&] {
        if (line.isEmpty()) return;
        if (apply) {
            int left = area.left();
            for (QLayoutItem* item : line) {
                // The hint is cut to the area and the line, but the minimum is applied last and
                // wins, so an item may still stick out.
                const QSize size = item->sizeHint().boundedTo(QSize(area.width(), lineHeight)).expandedTo(item->minimumSize());
                item->setGeometry(QRect(QPoint(left, top + (lineHeight - size.height()) / 2), size));
                left += size.width() + gap;
            }
        }
        top += lineHeight + gap;
        line.clear();
        lineWidth = 0;
        lineHeight = 0;
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        // An empty line takes its first item however wide it is. With an area of 100 and a gap of
        // 10, widths 40, 40 and 30 break before the third, as 90 + 10 + 30 = 130.
        if (!line.isEmpty() && lineWidth + gap + size.width() > area.width()) closeLine();
        lineWidth += (line.isEmpty() ? 0 : gap) + size.width();
        lineHeight = std::max(lineHeight, size.height());
        line.append(item);
    }
    // Read before closeLine() empties the last line. Each closed line adds a gap below itself, so
    // the result takes one off: two lines of 20 with a gap of 10 give 60 - 10 = 50.
    const bool any = top != area.top() || !line.isEmpty();
    closeLine();
    const QMargins margins = contentsMargins();
    return (any ? top - gap - area.top() : 0) + margins.top() + margins.bottom();
}

}  // namespace quorix
