#pragma once

#include <QList>
#include <QPair>
#include <QVariant>
#include <QWidget>

namespace quorix {

class QxAnimatedValue;

// A row of text tabs with a 2-pixel underline under the selected one. A tab is selected when its
// value equals the current selection, so a selection matching no tab underlines nothing and two
// tabs with the same value are selected together. Clicking a tab sets the selection to its value
// and the underlines and label colours cross-fade over the fast timing. No rule is drawn under
// the row.
class QxUnderlineTabs : public QWidget {
    Q_OBJECT
public:
    using Tab = QPair<QString, QVariant>;

    QxUnderlineTabs(const QList<Tab>& tabs, const QVariant& selection, QWidget* parent = nullptr);

    const QList<Tab>& tabs() const { return tabs_; }
    QVariant selection() const { return selection_; }
    // Selects without animation (the owner's state changed elsewhere).
    void setSelection(const QVariant& selection);

    // The area of the tab at `index`, label and underline.
    QRect tabRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int underlineHeight = 2;

signals:
    // The user picked a tab; `selection` already holds its value.
    void selectionChanged(const QVariant& selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int tabWidth(int index) const;
    int labelHeight() const;
    void select(const QVariant& selection, bool animated);

    QList<Tab> tabs_;
    QVariant selection_;
    QList<QxAnimatedValue*> selected_;
};

}  // namespace quorix
