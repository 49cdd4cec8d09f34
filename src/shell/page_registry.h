#pragma once

#include "shell/app_tab.h"

#include <QDateTime>
#include <QHash>
#include <QObject>

#include <functional>

class QWidget;

namespace quorix {

class SearchText;

// Ticks once a minute while the Today page is shown, so the page can bring time-dependent text up
// to date; the page is rebuilt from scratch when the day changes.
class PageTimeline final : public QObject {
    Q_OBJECT
public:
    explicit PageTimeline(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void ticked(const QDateTime& now);
};

// What a page is given when the main window builds it.
struct PageContext {
    // The page being built (a settings page uses it to pick which of its six to show).
    AppTab tab = AppTab::today;
    // Today only: asks the window to show another page. Empty for every other page.
    std::function<void(AppTab)> navigate;
    // Search only: the sidebar's search text, read and written two-way. The sidebar's field is the
    // page's only input, so a page given this shows no search field of its own. Null elsewhere.
    SearchText* searchText = nullptr;
    // Today only: the minute ticks. Null for other pages.
    PageTimeline* timeline = nullptr;
};

// Builds a page; the window owns what it returns and deletes it when another page is selected.
using PageFactory = std::function<QWidget*(const PageContext& context)>;
// Builds the app-lock screen shown instead of everything while the app is locked.
using LockScreenFactory = std::function<QWidget*()>;

// Where each subsystem registers the page it supplies. A page with no factory shows a plain
// "not available yet" page. Register before the window shows the page; a later registration for
// the same page replaces the earlier one.
class PageRegistry {
public:
    static PageRegistry& shared();

    void registerPage(AppTab tab, PageFactory factory);
    void registerLockScreen(LockScreenFactory factory);

    bool hasPage(AppTab tab) const { return pages_.contains(tab); }
    // The page built by its factory, or null when none is registered.
    QWidget* createPage(const PageContext& context) const;
    // The lock screen, or null when none is registered.
    QWidget* createLockScreen() const;

private:
    QHash<AppTab, PageFactory> pages_;
    LockScreenFactory lockScreen_;
};

}  // namespace quorix
