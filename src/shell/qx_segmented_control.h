#pragma once

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;

namespace quorix {

// A segmented picker: a row of mutually exclusive choices in one outlined strip, all as wide as
// the widest label. The chosen segment is filled like the primary button (the primary-text fill
// with a background-coloured label), the others are labelled like the secondary button and take
// its hover fill, so the choice reads the same in light and dark. Each segment is a checkable
// button of an exclusive group: keyboard focus and accessibility see ordinary buttons.
class QxSegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit QxSegmentedControl(QWidget* parent = nullptr);

    // Adds a segment at the trailing end; the first one added starts chosen.
    QAbstractButton* addSegment(const QString& label);
    int count() const;
    // The segment at `index` (null past the last); setChecked() on it chooses it.
    QAbstractButton* segment(int index) const;

    static constexpr int segmentHeight = 28;

signals:
    // The user chose the segment at `index` (a click or the keyboard).
    void segmentChosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* group_;
    QHBoxLayout* row_;
};

}  // namespace quorix
