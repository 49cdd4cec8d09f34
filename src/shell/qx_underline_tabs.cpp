/*
 * Keeps one animated value per tab, running between 0 and 1, and draws the row from those values:
 * each one blends its label's colour and sets the opacity of its underline. After construction the
 * selection changes only in select(), which gives every value a new target; a click goes through
 * it with animation, setSelection() without. Only a click emits selectionChanged(). Painting and
 * hit testing both take their areas from tabRect(), so what is drawn and what reacts agree.
 */
#include "shell/qx_underline_tabs.h"

#include "shell/qx_animated_value.h"
#include "shell/qx_theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace quorix {
namespace {

constexpr int kLabelSidePadding = 16;
constexpr int kLabelTopPadding = 8;
constexpr int kUnderlineGap = 8;

}  // namespace

QxUnderlineTabs::QxUnderlineTabs(const QList<Tab>& tabs, const QVariant& selection, QWidget* parent)
    : QWidget(parent), tabs_(tabs), selection_(selection) {
    setFont(QxTheme::font(QxFont::label));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (const Tab& tab : tabs_) {
        // Starts at its end value, so the first selection shows without a fade. Values are
        // appended in tab order: selected_[i] must stay the value of tabs_[i], since select() and
        // paintEvent() index both lists together.
        auto* value = new QxAnimatedValue(tab.second == selection_ ? 1.0 : 0.0, QxTheme::fastMs,
                                          QxTheme::easeInOut(), this);
        connect(value, &QxAnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
        selected_.append(value);
    }
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void QxUnderlineTabs::setSelection(const QVariant& selection) {
    select(selection, false);
}

void QxUnderlineTabs::select(const QVariant& selection, bool animated) {
    selection_ = selection;
    for (int index = 0; index < tabs_.size(); ++index) {
        const double target = tabs_[index].second == selection_ ? 1.0 : 0.0;
        if (animated) {
            selected_[index]->animateTo(target);
        } else {
            selected_[index]->jumpTo(target);
        }
    }
    update();
}

int QxUnderlineTabs::tabWidth(int index) const {
    return fontMetrics().horizontalAdvance(tabs_[index].first) + 2 * kLabelSidePadding;
}

int QxUnderlineTabs::labelHeight() const {
    return kLabelTopPadding + fontMetrics().height();
}

QRect QxUnderlineTabs::tabRect(int index) const {
    int left = 0;
    for (int before = 0; before < index; ++before) {
        // Tabs sit side by side without gaps. Labels 40 and 28 pixels wide make tabs of 72 and 60,
        // so the tab at index 2 starts at 132.
        left += tabWidth(before);
    }
    return {left, 0, tabWidth(index), height()};
}

QSize QxUnderlineTabs::sizeHint() const {
    int width = 0;
    for (int index = 0; index < tabs_.size(); ++index) {
        width += tabWidth(index);
    }
    return {width, labelHeight() + kUnderlineGap + underlineHeight};
}

QSize QxUnderlineTabs::minimumSizeHint() const {
    return sizeHint();
}

void QxUnderlineTabs::paintEvent(QPaintEvent*) {
    const QxTheme* theme = QxTheme::shared();
    const QColor primary = theme->color(QxColor::textPrimary);
    const QColor secondary = theme->color(QxColor::textSecondary);
    const int contentHeight = labelHeight() + kUnderlineGap + underlineHeight;
    // Centres the content when the widget is taller than its hint. With a 16-pixel font the
    // content is 24 + 8 + 2 = 34, so a height of 40 gives a top of 3 and an underline at 3 + 24 +
    // 8 = 35.
    const int top = (height() - contentHeight) / 2;
    QPainter painter(this);
    painter.setFont(font());
    for (int index = 0; index < tabs_.size(); ++index) {
        const QRect area = tabRect(index);
        const double selected = selected_[index]->value();
        painter.setPen(qxMix(secondary, primary, selected));
        painter.drawText(QRect(area.left(), top + kLabelTopPadding, area.width(), fontMetrics().height()),
                         Qt::AlignCenter | Qt::TextSingleLine, tabs_[index].first);
        // During a fade both the old and the new tab are above 0, so two partly transparent
        // underlines show at once.
        if (selected > 0.0) {
            painter.fillRect(QRectF(area.left(), top + labelHeight() + kUnderlineGap, area.width(), underlineHeight),
                             qxWithOpacity(primary, selected));
        }
    }
}

void QxUnderlineTabs::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    for (int index = 0; index < tabs_.size(); ++index) {
        if (tabRect(index).contains(event->position().toPoint())) {
            // Selects before emitting, so a slot that reads selection() already gets the new
            // value. The signal also fires when the clicked tab was selected before.
            select(tabs_[index].second, true);
            emit selectionChanged(selection_);
            return;
        }
    }
}

}  // namespace quorix
