/*
 * Drives meetings through what happens after they end: waiting for transcription, attribution,
 * titling, summary and the final "ready" status. The first fixture ends meetings in the running
 * service and checks the fakes, the log and the saved rows. The second puts unfinished meetings
 * into the store and calls closeOrphanedMeetings, as a start-up would. The processing runs on
 * after endMeeting or closeOrphanedMeetings has returned, so the tests wait for a log line or a
 * recorded call, then settle before they check exact counts.
 */
#include "meetings/meeting_detection_service.h"

#include "core/app_settings.h"
#include "intelligence/summarization_service.h"
#include "meeting_test_support.h"
#include "meetings/summarization_service_summarizer.h"
#include "model/meeting_summary.h"
#include "model/speaker.h"
#include "model/transcript.h"

namespace quorix {
namespace {

using test::at;

// One ended meeting goes through the post-meeting task with these conditions.
struct ProcessingCase {
    // The defaults describe the plain case: transcription idle, summary made, some statements
    // without a speaker. A row names just what differs from it, so changing a default changes
    // every row that leaves it out.
    std::string name;
    bool transcriptionBusy = false;     // busy for good: the wait ends at its 90-second bound
    bool deleteDuringWait = false;      // the user deletes the meeting while the task waits
    bool summarySucceeds = true;
    bool everyStatementHasSpeaker = false;
    bool anotherMeetingRecording = false;
    // Expectations.
    bool attributed = true;
    bool summarized = true;
    bool confirmationShown = true;
    bool unidentifiedLogged = true;
    // No value means that the meeting's row must be gone from the store.
    std::optional<QString> finalStatus = QString("ready");
};

std::vector<ProcessingCase> processingCases() {
    return {
        {.name = "idle transcription, unidentified statements, summary made"},
        {.name = "transcription busy beyond 90 s", .transcriptionBusy = true},
        {.name = "deleted during the idle wait",
         .deleteDuringWait = true,
         .attributed = false,
         .summarized = false,
         .confirmationShown = false,
         .unidentifiedLogged = false,
         .finalStatus = std::nullopt},
        {.name = "summary fails", .summarySucceeds = false},
        {.name = "every statement has a speaker",
         .everyStatementHasSpeaker = true,
         .confirmationShown = false,
         .unidentifiedLogged = false},
        {.name = "another meeting is recording", .anotherMeetingRecording = true, .confirmationShown = false},
    };
}

class PostMeetingProcessing : public test::MeetingStoreTest {
protected:
    std::shared_ptr<test::FakeTranscription> transcription = std::make_shared<test::FakeTranscription>();
    std::shared_ptr<test::FakeAttribution> attribution = std::make_shared<test::FakeAttribution>();
    std::shared_ptr<test::FakeSummarizer> summarizer = std::make_shared<test::FakeSummarizer>();
    std::shared_ptr<test::FakeConfirmation> confirmation = std::make_shared<test::FakeConfirmation>();

    // The bindings hold the fakes that were current at the call, so this must run again after a
    // test replaces any of them.
    void bindAll() {
        auto& bindings = MeetingBindings::shared();
        bindings.transcription = transcription;
        bindings.attribution = attribution;
        bindings.summarizer = summarizer;
        bindings.speakerConfirmation = confirmation;
    }
};

TEST_F(PostMeetingProcessing, EndedMeetingsAreProcessedAsTheCaseRequires) {
    for (const ProcessingCase& c : processingCases()) {
        SCOPED_TRACE(c.name);
        // New fakes for each row start with empty records and no callbacks, which lets the checks
        // below expect exact counts of 0 or 1.
        transcription = std::make_shared<test::FakeTranscription>();
        attribution = std::make_shared<test::FakeAttribution>();
        summarizer = std::make_shared<test::FakeSummarizer>();
        confirmation = std::make_shared<test::FakeConfirmation>();
        bindAll();
        summarizer->succeed = c.summarySucceeds;
        // A busy row moves the clock forward, so each row sets it back to the start.
        clock->set(at(0));

        MeetingDetectionService service;
        service.startManualMeeting();
        const auto meeting = service.currentMeeting();
        const QUuid id = meeting->id();
        auto alice = Speaker::create("Alice", false);
        context->insert(alice);
        for (int i = 0; i < 3; ++i) {
            auto t = Transcript::create(QString("line %1").arg(i), at(i * 10), at(i * 10 + 5), AudioSource::microphone);
            context->insert(t);
            t->setMeeting(meeting);
            // Unless the row gives every statement a speaker, only the first of three gets one.
            // That leaves the two unidentified statements the log is expected to report.
            if (c.everyStatementHasSpeaker || i == 0) {
                t->setSpeaker(alice);
                t->setSpeakerLabel("Alice");
            }
        }
        save();

        const QDateTime endedAt = at(120);
        transcription->check = [&, busy = c.transcriptionBusy, remove = c.deleteDuringWait]() {
            // The meeting vanishes in the first check, and the answer "not idle" sends the task
            // back to waiting. The second check reports idle, so the task goes on with a meeting
            // that no longer exists.
            if (remove && transcription->checks == 1) {
                context->remove(context->model<Meeting>(id));
                EXPECT_TRUE(context->save().has_value());
                return false;
            }
            if (busy) {
                // Only these checks move the clock: after three of them 93 s have passed since
                // endedAt, beyond the 90-second bound, without any real waiting of that length.
                clock->advance(31);  // each check finds it still busy, 31 s later
                return false;
            }
            return true;
        };

        test::MeetingLog log;
        clock->set(endedAt);
        service.endMeeting();
        // Started after the first meeting has ended but before its processing is awaited, so the
        // second one is recording when the question of showing the confirmation comes up.
        if (c.anotherMeetingRecording) service.startManualMeeting();
        const bool finished = test::waitUntil([&] {
            // The deleted meeting is not awaited through a completion line; its second idle check
            // is the sign that the task has resumed after the deletion.
            return log.contains("Processing complete") || (c.deleteDuringWait && transcription->checks >= 2);
        });
        ASSERT_TRUE(finished);
        test::settle();

        EXPECT_EQ(attribution->attributed.size(), c.attributed ? 1u : 0u);
        // The time of attribution shows how long the task waited: at least 90 s when busy. When
        // idle nothing moves the clock, so it must equal endedAt exactly.
        if (c.attributed && c.transcriptionBusy) {
            EXPECT_GE(endedAt.secsTo(attribution->attributedAt.front()), 90);
        }
        if (c.attributed && !c.transcriptionBusy) {
            EXPECT_EQ(attribution->attributedAt.front(), endedAt);
        }
        EXPECT_EQ(summarizer->summarized.size(), c.summarized ? 1u : 0u);
        EXPECT_EQ(confirmation->shown.size(), c.confirmationShown ? 1u : 0u);
        EXPECT_EQ(log.contains("unidentified transcripts — showing speaker confirmation"), c.unidentifiedLogged);
        if (c.unidentifiedLogged) {
            EXPECT_TRUE(log.contains("2 unidentified transcripts"));
        }
        if (c.summarized) {
            EXPECT_EQ(log.contains("Processing complete — summary generated"), c.summarySucceeds);
            // The text after the colon is the beginning of the message the fake summarizer leaves
            // in errorMessage(), so this also proves that the reason reaches the log.
            EXPECT_EQ(log.contains("Processing complete — summary failed: No API key configured"), !c.summarySucceeds);
            // The title is given before the summary is asked for.
            EXPECT_EQ(summarizer->titlesSeen.front(), "Alice Conversation");
        }

        // Read from the store, not from the meeting object in memory, so a status or title that
        // was set but not saved would fail here.
        const auto rows = saved<Meeting>(FetchDescriptor<Meeting>(Meeting::Fields::id == id));
        if (c.finalStatus) {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows.front()->processingStatusRaw(), *c.finalStatus);
            EXPECT_EQ(rows.front()->title(), "Alice Conversation");
        } else {
            EXPECT_TRUE(rows.empty());
        }
        if (service.isInMeeting()) {
            // Let the second meeting's own processing finish before the next case.
            service.endMeeting();
            EXPECT_TRUE(test::waitUntil([&] {
                // The log still holds the first meeting's completion line, so the second meeting
                // is done only when there are two.
                return std::ranges::count_if(log.lines(), [](const QString& l) {
                           return l.contains("Processing complete");
                       }) >= 2;
            }));
        }
        test::settle();
    }
}

TEST_F(PostMeetingProcessing, WithNothingBoundTheMeetingStillBecomesReady) {
    MeetingDetectionService service;
    service.startManualMeeting();
    const QUuid id = service.currentMeeting()->id();
    clock->set(at(30));
    service.endMeeting();
    // The event loop has not been run since endMeeting, so "processing" must have been saved
    // before that call returned. A crash right after it would then leave a row that the next start
    // can recognise.
    EXPECT_EQ(saved<Meeting>().front()->processingStatusRaw(), "processing");
    ASSERT_TRUE(test::waitUntil([&] { return saved<Meeting>().front()->processingStatusRaw() == "ready"; }));
    EXPECT_EQ(saved<Meeting>().front()->id(), id);
}

// Bound to the application's summarization service: without a key the summary fails, the
// meeting still becomes ready and the log carries the service's own message.
TEST_F(PostMeetingProcessing, TheRealSummarizationServiceIsCalledThroughItsBinding) {
    // Settings go to a file in the temporary folder, so the test neither reads nor changes those
    // of the user running it.
    AppSettings::useStoreFile(QDir(folder.path()).filePath("settings.conf"));
    IntelligenceEnvironment environment;
    environment.mainContext = [this] { return context; };
    // An empty result stands for a missing key, which makes the summary fail with the service's
    // own message.
    environment.keychain = [](const QString&) { return std::optional<QByteArray>(); };
    SummarizationService::install(environment);
    MeetingBindings::shared().summarizer = std::make_shared<SummarizationServiceSummarizer>();

    MeetingDetectionService service;
    service.startManualMeeting();
    const QUuid id = service.currentMeeting()->id();
    auto t = Transcript::create("hello there", at(0), at(4), AudioSource::microphone);
    context->insert(t);
    t->setMeeting(service.currentMeeting());
    test::MeetingLog log;
    clock->set(at(30));
    service.endMeeting();
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("Processing complete"); }));
    EXPECT_TRUE(log.contains("Processing complete — summary failed: No API key configured"));
    EXPECT_EQ(saved<Meeting>(FetchDescriptor<Meeting>(Meeting::Fields::id == id)).front()->processingStatusRaw(), "ready");
    // The environment's lambda captures this fixture, so it is replaced before the fixture is
    // destroyed.
    SummarizationService::install(IntelligenceEnvironment{});
}

// A store file written by an earlier run that quit during meetings and during processing.
class OrphanedMeetings : public PostMeetingProcessing {};

TEST_F(OrphanedMeetings, AreClosedAtStartUpAndProcessedInTurn) {
    // The earlier run.
    auto add = [&](const QString& title, double start, const QString& status) {
        auto m = Meeting::create(title, at(start), MeetingType::conversation);
        m->setProcessingStatusRaw(status);
        context->insert(m);
        return m;
    };
    auto statement = [&](const std::shared_ptr<Meeting>& m, double start, double end, const QString& label) {
        auto t = Transcript::create("words", at(start), at(end), AudioSource::microphone);
        context->insert(t);
        t->setSpeakerLabel(label);
        t->setMeeting(m);
        return t;
    };
    // Together the five cover the ways to find an end: the start when nothing was said (0), the
    // latest statement end, and an end time already stored. The second meeting's latest end is 400
    // although the statement added last ends at 180; the fourth keeps 1200 although its speech
    // stops at 1100.
    auto empty = add("Conversation", 0, "recording");
    auto spoken = add("Conversation", 100, "recording");
    statement(spoken, 100, 140, "Bob");
    statement(spoken, 150, 400, "Bob");
    statement(spoken, 120, 180, "Speaker 1");
    auto summarised = add("Weekly", 500, "recording");
    statement(summarised, 500, 520, "Ann");
    context->insert(MeetingSummary::create("done", {}, {}, "claude", "m", summarised));
    auto interrupted = add("Conversation", 1000, "processing");
    interrupted->setEndTime(at(1200));
    statement(interrupted, 1000, 1100, "Cy");
    auto finished = add("Conversation", 2000, "ready");
    finished->setEndTime(at(2100));
    statement(finished, 2000, 2050, "Di");
    save();
    // Ids are copied out because the checks after reopening look the meetings up in the new
    // container.
    const QList<QUuid> ids = {empty->id(), spoken->id(), summarised->id(), interrupted->id(), finished->id()};
    // Dropping readers, context and container before openStore makes the second half work from
    // what was saved to the file.
    readers.clear();
    context.reset();
    container.reset();

    // This run.
    openStore();
    bindAll();
    // SetUp bound the first context; without this line the service would go on using that one.
    MeetingBindings::shared().modelContext = context;
    transcription->check = [] { return false; };  // start-up does not wait for transcription
    MeetingDetectionService service;
    service.closeOrphanedMeetings();
    // Two summaries are expected. Settling afterwards gives an unwanted third one the chance to
    // show up in the checks.
    ASSERT_TRUE(test::waitUntil([&] { return summarizer->summarized.size() >= 2; }));
    test::settle();

    auto byID = [&](const QUuid& id) { return saved<Meeting>(FetchDescriptor<Meeting>(Meeting::Fields::id == id)).front(); };
    EXPECT_EQ(byID(ids[0])->endTime(), at(0));
    EXPECT_EQ(byID(ids[1])->endTime(), at(400));
    EXPECT_EQ(byID(ids[2])->endTime(), at(520));
    EXPECT_EQ(byID(ids[3])->endTime(), at(1200));
    EXPECT_EQ(byID(ids[4])->endTime(), at(2100));
    for (const QUuid& id : ids) EXPECT_EQ(byID(id)->processingStatusRaw(), "ready");

    // Only those with statements and no summary are attributed, titled and summarised.
    const std::set<QUuid> expected = {ids[1], ids[3]};
    EXPECT_EQ(std::set<QUuid>(attribution->attributed.begin(), attribution->attributed.end()), expected);
    EXPECT_EQ(std::set<QUuid>(summarizer->summarized.begin(), summarizer->summarized.end()), expected);
    EXPECT_EQ(transcription->checks, 0);
    // No statement here has a Speaker set, yet processing at start-up must not bring up the
    // confirmation.
    EXPECT_TRUE(confirmation->shown.empty());
    EXPECT_EQ(byID(ids[1])->title(), "Bob Conversation");
    EXPECT_EQ(byID(ids[3])->title(), "Cy Conversation");
    EXPECT_EQ(byID(ids[0])->title(), "Conversation");
}

// With the recovery binding on, a meeting is left alone when it has neither an end time nor a
// summary. One with a summary is closed at its last statement, and one with an end time is
// processed as usual.
TEST_F(OrphanedMeetings, WithAudioRecoveryTheInterruptedOnesAreLeftToIt) {
    // Recovery transcribes what the earlier run never did into them, then closes and finishes them.
    auto add = [&](double start, const QString& status, std::optional<double> end, bool spoken) {
        auto m = Meeting::create("Conversation", at(start), MeetingType::conversation);
        m->setProcessingStatusRaw(status);
        m->setEndTime(end ? std::optional<QDateTime>(at(*end)) : std::nullopt);
        context->insert(m);
        // The single statement lasts 20 s, so the summarised meeting that starts at 200 must end
        // at 220.
        if (spoken) {
            auto t = Transcript::create("words", at(start), at(start + 20), AudioSource::microphone);
            context->insert(t);
            t->setSpeakerLabel("Bob");
            t->setMeeting(m);
        }
        return m;
    };
    auto spoken = add(0, "recording", std::nullopt, true);
    auto silent = add(100, "recording", std::nullopt, false);  // its speech may all be on disk only
    auto summarised = add(200, "recording", std::nullopt, true);
    context->insert(MeetingSummary::create("done", {}, {}, "claude", "m", summarised));
    auto handedOverBefore = add(300, "processing", std::nullopt, true);  // a launch before this one
    auto ended = add(400, "processing", 500.0, true);                     // its processing was cut
    save();
    bindAll();
    MeetingBindings::shared().recoveryFinishesInterruptedMeetings = true;
    test::MeetingLog log;
    MeetingDetectionService service;
    service.closeOrphanedMeetings();
    // One summary is enough to go on; the settling and the comparison of whole vectors below then
    // catch a meeting processed twice or one that should have been left alone.
    ASSERT_TRUE(test::waitUntil([&] { return summarizer->summarized.size() >= 1; }));
    test::settle();

    auto byID = [&](const QUuid& id) { return saved<Meeting>(FetchDescriptor<Meeting>(Meeting::Fields::id == id)).front(); };
    for (const auto& m : {spoken, silent, handedOverBefore}) {
        EXPECT_EQ(byID(m->id())->processingStatusRaw(), "processing");
        EXPECT_EQ(byID(m->id())->endTime(), std::nullopt) << "recovery decides where it ends";
    }
    EXPECT_EQ(byID(summarised->id())->processingStatusRaw(), "ready");
    EXPECT_EQ(byID(summarised->id())->endTime(), at(220));
    EXPECT_EQ(byID(ended->id())->processingStatusRaw(), "ready");
    EXPECT_EQ(byID(ended->id())->endTime(), at(500));
    // Only the meeting recovery does not wait for is processed now: nothing is summarised twice.
    EXPECT_EQ(attribution->attributed, std::vector<QUuid>{ended->id()});
    EXPECT_EQ(summarizer->summarized, std::vector<QUuid>{ended->id()});
    EXPECT_TRUE(log.contains("Interrupted meeting left to audio recovery: "));
}

TEST_F(OrphanedMeetings, TheMeetingThisRunRecordsIsNoOrphan) {
    // The start chain runs again while a meeting records (a sign-in completed meanwhile).
    bindAll();
    // Both ways of closing orphans are tried, since each must pass over the service's current
    // meeting: it has no end time and status "recording", just like an orphan.
    for (const bool recoveryRuns : {false, true}) {
        MeetingBindings::shared().recoveryFinishesInterruptedMeetings = recoveryRuns;
        MeetingDetectionService service;
        service.startManualMeeting();
        ASSERT_NE(service.currentMeeting(), nullptr);
        service.closeOrphanedMeetings();
        test::settle();
        const auto meeting =
            saved<Meeting>(FetchDescriptor<Meeting>(Meeting::Fields::id == service.currentMeeting()->id())).front();
        EXPECT_EQ(meeting->processingStatusRaw(), "recording") << recoveryRuns;
        EXPECT_EQ(meeting->endTime(), std::nullopt) << recoveryRuns;
        service.endMeeting();
        test::settle();
    }
}

TEST_F(OrphanedMeetings, AMeetingGoneBeforeItsTurnIsSkipped) {
    auto first = Meeting::create("Conversation", at(0), MeetingType::conversation);
    auto second = Meeting::create("Conversation", at(100), MeetingType::conversation);
    for (const auto& m : {first, second}) {
        context->insert(m);
        auto t = Transcript::create("hi", at(0), at(5), AudioSource::microphone);
        context->insert(t);
        t->setMeeting(m);
    }
    save();
    bindAll();
    // Whichever comes first deletes the other during its attribution.
    attribution->onAttribute = [&](Meeting& m) {
        const QUuid other = m.id() == first->id() ? second->id() : first->id();
        if (auto gone = context->model<Meeting>(other)) {
            context->remove(gone);
            EXPECT_TRUE(context->save().has_value());
        }
    };
    MeetingDetectionService service;
    service.closeOrphanedMeetings();
    ASSERT_TRUE(test::waitUntil([&] { return summarizer->summarized.size() >= 1; }));
    test::settle();
    // Exactly one attribution and one summary mean that the deleted meeting's turn passed without
    // either.
    EXPECT_EQ(attribution->attributed.size(), 1u);
    EXPECT_EQ(summarizer->summarized.size(), 1u);
}

TEST_F(OrphanedMeetings, AFailedSaveIsLoggedAndTheTaskStillRuns) {
    auto m = Meeting::create("Conversation", at(0), MeetingType::conversation);
    context->insert(m);
    auto t = Transcript::create("hi", at(0), at(5), AudioSource::microphone);
    context->insert(t);
    t->setMeeting(m);
    save();
    bindAll();
    test::MeetingLog log;
    // Set after the test's own save, so the failure hits the save inside closeOrphanedMeetings. It
    // covers one save only: the fake summarizer saves the same context later and expects that to
    // succeed.
    context->failNextSavesForTesting(1, "disk full");
    MeetingDetectionService service;
    service.closeOrphanedMeetings();
    // Checked without waiting, so the save must be tried and its failure logged before
    // closeOrphanedMeetings returns.
    EXPECT_TRUE(log.contains("Save failed in closeOrphanedMeetings: "));
    ASSERT_TRUE(test::waitUntil([&] { return summarizer->summarized.size() == 1; }));
}

}  // namespace
}  // namespace quorix
