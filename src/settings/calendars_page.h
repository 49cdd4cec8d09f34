#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QMenu;
class QVBoxLayout;

namespace quorix {

class CalendarService;
class QxButton;
class QxLabel;
struct CalendarAccount;

// The Calendars settings page: one card per connected calendar account with its state, its
// calendars to switch on and off, "Refresh Calendars" and "Remove account"; the add-account menu;
// the connection in progress and the service's last failure, with "Set Aside Unreadable Accounts"
// while the saved accounts cannot be read; without an account service, the reason no calendar
// can be added, with "Add account" disabled. Everything it shows is the calendar
// service's state, redrawn when that changes; every action is a call into the service.
class CalendarsPage : public QWidget {
    Q_OBJECT

public:
    // Asks the user to confirm removing the account; the host runs the removal on "Remove".
    using RemovalRequest = std::function<void(const CalendarAccount& account)>;

    CalendarsPage(CalendarService* calendars, RemovalRequest requestRemoval, QWidget* parent = nullptr);

    // Why no calendar can be added: no account service is configured (the calendar proxy lives
    // behind it). Shown under the header, and as the disabled "Add account"'s tooltip.
    static QString unavailableReason();
    // "Google" for "google": each word's first letter upper case, the rest lower case.
    static QString providerLabel(const QString& provider);

    QxButton* addAccountButton() const { return addAccount_; }
    QMenu* addAccountMenu() const { return addMenu_; }
    // The card of an account, found by its grant (null when it has none).
    QWidget* accountCard(const QString& grantId) const;
    QWidget* emptyCard() const { return emptyCard_; }
    QWidget* waitingRow() const { return waiting_; }
    QxLabel* errorLabel() const { return error_; }
    // Shown while the saved accounts cannot be read: sets them aside so accounts can be connected.
    QxButton* setAsideButton() const { return setAside_; }
    QxLabel* unavailableLabel() const { return unavailable_; }

signals:
    // The walk that loads missing calendar lists when the page is shown has ended.
    void calendarListsLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildAccountCard(const CalendarAccount& account);
    void rebuild();
    void loadMissingCalendarLists();

    CalendarService* calendars_;
    RemovalRequest requestRemoval_;
    QxButton* addAccount_;
    QMenu* addMenu_;
    QWidget* emptyCard_ = nullptr;
    QVBoxLayout* accountsColumn_ = nullptr;
    QWidget* waiting_ = nullptr;
    QxLabel* error_ = nullptr;
    QxButton* setAside_ = nullptr;
    QxLabel* unavailable_ = nullptr;
};

}  // namespace quorix
