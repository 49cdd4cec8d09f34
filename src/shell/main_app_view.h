#pragma once

#include "shell/app_tab.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <optional>

class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace quorix {

class MainWindowState;
class PageRegistry;
class PageTimeline;
class SearchText;
class ShellBanner;
class Sidebar;

// The whole content of the main window: the lock gate, the sidebar of pages with the recording
// status, up to four banners over the selected page, and the routing of the selected page to the
// page its subsystem registered. It reads the world only through `state`, so the application binds
// the real services there and tests drive it with fake values.
//
// The selected page changes only through a sidebar row, a non-empty search text (Search), the key
// banner (AI & Transcription) and the Today page's navigate() call. Pages are built each time they
// are selected and deleted when another is; the Today page is also rebuilt when the day changes.
class MainAppView : public QWidget {
    Q_OBJECT
public:
    explicit MainAppView(MainWindowState* state, const PageRegistry* registry = nullptr, QWidget* parent = nullptr);
    ~MainAppView() override;

    AppTab selectedTab() const { return selectedTab_; }
    QString searchText() const;
    bool hasAnyLLMKey() const { return hasAnyLLMKey_; }
    bool isShowingLockScreen() const { return lockScreen_ != nullptr; }
    // The page shown now (null while the lock screen is shown). A page that is replaced is hidden
    // at once and deleted when control returns to the event loop.
    QWidget* currentPage() const { return page_; }
    Sidebar* sidebar() const { return sidebar_; }
    ShellBanner* keyBanner() const { return keyBanner_; }
    ShellBanner* systemAudioBanner() const { return systemAudioBanner_; }
    ShellBanner* modelBanner() const { return modelBanner_; }
    ShellBanner* offlineBanner() const { return offlineBanner_; }

    // The minute step of the Today page: brings its timeline up to date and rebuilds the page when
    // the day has changed since it was built. The window's timer calls it every 60 seconds.
    void tick();

    // Checks off the main thread whether any language-model key is stored and records the answer
    // on the main thread; overlapping checks each record their own answer as they finish.
    void refreshHasAnyLLMKey();

    static constexpr int minimumContentWidth = 800;
    static constexpr int minimumContentHeight = 600;
    static constexpr int dayRefreshIntervalMs = 60 * 1000;

signals:
    void selectedTabChanged(quorix::AppTab tab);
    // A key check answered (whatever the answer, and even if it did not change).
    void keyCheckFinished(bool hasAnyLLMKey);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setSelectedTab(AppTab tab);
    void setHasAnyLLMKey(bool hasKey);
    // Starts a key check; one tied to a showing of the content is dropped if the content closes.
    void runKeyCheck(std::optional<int> contentGeneration);
    void updateGate();
    void openContent();
    void closeContent();
    void buildPage();
    void retirePage();
    static void retire(QWidget* widget);
    void refreshBanners();
    QDate today() const;

    MainWindowState* state_;
    const PageRegistry* registry_;
    SearchText* searchText_;
    PageTimeline* timeline_;
    QTimer* dayTimer_;

    QStackedWidget* stack_;
    QWidget* content_;
    Sidebar* sidebar_;
    ShellBanner* keyBanner_;
    ShellBanner* systemAudioBanner_;
    ShellBanner* modelBanner_;
    ShellBanner* offlineBanner_;
    QWidget* pageHost_;
    QVBoxLayout* pageLayout_;
    QPointer<QWidget> page_;
    QPointer<QWidget> lockScreen_;

    AppTab selectedTab_ = AppTab::today;
    bool hasAnyLLMKey_ = true;
    bool contentOpen_ = false;
    // Counts the times the content was shown; a check started with the content answers only to it.
    int contentGeneration_ = 0;
    QDate todayBuiltOn_;
};

}  // namespace quorix
