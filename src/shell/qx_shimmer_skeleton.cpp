/*
 * Draws placeholder lines from a line count and height, then lays the shared shimmer sweep over
 * them. The phase object starts with the widget, and each phase change, like each appearance
 * change, asks for a repaint. Layout hints and painting use the same block height, so the sweep
 * ends where the last line does.
 */
#include "shell/qx_shimmer_skeleton.h"

#include "shell/qx_shimmer.h"
#include "shell/qx_theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quorix {

QxShimmerSkeleton::QxShimmerSkeleton(int lineCount, int lineHeight, QWidget* parent)
    : QWidget(parent),
      lineCount_(std::max(lineCount, 0)),
      lineHeight_(std::max(lineHeight, 0)),
      phase_(new QxShimmerPhase(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(phase_, &QxShimmerPhase::phaseChanged, this, qOverload<>(&QWidget::update));
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    phase_->start();
}

int QxShimmerSkeleton::blockHeight() const {
    // Spacing falls only between lines: 3 lines of 14 give 3 × 14 + 2 × 8 = 58. Zero lines are
    // handled apart, as the formula would give -8.
    return lineCount_ == 0 ? 0 : lineCount_ * lineHeight_ + (lineCount_ - 1) * lineSpacing;
}

QSize QxShimmerSkeleton::sizeHint() const {
    return {lineCount_ == 0 ? 0 : lastLineMaxWidth, blockHeight()};
}

QSize QxShimmerSkeleton::minimumSizeHint() const {
    return {0, blockHeight()};
}

void QxShimmerSkeleton::paintEvent(QPaintEvent*) {
    if (lineCount_ == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = QxTheme::shared()->color(QxColor::surfaceMuted);
    for (int index = 0; index < lineCount_; ++index) {
        const bool last = index == lineCount_ - 1;
        const double width = last ? std::min<double>(lastLineMaxWidth, this->width()) : this->width();
        QPainterPath line;
        line.addRoundedRect(QRectF(0, index * (lineHeight_ + lineSpacing), width, lineHeight_), 4, 4);
        painter.fillPath(line, fill);
    }
    QxShimmerPhase::paint(painter, QRectF(0, 0, width(), blockHeight()), phase_->phase());
}

}  // namespace quorix
