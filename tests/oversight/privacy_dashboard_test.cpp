// The privacy dashboard on a real store and the real privacy and health services, drawn
// offscreen. Captures of the Today page and the stored-data and deletion cards are saved under the
// build folder (tests/supervision/captures/).
#include "oversight/privacy_dashboard_view.h"

#include "core/app_settings.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "shell/qx_label.h"
#include "supervision/audio_heartbeat_store.h"
#include "oversight/pipeline_health_service.h"
#include "oversight/privacy_service.h"
#include "oversight_test_support.h"
#include "support/event_loop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string_view>

namespace quorix {
namespace {

// Checks what the dashboard shows and does in its today, privacy-data and deletion modes, with a
// store on disk and services working on it. SetUp() points settings, store and audio folder into
// one temporary directory; a test then changes the sources, the services or the store and reads
// the page through its accessors or its child widgets. The page gets its state through the
// sources, which hold the addresses of the two services, and reports navigation into a list. The
// sources must therefore outlive the pages, and the manual clock decides what counts as today.
class Dashboard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppSettings::useStoreFile(dir.filePath(QStringLiteral("settings.ini")));
        auto opened = ModelContainer::open({.storePath = dir.filePath(QStringLiteral("Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        PrivacyCollaborators collaborators;
        collaborators.modelContext = [this] { return container->mainContext(); };
        collaborators.audioDirectory = [this] { return dir.filePath(QStringLiteral("Audio")); };
        privacy.setCollaborators(collaborators);
    }
    // The temporary directory goes with the fixture's members after this, so the process-wide
    // settings have to let go of the file in it first.
    void TearDown() override { AppSettings::useStoreFile({}); }

    std::unique_ptr<PrivacyDashboardView> view(PrivacyDashboardView::Mode mode) {
        return std::make_unique<PrivacyDashboardView>(mode, [this](AppTab tab) { navigated.push_back(tab); }, &sources);
    }
    // Takes the day from the manual clock, not from the system, and the time as local, because the
    // dashboard's today is a local day.
    QDateTime localToday(int hour, int minute) const {
        return QDateTime(clock.clock->now().toLocalTime().date(), QTime(hour, minute));
    }
    std::shared_ptr<Meeting> addMeeting(const QString& title, const QDateTime& start, QStringList attendees = {}) {
        auto meeting = Meeting::create(title, start.toUTC(), MeetingType::conversation, std::nullopt, std::nullopt, attendees);
        container->mainContext()->insert(meeting);
        EXPECT_TRUE(container->mainContext()->save().has_value());
        return meeting;
    }
    // The texts of each meeting row: time, title, people.
    static std::vector<QStringList> meetingRows(QWidget& page) {
        std::vector<QStringList> rows;
        for (auto* button : page.findChildren<QPushButton*>(QStringLiteral("meetingRow"))) {
            QStringList texts;
            // The labels come in the order of the widget tree, time first, which is why the tests
            // drop one text with mid(1). The people label is there even when it is empty, so
            // "Planning|" ends in the separator.
            for (auto* label : button->findChildren<QxLabel*>()) texts << label->text();
            rows.push_back(texts);
        }
        return rows;
    }
    static QString capture(QWidget& widget, const QString& name) {
        const QString folder = QStringLiteral(QUORIX_DASHBOARD_CAPTURE_DIR);
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        // grab() renders the widget itself and not the screen, so it works offscreen and also for
        // a widget that was never shown.
        widget.grab().save(path);
        return path;
    }

    // Declared first so that it is destroyed last: the container has its store file in this
    // directory and must be gone before the directory is removed.
    QTemporaryDir dir;
    test::ManualClockScope clock{QTime(14, 30)};
    std::shared_ptr<ModelContainer> container;
    AudioHeartbeatStore store;
    PipelineHealthService pipeline{store};
    PrivacyService privacy;
    // Takes the addresses of privacy and pipeline, so both are declared above it, and reads the
    // container when asked, as SetUp() has not yet opened one at this point.
    PrivacyDashboardSources sources{&privacy, &pipeline, [this] { return container->mainContext(); }};
    std::vector<AppTab> navigated;
};

TEST_F(Dashboard, TheStatusFollowsPauseThenCapture) {
    auto page = view(PrivacyDashboardView::Mode::today);
    EXPECT_EQ(page->statusText(), QStringLiteral("Stopped"));
    EXPECT_EQ(page->statusColor(), QxColor::textTertiary);
    sources.setRecording(true);
    EXPECT_EQ(page->statusText(), QStringLiteral("Recording"));
    EXPECT_EQ(page->statusColor(), QxColor::recording);
    // The fixture gives this service no callback into capture, so the recording state set above
    // stays true. Both conditions then hold at once, which shows that paused wins.
    privacy.pause(PrivacyService::PauseReason::manual);
    EXPECT_EQ(page->statusText(), QStringLiteral("Paused")) << "paused while capture still reports recording";
    EXPECT_EQ(page->statusColor(), QxColor::warning);
    EXPECT_EQ(page->statusDetail(), QStringLiteral("System default microphone · system audio on"));
    sources.setSystemAudioError(true);
    EXPECT_EQ(page->statusDetail(), QStringLiteral("System default microphone · system audio needs attention"));
}

TEST_F(Dashboard, TheAttentionCardSaysWhatComesFirstAndLeadsToItsPage) {
    struct Case {
        const char* name;
        bool unavailable;
        bool systemError;
        std::optional<QString> reason;
        std::optional<QString> message;
        AppTab target;
    };
    // The cases fix the order of precedence. In the second all three faults hold and transcription
    // wins, so the text x never shows; in the third system audio alone is at fault and speaks; the
    // banner's own text appears when both are fine. With nothing wrong there is no message, but a
    // press still leads to Recording.
    const Case cases[] = {
        {"nothing wrong", false, false, std::nullopt, std::nullopt, AppTab::recording},
        {"transcription and system audio at once", true, true, QStringLiteral("x"),
         QStringLiteral("Transcription stopped. Open AI & Transcription to check the model."), AppTab::aiTranscription},
        {"system audio while health is fine", false, true, std::nullopt,
         QStringLiteral("System audio needs attention. Open Recording to restore it."), AppTab::recording},
        {"the health banner's own text", false, false, QStringLiteral("Transcripts are failing to save."),
         QStringLiteral("Transcripts are failing to save."), AppTab::recording},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sources and health service are shared by the cases, so each one clears the banner and
        // sets both flags anew. Otherwise the text of the second case would still stand in the
        // third.
        pipeline.clearAttention();
        if (c.reason) pipeline.raiseAttention(*c.reason, false);
        sources.setTranscriptionUnavailable(c.unavailable);
        sources.setSystemAudioError(c.systemError);
        auto page = view(PrivacyDashboardView::Mode::today);
        EXPECT_EQ(page->attentionMessage(), c.message);
        navigated.clear();
        page->pressAttention();
        ASSERT_EQ(navigated.size(), 1u);
        EXPECT_EQ(navigated[0], c.target);
    }
}

TEST_F(Dashboard, TodaysMeetingsNewestFirstAndNothingFromYesterday) {
    {
        // The inner scope destroys this page before the meetings are saved, so the one below is
        // built with them in the store.
        auto page = view(PrivacyDashboardView::Mode::today);
        EXPECT_TRUE(meetingRows(*page).empty());
        EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("nothingCaptured")), nullptr);
    }
    addMeeting(QStringLiteral("Late call"), localToday(0, 0).addSecs(-600));  // 23:50 yesterday
    // Midnight itself belongs to today, while ten minutes earlier does not: the day includes its
    // first instant.
    addMeeting(QStringLiteral("Stand-up"), localToday(0, 0), {QStringLiteral("Ana")});
    const auto planning = addMeeting(QStringLiteral("Planning"), localToday(11, 15));
    auto page = view(PrivacyDashboardView::Mode::today);
    const auto rows = meetingRows(*page);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].mid(1).join('|'), QStringLiteral("Planning|")) << "no count without known attendees";
    EXPECT_EQ(rows[1].mid(1).join('|'), QStringLiteral("Stand-up|1 person"));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("nothingCaptured")), nullptr);

    // A meeting saved while the page is shown appears; opening one shows its sheet.
    addMeeting(QStringLiteral("Review"), localToday(13, 0));
    // The test tells the page nothing. It learns of the saved meeting while the event loop runs,
    // so the third row has to be waited for.
    EXPECT_TRUE(test::waitUntil([&] { return meetingRows(*page).size() == 3u; }));
    page->openMeeting(planning);
    EXPECT_EQ(page->selectedMeeting(), planning);
    capture(*page, QStringLiteral("today_with_sheet"));
}

TEST_F(Dashboard, AMeetingDeletedFromTheSheetClosesItAndItsFailureShowsAsABadge) {
    const auto meeting = addMeeting(QStringLiteral("Planning"), localToday(11, 15));
    // Stands in for the detail view's delete action: the factory below keeps the page's callback,
    // and the test calls it with an error text for a failed deletion or with nothing for a
    // successful one.
    std::function<void(std::optional<QString>)> onDelete;
    sources.setMeetingDetail([&](std::shared_ptr<Meeting>, std::function<void(std::optional<QString>)> callback) {
        onDelete = std::move(callback);
        return new QWidget();
    });
    auto page = view(PrivacyDashboardView::Mode::today);
    page->openMeeting(meeting);
    ASSERT_TRUE(onDelete);
    onDelete(QStringLiteral("Failed to delete meeting: disk full"));
    EXPECT_FALSE(page->selectedMeeting());
    EXPECT_EQ(page->meetingDeletionError(), QStringLiteral("Failed to delete meeting: disk full"));
    page->openMeeting(meeting);
    onDelete(std::nullopt);
    EXPECT_FALSE(page->meetingDeletionError().has_value());
}

TEST_F(Dashboard, TheMeetingSheetIsLeftByDoneOrEscapeAsSearchsIs) {
    const auto meeting = addMeeting(QStringLiteral("Planning"), localToday(11, 15));
    auto page = view(PrivacyDashboardView::Mode::today);
    page->resize(900, 700);
    page->show();
    const struct Close {
        const char* name;
        std::function<void(QDialog*)> close;
    } closes[] = {
        {"Done", [](QDialog* sheet) { sheet->findChild<QAbstractButton*>(QStringLiteral("doneButton"))->click(); }},
        {"Escape", [](QDialog* sheet) {
             // Sent straight to the dialog, so the key does not depend on which widget has the
             // focus. Delivery ends before sendEvent() returns, which lets the event live on the
             // stack.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(sheet, &escape);
         }},
    };
    for (const Close& how : closes) {
        SCOPED_TRACE(how.name);
        page->openMeeting(meeting);
        auto* sheet = page->findChild<QDialog*>();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isVisible());
        auto* done = sheet->findChild<QAbstractButton*>(QStringLiteral("doneButton"));
        ASSERT_NE(done, nullptr) << "the sheet has a way back";
        EXPECT_EQ(done->text(), QStringLiteral("Done"));
        EXPECT_TRUE(done->isVisibleTo(sheet));
        if (std::string_view(how.name) == "Done") capture(*sheet, QStringLiteral("today_sheet"));
        how.close(sheet);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_FALSE(page->selectedMeeting());
        EXPECT_FALSE(page->meetingDeletionError().has_value());
    }
}

TEST_F(Dashboard, StoredDataRowsAndTheirValues) {
    // Sizes are in decimal megabytes: 2,345,678 bytes are 2.3 MB, where division by 1,048,576
    // would give 2.2.
    sources.setAudioStorage(14, 2'345'678);
    const auto value = [&](const char* label) {
        return PrivacyDashboardView::dataRowValue(QLatin1String(label), sources);
    };
    EXPECT_EQ(value("Audio files"), QStringLiteral("14 · 2.3 MB · kept 30 days once transcribed"));
    EXPECT_EQ(value("Transcripts"), QStringLiteral("Kept"));
    EXPECT_EQ(value("Summaries"), QStringLiteral("Kept"));
    EXPECT_EQ(value("Voice profiles"), QStringLiteral("Kept · voice data, not original audio"));
    EXPECT_EQ(value("Hours today"), QStringLiteral("0.0"));
    privacy.start();
    // 5400 s of the manual clock are 1.5 hours. The value is worked out when asked for, with no
    // tick or event in between.
    clock.clock->advance(5400);
    EXPECT_EQ(value("Hours today"), QStringLiteral("1.5"));
    privacy.stop();
}

TEST_F(Dashboard, TheDeletionAsksInMinutesAndDeletesThroughThePrivacyService) {
    auto page = view(PrivacyDashboardView::Mode::deletion);
    EXPECT_EQ(page->minutesToDelete(), 5);
    page->setMinutesToDelete(1);
    EXPECT_EQ(page->deleteConfirmationMessage(),
              QStringLiteral("This permanently deletes audio recordings and transcripts from the last 1 minute. It cannot be undone."));
    page->setMinutesToDelete(60);
    EXPECT_EQ(page->deleteConfirmationMessage(),
              QStringLiteral("This permanently deletes audio recordings and transcripts from the last 60 minutes. It cannot be undone."));

    const QDateTime now = clock.clock->now();
    // The 60 minutes chosen above are 3600 s, so the statements from 30 and 3000 s ago go and the
    // one from 4000 s ago is the one left.
    for (int secondsAgo : {30, 3000, 4000}) {
        container->mainContext()->insert(
            Transcript::create(QStringLiteral("said"), now.addSecs(-secondsAgo), now.addSecs(-secondsAgo + 2), AudioSource::microphone));
    }
    ASSERT_TRUE(container->mainContext()->save().has_value());
    page->confirmDeletion();
    EXPECT_EQ(*container->mainContext()->fetchCount(FetchDescriptor<Transcript>()), 1);
    EXPECT_EQ(page->minutesToDelete(), 60) << "the choice is kept";
}

TEST_F(Dashboard, CapturesOfTheTodayPageAndTheStoredDataCards) {
    addMeeting(QStringLiteral("Design review"), localToday(9, 30), {QStringLiteral("Ana"), QStringLiteral("Ben")});
    addMeeting(QStringLiteral("Customer call"), localToday(13, 5), {QStringLiteral("Cleo")});
    sources.setRecording(true);
    sources.setAudioStorage(42, 187'654'321);
    pipeline.raiseAttention(QStringLiteral("Transcripts are failing to save. Restart Quorix; if this persists, check free "
                                           "disk space."),
                            false);
    auto today = view(PrivacyDashboardView::Mode::today);
    today->resize(820, 640);
    today->show();
    test::settle();
    EXPECT_EQ(meetingRows(*today).size(), 2u);
    for (auto* row : today->findChildren<QPushButton*>(QStringLiteral("meetingRow"))) EXPECT_TRUE(row->isVisible());
    EXPECT_FALSE(capture(*today, QStringLiteral("today")).isEmpty());

    QWidget settings;
    auto* column = new QVBoxLayout(&settings);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    // The layout makes the page a child of settings, which then deletes it, so the unique_ptr has
    // to give it up. Kept in the temporary pointer, the page would be gone at the end of this
    // line.
    column->addWidget(view(PrivacyDashboardView::Mode::privacyData).release());
    auto deletion = view(PrivacyDashboardView::Mode::deletion);
    privacy.deleteLastMinutes(5);  // a statement-free deletion still succeeds: no error line
    column->addWidget(deletion.release());
    column->addStretch(1);
    settings.resize(620, 480);
    settings.show();
    test::settle();
    EXPECT_FALSE(capture(settings, QStringLiteral("privacy_data")).isEmpty());
}

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    // Qt chooses its platform plugin when QApplication is constructed, so the variable has to be
    // set before. With it the widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
