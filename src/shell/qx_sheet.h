#pragma once

#include <QDialog>

class QVBoxLayout;

namespace quorix {

class QxButton;
class QxElidedLabel;

// A window-modal sheet over its parent's window, at least 640 × 520: a header bar on the surface
// colour with a title on one line and a "Done" button, over the content given to setContent(),
// which takes the rest. "Done" and Escape both reject the sheet, so every sheet is left the same
// way; owners react to finished().
class QxSheet : public QDialog {
    Q_OBJECT
public:
    QxSheet(const QString& title, QWidget* parent);

    // Takes ownership of `content` and puts it below the header.
    void setContent(QWidget* content);
    QxButton* doneButton() const { return done_; }
    QxElidedLabel* titleLabel() const { return title_; }

private:
    QVBoxLayout* column_;
    QxElidedLabel* title_;
    QxButton* done_;
};

}  // namespace quorix
