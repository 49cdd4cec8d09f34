// The Privacy and data page on the real privacy dashboard, the real transcript export, the real
// folder chooser and the app lock behind a private PAM stack, drawn offscreen.
#include "settings/privacy_data_page.h"

#include "model/meeting.h"
#include "platform/devauth/pam_device_owner_authenticator.h"
#include "settings/settings_switch.h"
#include "settings_page_fixture.h"
#include "shell/app_lock_service.h"
#include "shell/qx_button.h"
#include "shell/qx_elided_label.h"
#include "shell/qx_label.h"
#include "shell/safe_link_opener.h"
#include "speech/transcript_disk_service.h"
#include "support/private_pam_stack.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

namespace quorix::test {
namespace {

// Works the Privacy and data page through its toggles, its folder chooser and the password prompt,
// and checks both what is drawn and what is stored. The fixture adds a private PAM stack, the app
// lock and the transcript export to the shared settings fixture and lends them to each page as raw
// pointers. The stored settings link the parts: the page writes them, the export follows them and
// a newly made page reads them back. A page must therefore be gone before the fixture's services
// are.
class PrivacyDataPageTest : public SettingsPageFixture {
protected:
    // The base fixture is set up first. The authenticator is then given the private stack's
    // folder, so passwords are checked against that configuration and not against the machine's
    // own login.
    void SetUp() override {
        SettingsPageFixture::SetUp();
        PamDeviceOwnerAuthenticator::Options options;
        options.configFolder = pam.folder();
        appLock = std::make_unique<AppLockService>(std::make_shared<PamDeviceOwnerAuthenticator>(&askForPassword, options));
    }

    // Makes a new page over the same services, so a second call shows what was really stored. The
    // page is shown because a widget inside a hidden window reports itself as not visible, which
    // would defeat the `isVisible()` checks.
    std::unique_ptr<PrivacyDataPage> page() {
        auto made = std::make_unique<PrivacyDataPage>(PrivacyDataPage::Services{&sources, &transcriptDisk, appLock.get()});
        made->resize(720, 1400);
        made->show();
        return made;
    }
    // Opens the chooser with "Choose…" and answers it with `folder`, or cancels it when empty.
    static void choose(PrivacyDataPage& shown, const QString& folder) {
        QTest::mouseClick(shown.chooseButton(), Qt::LeftButton);
        QFileDialog* chooser = shown.folderChooser();
        // A failed ASSERT leaves only this helper, not the calling test, so callers check the
        // stored folder afterwards.
        ASSERT_NE(chooser, nullptr);
        ASSERT_TRUE(waitUntil([&] { return chooser->isVisible(); }));
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Choose a folder for Quorix to save meeting transcripts"));
        if (folder.isEmpty()) {
            chooser->reject();
        } else {
            // The chooser is moved to the parent first, so that the wanted folder is an entry it
            // can select: for ".../Transcripts" it lists the folder above.
            chooser->setDirectory(QFileInfo(folder).dir());
            // `accept()` is protected in QFileDialog, which is why the call below goes through the
            // meta-object.
            chooser->selectFile(folder);
            // What the chooser's "Choose" button does.
            QMetaObject::invokeMethod(chooser, "accept");
        }
        // Waits until the page has let go of the chooser, after which its answer can be read from
        // the settings.
        ASSERT_TRUE(waitUntil([&] { return shown.folderChooser() == nullptr; }));
    }
    // An unset path and an empty one both come back as an empty string.
    static QString storedFolder() { return AppSettings::value(SettingsKeys::transcriptsDiskPath).value_or(QString()); }
    static bool lockStored() { return AppSettings::value(SettingsKeys::appLockEnabled).value_or(false); }

    // Declared before `appLock`, so the configuration folder is still there when the authenticator
    // is destroyed.
    PrivatePamStack pam;
    std::unique_ptr<AppLockService> appLock;
    TranscriptDiskService transcriptDisk;
};

TEST_F(PrivacyDataPageTest, ShowsBothDashboardsAroundTheCopyAndLockCards) {
    auto shown = page();
    const auto dashboards = shown->findChildren<PrivacyDashboardView*>();
    ASSERT_EQ(dashboards.size(), 2);
    EXPECT_EQ(dashboards[0]->mode(), PrivacyDashboardView::Mode::privacyData);
    EXPECT_EQ(dashboards[1]->mode(), PrivacyDashboardView::Mode::deletion);
    // `y()` is relative to a widget's parent, so the toggle's corner is mapped into the page
    // before it is compared. The same is done for the lock switch below.
    EXPECT_LT(dashboards[0]->y(), shown->copyToggle()->mapTo(shown.get(), QPoint()).y());
    EXPECT_GT(dashboards[1]->y(), shown->appLockSwitch()->mapTo(shown.get(), QPoint()).y());

    std::vector<QUrl> opened;
    setSafeLinkHandlerForTesting([&](const QUrl& url) { opened.push_back(url); });
    QTest::mouseClick(static_cast<QPushButton*>(shown->privacyPolicyLink()), Qt::LeftButton);
    // The handler refers to the local list by reference and has to be removed before that list
    // goes out of scope.
    setSafeLinkHandlerForTesting(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), PrivacyDataPage::privacyPolicyAddress());
    EXPECT_EQ(opened.front().scheme(), QStringLiteral("https"));
}

// Turning the copy on with no folder, the export's complaint, and a chosen folder that clears it.
TEST_F(PrivacyDataPageTest, TheCopyCardFollowsTheToggleTheExportAndTheChooser) {
    auto shown = page();
    EXPECT_FALSE(shown->copyToggle()->isChecked());
    EXPECT_FALSE(shown->folderRow()->isVisible());

    shown->copyToggle()->click();
    // The click alone stores the flag; the page has no separate step for saving.
    EXPECT_TRUE(AppSettings::value(SettingsKeys::saveTranscriptsToDisk).value_or(false));
    EXPECT_TRUE(shown->folderRow()->isVisible());
    EXPECT_EQ(shown->folderText(), QStringLiteral("No folder chosen"));

    auto meeting = Meeting::create(QStringLiteral("Weekly"), QDateTime::currentDateTimeUtc(), MeetingType::conversation,
                                   std::nullopt, std::nullopt, {});
    // The complaint belongs to the export, so a write has to be tried before the card has one to
    // show.
    transcriptDisk.writeTranscriptFile(*meeting);
    EXPECT_TRUE(shown->exportError()->isVisible());
    EXPECT_EQ(shown->exportError()->text(), QStringLiteral("“Save transcripts to disk” is on, but no folder is chosen."));

    choose(*shown, QString());
    EXPECT_EQ(storedFolder(), QString()) << "a cancelled chooser changes nothing";
    EXPECT_TRUE(shown->exportError()->isVisible());

    const QString folder = dir.filePath(QStringLiteral("Transcripts"));
    ASSERT_TRUE(QDir().mkpath(folder));
    choose(*shown, folder);
    EXPECT_EQ(storedFolder(), folder);
    EXPECT_EQ(shown->folderText(), folder);
    // The chosen folder clears the error in the export service itself, not just the label, so a
    // page made later would not show it again.
    EXPECT_EQ(transcriptDisk.errorMessage(), std::nullopt);
    EXPECT_FALSE(shown->exportError()->isVisible());
    EXPECT_TRUE(shown->copyToggle()->isChecked()) << "choosing keeps the copy on";

    // The export now writes into the chosen folder.
    transcriptDisk.writeTranscriptFile(*meeting);
    // The file does not have to be there when the call returns, so the test waits up to ten
    // seconds for it.
    EXPECT_TRUE(waitUntil([&] { return !QDir(folder).entryList(QDir::Files).isEmpty(); }, 10000));

    // Off hides the row and any error but keeps the folder for the next time it is turned on.
    shown->copyToggle()->click();
    EXPECT_FALSE(shown->folderRow()->isVisible());
    EXPECT_FALSE(shown->exportError()->isVisible());
    EXPECT_EQ(storedFolder(), folder);
    shown->copyToggle()->click();
    EXPECT_EQ(shown->folderText(), folder);
}

TEST_F(PrivacyDataPageTest, RefusesFoldersThatAreNotTheUsersOwn) {
    const QString mine = dir.filePath(QStringLiteral("Mine"));
    const QString theirs = dir.filePath(QStringLiteral("Theirs"));
    ASSERT_TRUE(QDir().mkpath(mine));
    ASSERT_TRUE(QDir().mkpath(theirs));
    // Picks an owner other than the user running the test: 65534 when that is root, otherwise 0.
    const uid_t other = ::getuid() == 0 ? 65534 : 0;
    // Giving a folder away normally needs root. A group of -1 leaves the group as it is. Where the
    // call fails, that one case is left out and the rest still run.
    const bool canGiveAway = ::chown(QFile::encodeName(theirs).constData(), other, static_cast<gid_t>(-1)) == 0;

    // Set before the page is made, because the folder row with its button is hidden while the copy
    // is off.
    AppSettings::setValue(SettingsKeys::saveTranscriptsToDisk, true);
    auto shown = page();
    // An accepted folder comes first, so that each refusal below has a stored value it must leave
    // alone.
    choose(*shown, mine);
    ASSERT_EQ(storedFolder(), mine);

    struct Case {
        const char* name;
        QString path;
    };
    QList<Case> cases{
        {"relative", QStringLiteral("Transcripts")},
        {"missing", dir.filePath(QStringLiteral("Gone"))},
        {"a file", dir.filePath(QStringLiteral("Quorix.store"))},
    };
    if (canGiveAway) cases.append({"someone else's", theirs});
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Called directly, since a chooser that is limited to folders would not hand over a
        // relative path or a file.
        shown->applyChosenFolder(testCase.path);
        EXPECT_EQ(storedFolder(), mine);
        EXPECT_TRUE(shown->folderMessage()->isVisible());
        EXPECT_FALSE(shown->folderMessage()->text().isEmpty());
    }
    // Accepting a folder removes the last refusal's message, even when it is the folder already
    // stored.
    shown->applyChosenFolder(mine);
    EXPECT_FALSE(shown->folderMessage()->isVisible());
}

TEST_F(PrivacyDataPageTest, ALongFolderStaysOnOneLineShortenedInTheMiddle) {
    // The long parts lie in the middle and the path ends in "/end", so a cut in the middle leaves
    // both ends recognisable.
    const QString folder = dir.filePath(QStringLiteral("a-very-long-folder-name-for-meeting-transcripts/") +
                                        QString(60, u'x') + QStringLiteral("/end"));
    ASSERT_TRUE(QDir().mkpath(folder));
    AppSettings::setValue(SettingsKeys::saveTranscriptsToDisk, true);
    AppSettings::setValue(SettingsKeys::transcriptsDiskPath, folder);
    auto shown = page();
    shown->resize(480, 1400);
    // The label's text is what it draws, so it differs from the full path once the narrower layout
    // has shortened it. The whole path stays in the tooltip.
    ASSERT_TRUE(waitUntil([&] { return shown->folderLabel()->text() != folder; }));
    const QString drawn = shown->folderLabel()->text();
    EXPECT_TRUE(drawn.contains(QChar(0x2026))) << drawn.toStdString();
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("/end"))) << drawn.toStdString();
    EXPECT_TRUE(drawn.startsWith(folder.left(4))) << drawn.toStdString();
    EXPECT_EQ(shown->folderLabel()->toolTip(), folder);
}

// The switch shows the stored flag; it changes only after the right password.
TEST_F(PrivacyDataPageTest, TheAppLockTurnsOnOnlyAfterTheLoginPassword) {
    auto shown = page();
    EXPECT_FALSE(shown->appLockSwitch()->isChecked());
    EXPECT_FALSE(shown->appLockError()->isVisible());

    // The click starts a password request; by itself it neither stores the flag nor settles the
    // switch.
    QTest::mouseClick(shown->appLockSwitch(), Qt::LeftButton);
    answerPasswordPrompt(QStringLiteral("wrong"));
    ASSERT_TRUE(waitUntil([&] { return shown->appLockError()->isVisible(); }, 10000));
    EXPECT_EQ(shown->appLockError()->text(), QStringLiteral("Authentication failed"));
    EXPECT_FALSE(lockStored());
    EXPECT_FALSE(shown->appLockSwitch()->isChecked()) << "the switch returns to the stored value";

    // The second attempt runs on the same page, so a failed one must leave the switch usable and
    // its message must go on success.
    QTest::mouseClick(shown->appLockSwitch(), Qt::LeftButton);
    answerPasswordPrompt(QStringLiteral("correct horse"));
    // The stored flag is awaited first and the switch after it, because the switch follows the
    // setting.
    ASSERT_TRUE(waitUntil([&] { return lockStored(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return shown->appLockSwitch()->isChecked() && !shown->appLockError()->isVisible(); }));

    // A new page reads the stored flag.
    auto again = page();
    EXPECT_TRUE(again->appLockSwitch()->isChecked());
}

}  // namespace
}  // namespace quorix::test
