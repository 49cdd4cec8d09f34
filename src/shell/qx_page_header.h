#pragma once

#include <QMargins>
#include <QWidget>

namespace quorix {

class QxLabel;

// The top of a page: its title (with an optional action widget at the trailing end, centred on the
// title) over a line saying what the page is for, which wraps as needed. Every page opens with one
// and keeps `pageInset` between its edges and its header and content.
class QxPageHeader : public QWidget {
    Q_OBJECT
public:
    // The distance of a page's header and content from the page's edges.
    static constexpr int pageInset = 24;
    // The page inset on every side, for a layout or a header laid straight on the page's edges.
    static QMargins pageMargins() { return {pageInset, pageInset, pageInset, pageInset}; }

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
