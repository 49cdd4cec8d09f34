/*
 * Builds a settings page from two dashboards and three cards, and keeps its controls in step with
 * stored settings and two services. User actions write a setting or ask a service, then
 * refreshCopy() or refreshAppLock() reads the result back into the widgets, so the widgets are not
 * the source of truth. The services' signals lead to the same two methods. A refused folder is the
 * one outcome held in the page itself, as it is never stored.
 */
#include "settings/privacy_data_page.h"

#include "core/app_settings.h"
#include "oversight/privacy_dashboard_view.h"
#include "settings/settings_layout.h"
#include "settings/settings_widgets.h"
#include "settings/settings_switch.h"
#include "shell/app_lock_service.h"
#include "shell/qx_button.h"
#include "shell/qx_check_box.h"
#include "shell/qx_elided_label.h"
#include "shell/qx_label.h"
#include "shell/qx_page_header.h"
#include "shell/qx_section_header.h"
#include "shell/qx_symbol.h"
#include "shell/safe_link_opener.h"
#include "speech/transcript_disk_service.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <unistd.h>

namespace quorix {

// The cards are built before the signals are connected and the first refresh runs, because both
// refresh methods use widgets that the build methods create. They also use transcriptDisk and
// appLock without a null check, so both services must be set and outlive the page.
PrivacyDataPage::PrivacyDataPage(Services services, QWidget* parent) : QWidget(parent), services_(services) {
    QBoxLayout* column = settingsPageColumn(this);
    column->addWidget(new QxPageHeader(QStringLiteral("Privacy & Data"),
                                       QStringLiteral("Keep and remove data on this computer.")));
    // Neither dashboard leads to another page from here.
    column->addWidget(new PrivacyDashboardView(PrivacyDashboardView::Mode::privacyData, [](AppTab) {},
                                               services_.dashboard));
    column->addWidget(buildCopyCard());
    column->addWidget(buildAppLockCard());
    column->addWidget(new PrivacyDashboardView(PrivacyDashboardView::Mode::deletion, [](AppTab) {},
                                               services_.dashboard));
    column->addWidget(buildPolicyCard());

    connect(services_.transcriptDisk, &TranscriptDiskService::errorMessageChanged, this, &PrivacyDataPage::refreshCopy);
    connect(services_.appLock, &AppLockService::errorMessageChanged, this, &PrivacyDataPage::refreshAppLock);
    connect(services_.appLock, &AppLockService::attemptFinished, this, &PrivacyDataPage::refreshAppLock);
    refreshCopy();
    refreshAppLock();
}

QUrl PrivacyDataPage::privacyPolicyAddress() { return QUrl(QStringLiteral("https://quorix.app/privacy")); }

// Returns the text to show, or nothing when the folder can be used. An empty path, a relative one
// such as "Notes", a missing folder and a plain file all get the first message. Ownership is
// checked after that, on the target of a symbolic link: for user id 1000, a link of their own to a
// folder owned by id 0 gets the second message.
std::optional<QString> PrivacyDataPage::folderRefusal(const QString& path) {
    const QFileInfo folder(path);
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !folder.isDir()) {
        return QStringLiteral("Choose an existing folder on this computer.");
    }
    if (folder.ownerId() != ::getuid()) {
        return QStringLiteral("Quorix saves transcripts only into folders that belong to you. Choose another folder.");
    }
    return std::nullopt;
}

QWidget* PrivacyDataPage::buildCopyCard() {
    auto* card = new SettingsCard();
    QVBoxLayout* content = card->contentLayout();
    content->addWidget(new QxSectionHeader(QStringLiteral("Save a copy")));

    copyToggle_ = new QxCheckBox(QStringLiteral("Markdown files for each meeting"));
    copyToggle_->setFont(QxTheme::font(QxFont::body));
    // Set before the signal is connected, so loading the stored value does not write it back.
    copyToggle_->setChecked(AppSettings::read(SettingsKeys::saveTranscriptsToDisk));
    connect(copyToggle_, &QCheckBox::toggled, this, [this](bool on) {
        AppSettings::setValue(SettingsKeys::saveTranscriptsToDisk, on);
        refreshCopy();
    });
    content->addWidget(copyToggle_);

    auto* explanation = new QxLabel(
        QStringLiteral("Writes a Markdown file for every meeting \u2014 summary, decisions, action items, and "
                       "transcript \u2014 to a folder you choose. Off by default."),
        QxFont::caption, QxColor::textSecondary);
    explanation->setWordWrap(true);
    content->addWidget(explanation);

    folderRow_ = new QWidget();
    auto* row = new QHBoxLayout(folderRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new QxSymbol(QStringLiteral("folder"), QxColor::textSecondary, 16), 0, Qt::AlignVCenter);
    // A one-line path that keeps its start and end and gives up its middle when the row is narrow.
    folderLabel_ = new QxElidedLabel(QxFont::label, QxColor::textSecondary, Qt::ElideMiddle);
    row->addWidget(folderLabel_, 1, Qt::AlignVCenter);
    chooseButton_ = new QxButton(QStringLiteral("Choose\u2026"), QxButton::Style::secondary);
    connect(chooseButton_, &QxButton::clicked, this, &PrivacyDataPage::chooseFolder);
    row->addWidget(chooseButton_, 0, Qt::AlignVCenter);
    content->addWidget(folderRow_);

    // Holds the page's own refusal of a chosen folder; the label after it holds the service's
    // export error, so both can show at once.
    folderMessage_ = new QxLabel(QString(), QxFont::caption, QxColor::error);
    folderMessage_->setWordWrap(true);
    content->addWidget(folderMessage_);
    exportError_ = new QxLabel(QString(), QxFont::caption, QxColor::error);
    exportError_->setWordWrap(true);
    content->addWidget(exportError_);
    return card;
}

QWidget* PrivacyDataPage::buildAppLockCard() {
    auto* card = new SettingsCard();
    QVBoxLayout* content = card->contentLayout();
    content->addWidget(new QxSectionHeader(QStringLiteral("App Lock")));
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(titledCaption(QStringLiteral("Require your login password to open Quorix"),
                                 QStringLiteral("Your transcripts and voice library are protected behind a system "
                                                "authentication prompt every time the app launches.")),
                   1);
    appLockSwitch_ = new SettingsSwitch();
    appLockSwitch_->setAccessibleName(QStringLiteral("Require your login password to open Quorix"));
    // The click carries the wanted value, which is a request until the service has answered.
    connect(appLockSwitch_, &SettingsSwitch::clicked, this, &PrivacyDataPage::flipAppLock);
    row->addWidget(appLockSwitch_, 0, Qt::AlignVCenter);
    content->addLayout(row);
    appLockError_ = new QxLabel(QString(), QxFont::caption, QxColor::error);
    appLockError_->setWordWrap(true);
    content->addWidget(appLockError_);
    return card;
}

QWidget* PrivacyDataPage::buildPolicyCard() {
    auto* card = new SettingsCard();
    auto* link = new QPushButton();
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setAccessibleName(QStringLiteral("Privacy Policy"));
    // A push button sizes itself by its own text and icon, not by a layout inside it, so the row
    // needs an explicit height.
    link->setMinimumHeight(24);
    auto* row = new QHBoxLayout(link);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* icon = new QxSymbol(QStringLiteral("doc.text"), QxColor::textTertiary, 16);
    icon->setFixedWidth(20);
    auto* text = new QxLabel(QStringLiteral("Privacy Policy"), QxFont::body, QxColor::accent);
    // Inside a button a label would take the button's text role and lose its accent.
    text->setForegroundRole(QPalette::WindowText);
    auto* arrow = new QxSymbol(QStringLiteral("arrow.up.right"), QxColor::textTertiary, 12);
    for (QWidget* part : {static_cast<QWidget*>(icon), static_cast<QWidget*>(text), static_cast<QWidget*>(arrow)}) {
        // Clicks on the icon, text or arrow then reach the button beneath them.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(arrow, 0, Qt::AlignVCenter);
    connect(link, &QPushButton::clicked, this, [] { openSafeLink(privacyPolicyAddress()); });
    privacyPolicyLink_ = link;
    card->contentLayout()->addWidget(link);
    return card;
}

QString PrivacyDataPage::folderText() const {
    const QString path = AppSettings::read(SettingsKeys::transcriptsDiskPath);
    return path.isEmpty() ? QStringLiteral("No folder chosen") : path;
}

// Safe to repeat at any time, as it just reads the setting, refusal_ and the service's error.
// Turning the toggle off hides the folder row and both messages but discards nothing: a refusal
// shown before is back when the toggle is turned on again.
void PrivacyDataPage::refreshCopy() {
    const bool on = AppSettings::read(SettingsKeys::saveTranscriptsToDisk);
    folderRow_->setVisible(on);
    folderLabel_->setFullText(folderText());
    folderMessage_->setText(refusal_.value_or(QString()));
    folderMessage_->setVisible(on && refusal_.has_value());
    const QString error = services_.transcriptDisk->errorMessageText();
    exportError_->setText(error);
    exportError_->setVisible(on && !error.isEmpty());
}

// Takes the position from the stored flag, so a request that did not change the flag puts the
// switch back.
void PrivacyDataPage::refreshAppLock() {
    appLockSwitch_->setChecked(AppSettings::read(SettingsKeys::appLockEnabled));
    const auto& error = services_.appLock->errorMessage();
    appLockError_->setText(error.value_or(QString()));
    appLockError_->setVisible(error.has_value());
}

// Reads the flag again on showing, in case it changed while the page was hidden.
void PrivacyDataPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshAppLock();
}

// Keeps at most one chooser open: a second click raises the existing dialog. The dialog opens
// without blocking, so the choice arrives later through accepted, and cancelling changes nothing.
void PrivacyDataPage::chooseFolder() {
    if (folderChooser_ != nullptr) {
        folderChooser_->raise();
        return;
    }
    auto* chooser = new QFileDialog(this, QStringLiteral("Choose a folder for Quorix to save meeting transcripts"));
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly, true);
    chooser->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::ApplicationModal);
    const QString current = AppSettings::read(SettingsKeys::transcriptsDiskPath);
    if (!current.isEmpty()) chooser->setDirectory(current);
    connect(chooser, &QFileDialog::accepted, this, [this, chooser] {
        const QStringList chosen = chooser->selectedFiles();
        if (!chosen.isEmpty()) applyChosenFolder(chosen.first());
    });
    folderChooser_ = chooser;
    // The dialog deletes itself on closing, accepted or not; without this reset the next click
    // would raise a dead dialog.
    connect(chooser, &QObject::destroyed, this, [this] { folderChooser_ = nullptr; });
    chooser->open();
}

// Replaces the last refusal with the result for this path. With "/home/a/Notes" stored, choosing a
// folder of another user sets refusal_ and keeps the stored path, so the row still shows
// "/home/a/Notes" above the message. A later valid choice clears the refusal and stores the new
// path.
void PrivacyDataPage::applyChosenFolder(const QString& path) {
    refusal_ = folderRefusal(path);
    if (!refusal_) {
        // Stored in normal form: "/home/a/Notes/" becomes "/home/a/Notes".
        AppSettings::setValue(SettingsKeys::transcriptsDiskPath, QDir::cleanPath(path));
        // An export error from before this choice should not stay under the new path.
        if (services_.transcriptDisk->errorMessage()) services_.transcriptDisk->clearErrorMessage();
    }
    refreshCopy();
}

// Starts a coroutine and returns at once; the discarded task runs on by itself. Page, service and
// value are passed as parameters, not captured, because the coroutine keeps its parameters while
// the lambda object is gone after this statement.
void PrivacyDataPage::flipAppLock(bool wanted) {
    // The switch shows the stored flag again once the service has answered.
    [](QPointer<PrivacyDataPage> page, AppLockService* lock, bool wanted) -> QCoro::Task<> {
        auto setting = lock->setEnabled(wanted);
        co_await setting;
        // The page may have been destroyed during the wait. If the user asked for on and the
        // stored flag is still off, this turns the switch back off and shows the service's error,
        // if there is one.
        if (page) page->refreshAppLock();
    }(this, services_.appLock, wanted);
}

}  // namespace quorix
