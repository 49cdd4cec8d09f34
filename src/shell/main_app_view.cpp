/*
 * Shows either the lock screen or the content (sidebar, banners and one page) in a stacked widget,
 * following MainWindowState. updateGate() picks the side when the window shows or the lock
 * changes; opening the content builds the selected page, refreshes the banners and starts a key
 * check on the pool. Tab changes pass through setSelectedTab(), which builds a page only while the
 * content is open. State signals lead to refreshBanners(), which reads the values afresh. Pages
 * and lock screens that go are hidden at once and deleted later, as one of their own handlers may
 * still be running.
 */
#include "shell/main_app_view.h"

#include "core/app_log.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/pool_task.h"
#include "shell/llm_key_check.h"
#include "shell/main_window_state.h"
#include "shell/page_registry.h"
#include "shell/qx_theme.h"
#include "shell/search_text.h"
#include "shell/shell_banner.h"
#include "shell/sidebar.h"
#include "shell/sound_settings.h"
#include "shell/unavailable_page.h"

#include <QFuture>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <utility>

namespace quorix {
namespace {

// Paints a token colour behind its children.
class TokenBackground final : public QWidget {
public:
    // The token is turned into a colour at each paint, so a repaint is all that a change of
    // appearance needs.
    TokenBackground(QxColor color, QWidget* parent) : QWidget(parent), color_(color) {
        connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QxTheme::shared()->color(color_));
    }

private:
    QxColor color_;
};

// The one-pixel divider between the sidebar and the page, in the separator colour.
class DividerHandle final : public QSplitterHandle {
public:
    DividerHandle(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {
        connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QxTheme::shared()->color(QxColor::separator));
    }
};

class DividedSplitter final : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    // The handle is a child of the splitter, which deletes it.
    QSplitterHandle* createHandle() override { return new DividerHandle(orientation(), this); }
};

// The warning banners: a warning symbol and a faint warning-coloured background.
ShellBanner::Look warningBannerLook(const QString& symbol, const QString& title) {
    ShellBanner::Look look;
    look.symbol = symbol;
    look.symbolColor = QxColor::warning;
    look.title = title;
    look.background = QxColor::warning;
    look.backgroundOpacity = 0.12;
    return look;
}

ShellBanner::Look keyBannerLook() {
    ShellBanner::Look look = warningBannerLook(QStringLiteral("exclamationmark.triangle.fill"),
                                               QStringLiteral("Add your AI provider API key to get meeting summaries"));
    look.acts = true;
    return look;
}

// Pressing it opens the desktop's sound settings, where there is a program for them.
ShellBanner::Look systemAudioBannerLook() {
    ShellBanner::Look look =
        warningBannerLook(QStringLiteral("speaker.slash.fill"), QStringLiteral("System audio not being recorded"));
    // Evaluated once, as the constructor builds the banner; a sound settings program installed
    // later is not noticed by this view.
    look.acts = soundSettingsCommand().has_value();
    look.messageMaxLines = 2;
    return look;
}

ShellBanner::Look modelBannerLook() {
    ShellBanner::Look look = warningBannerLook(QStringLiteral("exclamationmark.triangle.fill"),
                                               QStringLiteral("Meetings are not being transcribed"));
    look.actionTitle = QStringLiteral("Try Again");
    return look;
}

ShellBanner::Look offlineBannerLook() {
    ShellBanner::Look look;
    look.symbol = QStringLiteral("wifi.slash");
    look.symbolColor = QxColor::textSecondary;
    look.background = QxColor::surface;
    look.showsProgress = true;
    return look;
}

}  // namespace

// Builds and connects the widgets, but no page and no key check: those wait for openContent(),
// first reached through showEvent(). The state must not be null, since refreshBanners() reads it
// before the constructor ends, and it must outlive the view, which keeps a plain pointer. A null
// registry falls back to the shared one.
MainAppView::MainAppView(MainWindowState* state, const PageRegistry* registry, QWidget* parent)
    : QWidget(parent),
      state_(state),
      registry_(registry != nullptr ? registry : &PageRegistry::shared()),
      searchText_(new SearchText(this)),
      timeline_(new PageTimeline(this)),
      dayTimer_(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Quorix"));
    setMinimumSize(minimumContentWidth, minimumContentHeight);
    resize(1080, 720);

    stack_ = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(stack_);

    content_ = new QWidget(stack_);
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    auto* split = new DividedSplitter(Qt::Horizontal, content_);
    split->setHandleWidth(1);
    split->setChildrenCollapsible(false);
    contentLayout->addWidget(split);

    sidebar_ = new Sidebar(state_, searchText_, split);
    split->addWidget(sidebar_);

    auto* detail = new TokenBackground(QxColor::background, split);
    auto* detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    keyBanner_ = new ShellBanner(
        keyBannerLook(),
        QStringLiteral("Claude, OpenAI, Gemini, or Grok \u2014 bring your own key. Click to open Settings."), detail);
    modelBanner_ = new ShellBanner(modelBannerLook(), QString(), detail);
    systemAudioBanner_ = new ShellBanner(systemAudioBannerLook(), QString(), detail);
    offlineBanner_ = new ShellBanner(
        offlineBannerLook(),
        QStringLiteral("Offline \u2014 reconnecting to your account. Recording continues normally."), detail);
    detailColumn->addWidget(keyBanner_);
    detailColumn->addWidget(modelBanner_);
    detailColumn->addWidget(systemAudioBanner_);
    detailColumn->addWidget(offlineBanner_);
    pageHost_ = new QWidget(detail);
    pageLayout_ = new QVBoxLayout(pageHost_);
    pageLayout_->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the page the height the banners leave, so a banner that hides hands
    // its space to the page.
    detailColumn->addWidget(pageHost_, 1);
    split->addWidget(detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The sidebar starts at its preferred width and the page gets the rest: a hint of 240 in the
    // 1080 wide window asks for 240 and 840. With stretch factors 0 and 1, later changes of the
    // window's width go to the page.
    const int sidebarWidth = sidebar_->sizeHint().width();
    split->setSizes({sidebarWidth, width() - sidebarWidth});
    stack_->addWidget(content_);

    connect(sidebar_, &Sidebar::tabRequested, this, &MainAppView::setSelectedTab);
    // Clearing the text does not switch back; the user stays on the Search page.
    connect(searchText_, &SearchText::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) {
            setSelectedTab(AppTab::search);
        }
    });
    connect(keyBanner_, &ShellBanner::clicked, this, [this] { setSelectedTab(AppTab::aiTranscription); });
    connect(systemAudioBanner_, &ShellBanner::clicked, this, [] { openSoundSettings(); });
    // The view only passes the request on. The busy look of the banner comes back through
    // modelStateChanged, once the state is told that a load is running.
    connect(modelBanner_, &ShellBanner::actionTriggered, state_, &MainWindowState::modelRetryRequested);
    connect(state_, &MainWindowState::modelStateChanged, this, &MainAppView::refreshBanners);
    connect(state_, &MainWindowState::systemAudioErrorMessageChanged, this, &MainAppView::refreshBanners);
    connect(state_, &MainWindowState::offlineAuthPendingChanged, this, &MainAppView::refreshBanners);
    connect(state_, &MainWindowState::lockedChanged, this, &MainAppView::updateGate);

    dayTimer_->setInterval(dayRefreshIntervalMs);
    connect(dayTimer_, &QTimer::timeout, this, &MainAppView::tick);

    // Set directly because setSelectedTab() returns early for the tab that is already selected,
    // and would leave the sidebar without its first selection.
    sidebar_->setSelectedTab(selectedTab_);
    refreshBanners();
}

MainAppView::~MainAppView() = default;

QString MainAppView::searchText() const {
    return searchText_->text();
}

// Runs at every show, not just the first. openContent() and closeContent() return early when their
// side is already up, so showing the window again keeps the current page.
void MainAppView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateGate();
}

void MainAppView::updateGate() {
    // Only a window that has shown neither side yet stays undecided. One that was open and is now
    // hidden still reacts, so a lock engaged meanwhile removes the page before the window comes
    // back.
    if (!isVisible() && !contentOpen_ && lockScreen_ == nullptr) {
        // Nothing is shown yet; the gate is first evaluated when the window shows.
        return;
    }
    const bool lockEnabled = AppSettings::read(SettingsKeys::appLockEnabled);
    if (lockEnabled && state_->isLocked()) {
        closeContent();
    } else {
        openContent();
    }
}

// Removes the lock screen if there is one, then opens the content unless it is open already. The
// early return keeps a repeated unlock from rebuilding the page and losing what the user had in
// it.
void MainAppView::openContent() {
    if (lockScreen_ != nullptr) {
        // The lock screen is usually what asked to unlock, so it goes once its handler returns.
        stack_->removeWidget(lockScreen_);
        retire(lockScreen_);
        lockScreen_ = nullptr;
    }
    if (contentOpen_) {
        return;
    }
    contentOpen_ = true;
    // Raised on closing as well as on opening, so each showing has its own number. The first
    // opening makes it 1 and its check carries 1; a lock makes it 2 and an unlock 3, and a late
    // answer carrying 1 no longer matches.
    ++contentGeneration_;
    stack_->setCurrentWidget(content_);
    buildPage();
    refreshBanners();
    runKeyCheck(contentGeneration_);
}

// The page is retired, not merely covered, so it does not live on behind the lock screen. The
// selected tab is kept, and openContent() builds its page anew.
void MainAppView::closeContent() {
    if (lockScreen_ != nullptr) {
        return;
    }
    contentOpen_ = false;
    ++contentGeneration_;
    dayTimer_->stop();
    retirePage();
    QWidget* lock = registry_->createLockScreen();
    // Something must take the content's place even if the registry has no lock screen, because
    // content_ itself stays in the stack.
    if (lock == nullptr) {
        lock = new UnavailablePage(QStringLiteral("Quorix"), QStringLiteral("lock.fill"), QStringLiteral("Locked"),
                                   QStringLiteral("Quorix is locked."));
    }
    lockScreen_ = lock;
    stack_->addWidget(lock);
    stack_->setCurrentWidget(lock);
}

void MainAppView::setSelectedTab(AppTab tab) {
    if (tab == selectedTab_) {
        return;
    }
    const AppTab previous = selectedTab_;
    // Stored before the calls below, since buildPage() and refreshBanners() both read it. While
    // the lock screen is up only the selection changes, and the page is built on unlocking.
    selectedTab_ = tab;
    sidebar_->setSelectedTab(tab);
    if (contentOpen_) {
        buildPage();
        refreshBanners();
        // Keys are entered on the AI & Transcription page; look again once the user leaves it.
        if (previous == AppTab::aiTranscription) {
            refreshHasAnyLLMKey();
        }
    }
    // Sent last, so a listener that asks for currentPage() gets the new page, or null while
    // locked.
    emit selectedTabChanged(tab);
}

void MainAppView::retire(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

void MainAppView::retirePage() {
    if (page_ == nullptr) {
        return;
    }
    // A page may be switching away from itself (Today's navigate()), so it goes once its handler
    // has returned.
    pageLayout_->removeWidget(page_);
    retire(page_);
    page_ = nullptr;
}

// Replaces the current page with a new one for selectedTab_, even if the tab is the same, which is
// how tick() renews the Today page. The context carries only what the tab needs: navigate and the
// timeline for Today, the search text for Search.
void MainAppView::buildPage() {
    retirePage();
    PageContext context;
    context.tab = selectedTab_;
    if (selectedTab_ == AppTab::today) {
        // The page may keep this callback, so it holds a guarded pointer and does nothing once the
        // view is gone.
        context.navigate = [guard = QPointer<MainAppView>(this)](AppTab tab) {
            if (guard != nullptr) {
                guard->setSelectedTab(tab);
            }
        };
        context.timeline = timeline_;
    }
    if (selectedTab_ == AppTab::search) {
        context.searchText = searchText_;
    }
    QWidget* page = registry_->createPage(context);
    if (page == nullptr) {
        page = new UnavailablePage(appTabTitle(selectedTab_), appTabSystemImage(selectedTab_));
    }
    page_ = page;
    // Giving a widget a new parent hides it, hence the explicit show() below.
    page->setParent(pageHost_);
    pageLayout_->addWidget(page);
    page->show();

    if (selectedTab_ == AppTab::today) {
        // Remembered for tick() to compare with. Starting the timer here also restarts a running
        // interval, so the next tick comes a full minute after the build.
        todayBuiltOn_ = today();
        dayTimer_->start();
    } else {
        dayTimer_->stop();
    }
}

// The day turns at local midnight: at two hours ahead of UTC, 22:30 UTC already counts as the next
// day.
QDate MainAppView::today() const {
    return Clock::shared()->now().toLocalTime().date();
}

void MainAppView::tick() {
    if (!contentOpen_ || selectedTab_ != AppTab::today) {
        return;
    }
    const QDateTime now = Clock::shared()->now();
    // A page built at 23:59:30 meets a new date at the next tick, 00:00:30, and is rebuilt. The
    // rebuild takes the place of the ticked signal for that minute.
    if (now.toLocalTime().date() != todayBuiltOn_) {
        buildPage();
        return;
    }
    emit timeline_->ticked(now);
}

void MainAppView::refreshBanners() {
    // Hidden on the AI & Transcription page, where the banner would lead to the page already open.
    // hasAnyLLMKey_ starts true, so the banner does not flash up before the first check has
    // answered.
    keyBanner_->setVisible(!hasAnyLLMKey_ && selectedTab_ != AppTab::aiTranscription);
    const std::optional<QString>& modelError = state_->modelDownloadError();
    modelBanner_->setMessage(modelError.value_or(QString()));
    modelBanner_->setBusy(state_->isModelLoading());
    // Presence decides, not the text: an error that is present but empty still shows the banner.
    modelBanner_->setVisible(modelError.has_value());
    const std::optional<QString>& systemAudio = state_->systemAudioErrorMessage();
    systemAudioBanner_->setMessage(systemAudio.value_or(QString()));
    systemAudioBanner_->setVisible(systemAudio.has_value());
    offlineBanner_->setVisible(state_->isOfflineAuthPending());
}

void MainAppView::refreshHasAnyLLMKey() {
    runKeyCheck(std::nullopt);
}

// With a generation the answer counts only for that showing of the content; with nullopt it is
// recorded whenever it arrives, even behind the lock screen.
void MainAppView::runKeyCheck(std::optional<int> contentGeneration) {
    // The reader is copied into the task, so the pool thread does not touch state_. An empty
    // reader gives the answer false.
    QFuture<bool> answer = runOnPool([read = state_->keychainReader()] { return hasStoredLLMKey(read); });
    // Naming this as the context brings the answer back to the view's own thread, where widgets
    // may be changed.
    answer.then(this, [this, contentGeneration](bool hasKey) {
        // The check that came with the content ends with it: a lock in between drops its answer.
        if (contentGeneration && *contentGeneration != contentGeneration_) {
            return;
        }
        setHasAnyLLMKey(hasKey);
        emit keyCheckFinished(hasKey);
    });
}

// An unchanged answer neither logs nor refreshes; keyCheckFinished is still sent by the caller.
void MainAppView::setHasAnyLLMKey(bool hasKey) {
    if (hasKey == hasAnyLLMKey_) {
        return;
    }
    hasAnyLLMKey_ = hasKey;
    qCInfo(AppLog::app()) << "Language-model key stored:" << hasKey;
    refreshBanners();
}

}  // namespace quorix
