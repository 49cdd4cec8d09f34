#pragma once

#include <QWidget>

namespace quorix {

class QxLabel;

// The top of a page: its title (with an optional action widget at the trailing end, centred on the
// title) over a line saying what the page is for, which wraps as needed.
class QxPageHeader : public QWidget {
    Q_OBJECT
public:
    // `action` may be null for a page without one; the header takes ownership of it.
    QxPageHeader(const QString& title, const QString& purpose, QWidget* action = nullptr,
                 QWidget* parent = nullptr);

    QxLabel* titleLabel() const { return title_; }
    QxLabel* purposeLabel() const { return purpose_; }
    QWidget* action() const { return action_; }

private:
    QxLabel* title_;
    QxLabel* purpose_;
    QWidget* action_;
};

}  // namespace quorix
