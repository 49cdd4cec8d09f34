/*
 * Builds the page of calendar accounts and keeps it in step with a CalendarService. The
 * constructor lays out the fixed parts once; rebuild() then fills the account column, sets the
 * texts and visibility of the rest, and runs again on each stateChanged. Buttons and toggles act
 * by calling the service, directly or through small coroutines, except that removal is handed to
 * the host's callback. Showing the page starts a walk that loads the calendar lists still empty.
 * The coroutines hold QPointers, because the service or the page may be destroyed while they wait.
 */
#include "settings/calendars_page.h"

#include "account/calendar_service.h"
#include "settings/settings_layout.h"
#include "settings/settings_widgets.h"
#include "shell/qx_badge.h"
#include "shell/qx_button.h"
#include "shell/qx_check_box.h"
#include "shell/qx_label.h"
#include "shell/qx_page_header.h"
#include "shell/qx_spinner.h"
#include "shell/qx_symbol.h"
#include "shell/shown_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace quorix {

namespace {

// Starts a connection in a main-thread task of its own; the page follows the service's state.
void startConnect(CalendarService* calendars, const QString& provider) {
    // Service and provider come in as parameters, not captures: a coroutine copies its parameters
    // into its own frame, while the captures of this temporary lambda would be gone after the
    // first wait. The returned task is dropped and the coroutine still runs to its end.
    [](QPointer<CalendarService> service, QString provider) -> QCoro::Task<> {
        if (!service) co_return;
        auto connecting = service->connect(provider);
        co_await connecting;
    }(calendars, provider);
}

// Both menus of the page come from here and differ only in their labels. The owner is the parent
// of the menu and the context of both connections, so deleting the owner ends them together. The
// handlers hold the service as a plain pointer, so it has to outlive the menu.
QMenu* providerMenu(QWidget* owner, CalendarService* calendars, const QString& googleLabel,
                    const QString& microsoftLabel) {
    auto* menu = new QMenu(owner);
    QObject::connect(menu->addAction(googleLabel), &QAction::triggered, owner,
                     [calendars] { startConnect(calendars, QStringLiteral("google")); });
    QObject::connect(menu->addAction(microsoftLabel), &QAction::triggered, owner,
                     [calendars] { startConnect(calendars, QStringLiteral("microsoft")); });
    return menu;
}

// A button that opens `menu` under itself.
void attachMenu(QxButton* button, QMenu* menu) {
    // With the menu as context object the connection ends when the menu is deleted, so the handler
    // cannot run with a dead menu.
    QObject::connect(button, &QxButton::clicked, menu, [button, menu] {
        // popup() takes global coordinates and returns at once. The point (0, height) is the
        // button's lower left corner: for a button 32 pixels high the menu opens 32 pixels below
        // its top edge.
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    });
}

}  // namespace

// The order of the blocks below is the order on the page from top to bottom. Every fixed widget
// has to exist before the closing rebuild(), which writes to them without null checks.
CalendarsPage::CalendarsPage(CalendarService* calendars, RemovalRequest requestRemoval, QWidget* parent)
    : QWidget(parent),
      calendars_(calendars),
      requestRemoval_(std::move(requestRemoval)),
      addAccount_(new QxButton(QStringLiteral("+  Add account"), QxButton::Style::primary)),
      addMenu_(providerMenu(this, calendars, QStringLiteral("Google account"), QStringLiteral("Microsoft account"))) {
    // Leaves out the "+" of the visible text, so a screen reader speaks only the words.
    addAccount_->setAccessibleName(QStringLiteral("Add account"));
    attachMenu(addAccount_, addMenu_);
    QBoxLayout* column = settingsPageColumn(this);
    column->addWidget(new QxPageHeader(QStringLiteral("Calendars"),
                                       QStringLiteral("Enabled calendars name meetings and attendees."), addAccount_));

    unavailable_ = new QxLabel(unavailableReason(), QxFont::body, QxColor::textSecondary);
    unavailable_->setObjectName(QStringLiteral("unavailableReason"));
    unavailable_->setWordWrap(true);
    column->addWidget(unavailable_);

    auto* empty = new SettingsCard();
    // The member is a plain QWidget pointer; the local one keeps the SettingsCard type that
    // contentLayout() needs.
    emptyCard_ = empty;
    auto* emptyRow = new QHBoxLayout();
    emptyRow->setSpacing(8);
    emptyRow->addWidget(new QxSymbol(QStringLiteral("calendar"), QxColor::textSecondary, 16), 0, Qt::AlignVCenter);
    emptyRow->addWidget(new QxLabel(QStringLiteral("No calendar connected. Event titles stay generic."), QxFont::body,
                                    QxColor::textSecondary),
                        1, Qt::AlignVCenter);
    empty->contentLayout()->addLayout(emptyRow);
    column->addWidget(emptyCard_);

    // Account cards get a layout of their own, so rebuild() can empty it completely without
    // touching the widgets above and below.
    accountsColumn_ = new QVBoxLayout();
    accountsColumn_->setSpacing(24);
    column->addLayout(accountsColumn_);

    waiting_ = new QWidget();
    auto* waitingRow = new QHBoxLayout(waiting_);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    waitingRow->setSpacing(8);
    waitingRow->addWidget(new QxSpinner(14), 0, Qt::AlignVCenter);
    waitingRow->addWidget(new QxLabel(QStringLiteral("Waiting for authentication\u2026"), QxFont::body,
                                      QxColor::textSecondary),
                          0, Qt::AlignVCenter);
    waitingRow->addStretch(1);
    column->addWidget(waiting_);

    error_ = new QxLabel(QString(), QxFont::body, QxColor::error);
    error_->setWordWrap(true);
    column->addWidget(error_);
    setAside_ = new QxButton(QStringLiteral("Set Aside Unreadable Accounts"), QxButton::Style::secondary);
    setAside_->setToolTip(QStringLiteral("Keeps the unreadable accounts in the keyring under a name of their own and "
                                         "reads the accounts again, so calendars can be connected."));
    connect(setAside_, &QxButton::clicked, this, [this] {
        // Only a failure is handled here. Its text stays until the next rebuild(), which
        // overwrites the label with the service's own error message.
        if (auto aside = calendars_->setUnreadableAccountsAside(); !aside) {
            error_->setText(aside.error().description());
            error_->setVisible(true);
        }
    });
    column->addWidget(setAside_, 0, Qt::AlignLeft);

    connect(calendars_, &CalendarService::stateChanged, this, &CalendarsPage::rebuild);
    // The first drawing has to be asked for; otherwise the page would stay unfilled until the
    // service's next change.
    rebuild();
}

QString CalendarsPage::unavailableReason() {
    return QStringLiteral("No account service is configured, so calendars cannot be connected. Quorix records and "
                          "transcribes without one; meetings keep generic titles.");
}

QString CalendarsPage::providerLabel(const QString& provider) {
    // Splitting keeps empty words, so joining gives back the same spacing: "my  MAIL" becomes
    // "my", "" and "MAIL", then "My  Mail". An empty provider stays empty.
    QStringList words = provider.split(u' ');
    for (QString& word : words) {
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(u' ');
}

QWidget* CalendarsPage::accountCard(const QString& grantId) const {
    // Looks for the object name and property set in buildAccountCard(). Cards waiting for deletion
    // are still children of the page, but rebuild() has cleared their name, so they are not found.
    for (QWidget* card : findChildren<QWidget*>(QStringLiteral("calendarAccount"))) {
        if (card->property("grantId").toString() == grantId) return card;
    }
    return nullptr;
}

// Draws the whole page state from the service: account cards are replaced, not patched, and the
// fixed widgets are only updated. Nothing is remembered between runs, so it can be called at any
// time.
void CalendarsPage::rebuild() {
    // Old cards go later: the press or toggle that changed the state may still be running in one.
    while (QLayoutItem* item = accountsColumn_->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // Without this, accountCard() could return the old card of a grant instead of its
            // replacement until the event loop deletes it.
            old->setObjectName(QString());
            // Taken out of the layout, the card is still a visible child of the page and would be
            // painted along with the new ones.
            old->hide();
            old->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it does not delete the widget it held.
        delete item;
    }
    const auto& accounts = calendars_->accounts();
    emptyCard_->setVisible(accounts.empty());
    for (const CalendarAccount& account : accounts) accountsColumn_->addWidget(buildAccountCard(account));
    // Without an account service no calendar can be connected: say so before anyone tries.
    const bool configured = calendars_->isConfigured();
    // While one connection is in progress, this button cannot start a second.
    addAccount_->setEnabled(configured && !calendars_->isConnecting());
    addAccount_->setToolTip(configured ? QString() : unavailableReason());
    unavailable_->setVisible(!configured);
    waiting_->setVisible(calendars_->isConnecting());
    error_->setText(calendars_->errorMessageText());
    // Whether an error exists decides the visibility, not whether its text is empty.
    error_->setVisible(calendars_->errorMessage().has_value());
    setAside_->setVisible(calendars_->accountsUnreadable());
}

// Makes one card from the account as it is now. Handlers copy the ids or the account they need,
// because the reference points into the service's list, which may have changed by the time of a
// click.
QWidget* CalendarsPage::buildAccountCard(const CalendarAccount& account) {
    auto* card = new SettingsCard();
    card->setObjectName(QStringLiteral("calendarAccount"));
    card->setProperty("grantId", account.grantId);
    QVBoxLayout* content = card->contentLayout();
    const bool needsReconnect = calendars_->reconnectAccountIDs().contains(account.grantId);

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(new QxSymbol(QStringLiteral("calendar"), QxColor::textSecondary, 20), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    names->addWidget(new QxLabel(shownLine(account.email), QxFont::subheading, QxColor::textPrimary));
    names->addWidget(new QxLabel(providerLabel(account.provider), QxFont::caption, QxColor::textSecondary));
    header->addLayout(names);
    header->addStretch(1);
    header->addWidget(needsReconnect ? new QxBadge(QStringLiteral("Reconnect"), QxBadge::Variant::error)
                                     : new QxBadge(QStringLiteral("Connected"), QxBadge::Variant::ready),
                      0, Qt::AlignVCenter);
    content->addLayout(header);

    // The lookup by grant does not depend on needsReconnect, so a card can show an error with
    // either badge.
    if (const auto error = calendars_->accountErrors().constFind(account.grantId);
        error != calendars_->accountErrors().constEnd()) {
        auto* message = new QxLabel(*error, QxFont::caption, QxColor::error);
        message->setObjectName(QStringLiteral("accountError"));
        message->setWordWrap(true);
        content->addWidget(message);
    }

    if (needsReconnect) {
        auto* reconnect = new QxButton(QStringLiteral("Reconnect account"), QxButton::Style::secondary);
        reconnect->setObjectName(QStringLiteral("reconnectAccount"));
        // The menu belongs to the button and so goes away with the card at the next rebuild(). The
        // provider sent is the one picked in the menu, not the account's stored one.
        auto* menu = providerMenu(reconnect, calendars_, QStringLiteral("Google"), QStringLiteral("Microsoft"));
        menu->setObjectName(QStringLiteral("reconnectMenu"));
        attachMenu(reconnect, menu);
        auto* row = new QHBoxLayout();
        row->addWidget(reconnect);
        row->addStretch(1);
        content->addLayout(row);
    }

    if (account.calendars.empty()) {
        auto* unavailable = new QxLabel(
            QStringLiteral("Calendar list unavailable. The primary calendar remains selected until it loads."),
            QxFont::caption, QxColor::textSecondary);
        unavailable->setObjectName(QStringLiteral("calendarListUnavailable"));
        unavailable->setWordWrap(true);
        content->addWidget(unavailable);
    } else {
        const QSet<QString> enabled = account.effectiveCalendarIDs();
        for (const NylasCalendar& calendar : account.calendars) {
            auto* toggle = new QxCheckBox(calendar.name);
            toggle->setObjectName(QStringLiteral("calendarToggle"));
            toggle->setProperty("calendarId", calendar.id);
            toggle->setFont(QxTheme::font(QxFont::body));
            toggle->setAccessibleName(shownLine(calendar.name) + QStringLiteral(" in ") + shownLine(account.email));
            // Must come before the connection below: setChecked(true) on a new box emits toggled,
            // and merely drawing an enabled calendar would then write the choice back to the
            // service.
            toggle->setChecked(enabled.contains(calendar.id));
            // The service saves the choice (or restores the old one) and the page redraws from it.
            connect(toggle, &QCheckBox::toggled, this, [this, id = calendar.id, grantId = account.grantId](bool on) {
                calendars_->setEnabledCalendars(id, grantId, on);
            });
            content->addWidget(toggle);
        }
    }

    auto* footer = new QHBoxLayout();
    auto* refresh = new QxButton(QStringLiteral("Refresh Calendars"), QxButton::Style::ghost);
    refresh->setObjectName(QStringLiteral("refreshCalendars"));
    connect(refresh, &QxButton::clicked, this, [calendars = QPointer<CalendarService>(calendars_), grantId = account.grantId] {
        [](QPointer<CalendarService> service, QString grantId) -> QCoro::Task<> {
            if (!service) co_return;
            auto loading = service->loadCalendars(grantId);
            co_await loading;
            // The service may have gone during the first wait, so it is tested again before the
            // events are fetched. The fetch comes after the list load and runs whatever that
            // load's outcome was.
            if (!service) co_return;
            auto fetching = service->fetchEvents();
            co_await fetching;
        }(calendars, grantId);
    });
    auto* remove = new QxButton(QStringLiteral("Remove account"), QxButton::Style::secondary);
    remove->setObjectName(QStringLiteral("removeAccount"));
    connect(remove, &QxButton::clicked, this, [this, account] {
        // An empty callback is allowed; the button then does nothing.
        if (requestRemoval_) requestRemoval_(account);
    });
    footer->addWidget(refresh);
    footer->addStretch(1);
    footer->addWidget(remove);
    content->addLayout(footer);
    return card;
}

void CalendarsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs at each show, so a list that could not be loaded before is tried again the next time
    // the page appears.
    loadMissingCalendarLists();
}

void CalendarsPage::loadMissingCalendarLists() {
    [](QPointer<CalendarsPage> page, QPointer<CalendarService> service) -> QCoro::Task<> {
        if (!service) co_return;
        // The grants are collected first because the account list may change during a wait, which
        // would break a loop running over it. It also means one attempt per account and walk: with
        // three accounts and one empty list, there is one load.
        std::vector<QString> missing;
        for (const CalendarAccount& account : service->accounts()) {
            if (account.calendars.empty()) missing.push_back(account.grantId);
        }
        for (const QString& grantId : missing) {
            if (!service) co_return;
            auto loading = service->loadCalendars(grantId);
            co_await loading;
        }
        // Also emitted when nothing was missing, and then still inside showEvent(), since the
        // coroutine never waits. If the service goes away before a load, the walk ends without the
        // signal.
        if (page) emit page->calendarListsLoaded();
    }(this, calendars_);
}

}  // namespace quorix
