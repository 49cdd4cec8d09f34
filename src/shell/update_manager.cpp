/*
 * Reads a version feed, compares its newest version with the running one and reports the result
 * through a returned outcome and signals. check() does the work without any window;
 * checkForUpdates() wraps it for a button press and shows the outcome in a message box. A
 * successful read stores its time, and the signal for that also refreshes updateAvailable. The
 * checks are coroutines that give the event loop back while the feed is fetched, so flags mark
 * what is still running.
 */
#include "shell/update_manager.h"

#include "core/app_info.h"
#include "core/app_log.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "shell/plain_text.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QWidget>

namespace quorix {
namespace {

// The X11 rules on focus stealing may still keep the window manager from activating them.
void raiseVisibleWindows() {
    // Hidden top-level widgets are skipped, so windows the user closed do not come back.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow()) {
            window->raise();
            window->activateWindow();
        }
    }
}

// Room a window manager's title bar takes beside the title: up to four buttons and the margins.
constexpr int kTitleBarControlsWidth = 4 * 28 + 2 * 12;

// Window managers draw a window's title in a larger bold font beside their buttons, while a message
// box only leaves 50 pixels beside the title in the application's font: a short outcome ("You're
// up to date!") showed its window title cut off. The box is kept wide enough for the whole title.
void leaveRoomForTheWindowTitle(QMessageBox& box) {
    // The spacer below relies on QMessageBox laying itself out in a grid; with another layout the
    // box keeps its own width.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    // A font set in pixels reports a point size of -1, so the same enlargement is made in pixels:
    // 10 pt becomes 12.5 pt, and 13 px becomes 65 / 4 = 16 px.
    if (titleFont.pointSizeF() > 0) titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    else titleFont.setPixelSize(titleFont.pixelSize() * 5 / 4);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarControlsWidth;
    // An item of no height in a new last row across every column: it widens the whole grid without
    // moving what is already there.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace

UpdateManager& UpdateManager::shared() {
    // Created on first use and never deleted, so its destructor does not run during static
    // teardown, after the application object is gone.
    static UpdateManager* instance = new UpdateManager(AppInfo::bundled().shortVersion.value_or(QStringLiteral("0.0.0")));
    return *instance;
}

UpdateManager::UpdateManager(QString currentVersion, QObject* parent)
    : QObject(parent), currentVersion_(std::move(currentVersion)), createdAt_(Clock::shared()->now()),
      bringToFront_(&raiseVisibleWindows) {
    initialRefresh_.setSingleShot(true);
    initialRefresh_.setInterval(initialRefreshSeconds * 1000);
    connect(&initialRefresh_, &QTimer::timeout, this, &UpdateManager::tick);
    initialRefresh_.start();
    // check() emits this signal after clearing checking_, so the refresh sees that another check
    // could start.
    connect(this, &UpdateManager::lastCheckTimeChanged, this, &UpdateManager::refreshAvailability);
}

std::optional<QDateTime> UpdateManager::lastCheckTime() const {
    const auto stored = AppSettings::value(SettingsKeys::updateLastCheckTime);
    if (!stored) {
        return std::nullopt;
    }
    // A stored text that is not a valid ISO date counts as no check at all.
    const QDateTime time = QDateTime::fromString(*stored, Qt::ISODateWithMs);
    return time.isValid() ? std::optional(time) : std::nullopt;
}

void UpdateManager::tick() {
    // The age is measured with the shared Clock, not taken from the timer, so calling this
    // directly after 9 seconds changes nothing; from 10 seconds on the first call refreshes and
    // later ones return here.
    if (initialRefreshDone_ || createdAt_.secsTo(Clock::shared()->now()) < initialRefreshSeconds) {
        return;
    }
    initialRefreshDone_ = true;
    refreshAvailability();
}

void UpdateManager::refreshAvailability() {
    const bool canCheck = !checking_;
    if (canCheck != updateAvailable_) {
        updateAvailable_ = canCheck;
        emit updateAvailableChanged();
    }
}

// Changes the flag alone. updateAvailable_ keeps its last value until refreshAvailability() runs.
void UpdateManager::setChecking(bool checking) {
    checking_ = checking;
}

void UpdateManager::setAdditionalCaCertificates(const QList<QSslCertificate>& certificates) {
    client_.setAdditionalCaCertificates(certificates);
}

// The outcome starts as Kind::failed, so the error path only fills in the message. Each path emits
// checkFinished just before returning the same outcome.
QCoro::Task<UpdateCheckOutcome> UpdateManager::check() {
    UpdateCheckOutcome outcome;
    outcome.currentVersion = currentVersion_;
    // Trimmed first, so a setting of nothing but spaces also counts as no feed.
    const QString feed = AppSettings::read(SettingsKeys::updateFeedURL).trimmed();
    if (feed.isEmpty()) {
        outcome.kind = UpdateCheckOutcome::Kind::noFeed;
        qCInfo(AppLog::app()).noquote() << "Update check:"
                                        << UpdateCheckError{UpdateCheckError::Kind::notConfigured, {}}.message();
        emit checkFinished(outcome);
        co_return outcome;
    }
    setChecking(true);
    // StrictMode makes a malformed address an invalid URL instead of letting QUrl repair it into
    // another one.
    auto fetching = client_.fetch(QUrl(feed, QUrl::StrictMode));
    const auto fetched = co_await fetching;
    setChecking(false);
    // Fetch and parse errors are joined into one result, so a single branch below handles both.
    std::expected<UpdateRelease, UpdateCheckError> release =
        fetched.value ? parseUpdateFeed(*fetched.value) : std::unexpected(fetched.value.error());
    if (!release) {
        outcome.errorMessage = release.error().message();
        qCWarning(AppLog::app()).noquote() << "Update check failed:" << outcome.errorMessage;
        emit checkFinished(outcome);
        co_return outcome;
    }
    // Reached only once the feed was fetched and parsed; a failed check leaves the previous time
    // in place. Stored in UTC, so a change of time zone does not shift it.
    AppSettings::setValue(SettingsKeys::updateLastCheckTime,
                          Clock::shared()->now().toUTC().toString(Qt::ISODateWithMs));
    emit lastCheckTimeChanged();
    outcome.newestVersion = release->version;
    const std::optional<int> order = compareVersions(release->version, currentVersion_);
    // Only a strictly newer version is announced. An equal or older one, or a comparison without a
    // result, ends as up to date.
    if (order && *order > 0) {
        outcome.kind = UpdateCheckOutcome::Kind::updateAvailable;
        outcome.releaseNotes = release->releaseNotes;
    } else {
        outcome.kind = UpdateCheckOutcome::Kind::upToDate;
    }
    qCInfo(AppLog::app()).noquote() << "Update check: newest" << release->version << "running" << currentVersion_;
    emit checkFinished(outcome);
    co_return outcome;
}

UpdateOutcomeText updateOutcomeText(const UpdateCheckOutcome& outcome) {
    switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::updateAvailable:
        // The two-argument arg() fills both places in one pass, so a "%2" inside the feed's
        // version text would stay as it is.
        return {QStringLiteral("A new version of Quorix is available!"),
                QStringLiteral("Quorix %1 is now available\u2014you have %2.")
                    .arg(outcome.newestVersion, outcome.currentVersion)};
    case UpdateCheckOutcome::Kind::upToDate:
        return {QStringLiteral("You\u2019re up to date!"),
                QStringLiteral("Quorix %1 is currently the newest version available.").arg(outcome.currentVersion)};
    case UpdateCheckOutcome::Kind::noFeed:
        return {QStringLiteral("No Update Feed"),
                QStringLiteral("This build of Quorix has no update feed, so it cannot look for newer versions. To "
                               "use one, set SUFeedURL to the feed’s https address in ~/.config/Quorix/Quorix.conf.")};
    case UpdateCheckOutcome::Kind::failed:
        // Handled after the switch, which also gives the function a return value for every path.
        break;
    }
    return {QStringLiteral("Update Error!"), outcome.errorMessage};
}

void UpdateManager::checkForUpdates() {
    if (bringToFront_) {
        bringToFront_();
    }
    // Covers the whole press until its result is back, while checking_ covers only the fetch and
    // is also set by a direct check().
    if (pressedCheckRunning_) return;
    pressedCheckRunning_ = true;
    // The manager is passed as a parameter because parameters are copied into the coroutine's
    // frame. A capture would live in the temporary lambda, which is gone by the time the fetch
    // resumes it.
    [](UpdateManager* self) -> QCoro::Task<> {
        auto checking = self->check();
        const UpdateCheckOutcome outcome = co_await checking;
        self->pressedCheckRunning_ = false;
        // The QPointer turns null once a closed box has deleted itself, so this closes only a
        // window that still exists.
        if (self->outcomeWindow_) self->outcomeWindow_->close();
        const UpdateOutcomeText text = updateOutcomeText(outcome);
        auto* box = new QMessageBox(QMessageBox::Information, text.title, text.text, QMessageBox::Ok);
        box->setWindowTitle(QStringLiteral("Software Update"));
        box->setObjectName(QStringLiteral("software-update"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setText(text.title);
        setPlainInformativeText(*box, text.text);  // it quotes the feed
        if (outcome.releaseNotes) {
            QPushButton* notes = box->addButton(QStringLiteral("Release Notes"), QMessageBox::HelpRole);
            // Copied for the click handler, since the outcome is gone long before the button is
            // pressed.
            const QUrl url = *outcome.releaseNotes;
            QObject::connect(notes, &QPushButton::clicked, box, [url] {
                if (url.scheme() == QStringLiteral("https")) {
                    QDesktopServices::openUrl(url);
                }
            });
        }
        leaveRoomForTheWindowTitle(*box);  // once the box holds all its parts
        self->outcomeWindow_ = box;
        box->show();
        box->raise();
        box->activateWindow();
    }(this);
}

}  // namespace quorix
