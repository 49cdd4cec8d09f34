/*
 * Builds a strip of checkable buttons that a button group keeps exclusive. addSegment() gives each
 * button its position as the group id, and segment() and segmentChosen use that same number. The
 * segments paint their own fill, focus ring and label while the control paints the outline around
 * them, so both depend on the shared corner radius and the one-pixel margin.
 */
#include "shell/qx_segmented_control.h"

#include "shell/qx_theme.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quorix {
namespace {

constexpr double kCornerRadius = 6.0;
constexpr double kPressedOpacity = 0.8;
constexpr int kPadding = 12;

// One choice of the strip. The strip's outline is its parent's; a segment draws its own fill and
// label.
class Segment final : public QAbstractButton {
public:
    Segment(const QString& label, QWidget* parent) : QAbstractButton(parent) {
        setText(label);
        setCheckable(true);
        setFont(QxTheme::font(QxFont::label));
        setFocusPolicy(Qt::StrongFocus);
        // Has Qt send the hover events that event() turns into repaints.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

    // As wide as the widest label of the strip, so the segments are equal.
    QSize sizeHint() const override {
        // The segment's own label is the starting value, so one without a parent still gets a
        // width.
        int widest = fontMetrics().horizontalAdvance(text());
        if (parentWidget() != nullptr) {
            for (const QAbstractButton* sibling : parentWidget()->findChildren<QAbstractButton*>()) {
                widest = std::max(widest, fontMetrics().horizontalAdvance(sibling->text()));
            }
        }
        // Labels 40 and 64 wide both give 64 + 24 = 88. The height is 28 - 2 = 26, which leaves a
        // pixel for the outline above and below.
        return {widest + 2 * kPadding, QxSegmentedControl::segmentHeight - 2};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
        return QAbstractButton::event(event);
    }

    void paintEvent(QPaintEvent*) override {
        const QxTheme* theme = QxTheme::shared();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set before anything is drawn, so fill, ring and label all fade while the segment is
        // pressed.
        if (isDown()) painter.setOpacity(kPressedOpacity);
        QColor fill = Qt::transparent;
        QColor label = theme->color(QxColor::textPrimary);
        // Checked is tested before hover, so the chosen segment keeps its fill under the pointer.
        if (isChecked()) {
            fill = theme->color(QxColor::textPrimary);
            label = theme->color(QxColor::background);
        } else if (isEnabled() && underMouse()) {
            fill = theme->color(QxColor::surface);
        }
        if (!isEnabled()) label = theme->color(QxColor::textTertiary);
        if (fill.alpha() > 0) {
            QPainterPath path;
            // The segment lies one pixel inside the strip's outline, so its radius is one less, 5,
            // to follow the same curve.
            path.addRoundedRect(QRectF(rect()), kCornerRadius - 1, kCornerRadius - 1);
            painter.fillPath(path, fill);
        }
        if (hasFocus() && !isChecked()) {
            painter.setPen(QPen(theme->color(QxColor::accent), 1.0));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 1.5,
                                    kCornerRadius - 1.5);
        }
        painter.setPen(label);
        painter.setFont(font());
        // The text box leaves 6 pixels at each side, matching the 12 taken off for the cut. A
        // segment 88 wide has 76 for its label; squeezed to 70 it has 58, and a label of 64 is
        // cut.
        painter.drawText(rect().adjusted(kPadding / 2, 0, -kPadding / 2, 0), Qt::AlignCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideRight, width() - kPadding));
    }
};

}  // namespace

QxSegmentedControl::QxSegmentedControl(QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)), row_(new QHBoxLayout(this)) {
    group_->setExclusive(true);
    // The outline runs around the segments, one pixel outside them.
    row_->setContentsMargins(1, 1, 1, 1);
    row_->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // idClicked comes from clicks and the keyboard but not from setChecked(), so a choice made in
    // code does not emit segmentChosen.
    connect(group_, &QButtonGroup::idClicked, this, &QxSegmentedControl::segmentChosen);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QAbstractButton* QxSegmentedControl::addSegment(const QString& label) {
    auto* segment = new Segment(label, this);
    // The count is taken before the button joins the group, so ids run 0, 1, 2 in the order of
    // adding.
    group_->addButton(segment, count());
    row_->addWidget(segment);
    // The first segment finds nothing checked and becomes the choice; later ones leave the choice
    // alone.
    if (group_->checkedButton() == nullptr) segment->setChecked(true);
    // A longer label widens the size hint of the segments already there, so the layout must ask
    // each of them again.
    for (QAbstractButton* each : group_->buttons()) each->updateGeometry();
    return segment;
}

int QxSegmentedControl::count() const {
    return static_cast<int>(group_->buttons().size());
}

QAbstractButton* QxSegmentedControl::segment(int index) const {
    return group_->button(index);
}

void QxSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QxTheme::shared()->color(QxColor::border), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5, kCornerRadius - 0.5);
}

}  // namespace quorix
