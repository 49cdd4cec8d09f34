#pragma once

#include <QWidget>

namespace quorix {

class QxShimmerPhase;

// Grey lines standing in for text while it loads: `lineCount` rounded lines `lineHeight` high,
// 8 apart, stretching across the width except the last, which is at most 160 wide. The sweep of
// QxShimmerPhase passes over the whole block, gaps included. A negative count draws nothing.
class QxShimmerSkeleton : public QWidget {
    Q_OBJECT
public:
    QxShimmerSkeleton(int lineCount, int lineHeight, QWidget* parent = nullptr);

    int lineCount() const { return lineCount_; }
    int lineHeight() const { return lineHeight_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int lineSpacing = 8;
    static constexpr int lastLineMaxWidth = 160;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int blockHeight() const;

    int lineCount_;
    int lineHeight_;
    QxShimmerPhase* phase_;
};

}  // namespace quorix
