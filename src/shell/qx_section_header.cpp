/*
 * Draws a title on one line, cut with an ellipsis when it is too wide. Capitals and letter spacing
 * are part of the widget's font, so measuring, cutting and painting agree while title_ stays as
 * given.
 */
#include "shell/qx_section_header.h"

#include "shell/qx_theme.h"

#include <QPainter>

namespace quorix {

QxSectionHeader::QxSectionHeader(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    QFont font = QxTheme::font(QxFont::caption);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The title is painted by hand, so assistive tools learn it only from this name; setTitle()
    // has to keep it in step.
    setAccessibleName(title);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void QxSectionHeader::setTitle(const QString& title) {
    if (title == title_) {
        return;
    }
    title_ = title;
    setAccessibleName(title);
    updateGeometry();
    // A new title may leave the size unchanged, so the repaint is asked for separately.
    update();
}

QSize QxSectionHeader::sizeHint() const {
    return {fontMetrics().horizontalAdvance(title_), fontMetrics().height()};
}

QSize QxSectionHeader::minimumSizeHint() const {
    // With no minimum width a layout may narrow the header below its text, which paintEvent() then
    // cuts.
    return {0, fontMetrics().height()};
}

void QxSectionHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(QxTheme::shared()->color(QxColor::textTertiary));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(title_, Qt::ElideRight, width()));
}

}  // namespace quorix
