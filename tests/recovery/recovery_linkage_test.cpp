// Linking recovered statements to meetings, and finishing those meetings, on a real store.
#include "meetings/meeting_detection_service.h"
#include "meetings/meeting_seams.h"
#include "model/meeting_summary.h"
#include "model/store_notifications.h"
#include "recovery/recovery_linkage_plan.h"
#include "recovery/recovery_linkage_utilities.h"
#include "recovery_fixture.h"

#include <qcoro/qcorotimer.h>

#include <chrono>


namespace quorix::test {
namespace {

// Seconds after the fixture's first segment; the fixture's clock reads 3,600 on this scale.
QDateTime at(double seconds) { return kSegmentStart.addMSecs(std::llround(seconds * 1000)); }

// Attribution that lets the test act while a meeting is being attributed.
class HookedAttribution final : public SpeakerAttribution {
public:
    // The id is recorded before the hook runs, so a meeting that the hook deletes still counts as
    // attributed.
    QCoro::Task<> attribute(std::shared_ptr<Meeting> meeting) override {
        attributed.append(meeting->id());
        if (during) during(meeting);
        co_return;
    }
    // Empty by default, in which case attribution only records the id.
    std::function<void(const std::shared_ptr<Meeting>&)> during;
    QList<QUuid> attributed;
};
// Hides the class of the same name in the fixture header, because the unnamed namespace is
// searched first. Unlike that one, it reports an error message along with the failed result.
class CountingSummarizer final : public MeetingSummarizer {
public:
    QCoro::Task<bool> summarize(std::shared_ptr<Meeting> meeting) override {
        summarized.append(meeting->id());
        co_return false;  // a failed summary still leaves the meeting "ready"
    }
    std::optional<QString> errorMessage() const override { return QStringLiteral("no key"); }
    QList<QUuid> summarized;
};

class RecoveryLinkage : public RecoveryFixture {
protected:
    // The base set-up has to come first: it creates the recovery service and resets the shared
    // bindings, which would wipe out the attribution and summarizer set here.
    void SetUp() override {
        RecoveryFixture::SetUp();
        AudioRecoveryEnvironment env = environment();
        // Looks into the set at each call, so a test can mark a meeting as running after the
        // service is configured.
        env.isPostMeetingTaskRunning = [this](QUuid id) { return running.contains(id); };
        recovery->configure(env);
        MeetingBindings::shared().attribution = attribution;
        MeetingBindings::shared().summarizer = summarizer;
    }

    // A recovered statement, entered in the journal as transcription does.
    std::shared_ptr<Transcript> recovered(const QString& text, double from, double to) {
        // addStatement saves the row before its id enters the journal, so the journal names a
        // statement that is already in the store.
        auto statement = addStatement(text, at(from), at(to));
        EXPECT_TRUE(recovery->transcriptIDStore().insert(statement->id()).has_value());
        return statement;
    }
    // Runs the linking to its end and returns the ids of the meetings it created. Called without
    // ids, as in these tests, it works on the statements in the journal.
    QSet<QUuid> link(QList<QUuid> ids = {}) { return QCoro::waitFor(recovery->linkRecoveredTranscripts(ids)); }
    // Looks the meeting up by id again instead of relying on the pointer the test holds.
    std::shared_ptr<Meeting> reread(const std::shared_ptr<Meeting>& meeting) {
        return container->mainContext()->model<Meeting>(meeting->id());
    }

    std::shared_ptr<HookedAttribution> attribution = std::make_shared<HookedAttribution>();
    std::shared_ptr<CountingSummarizer> summarizer = std::make_shared<CountingSummarizer>();
    // Ids of meetings whose own post-meeting task is said to be still at work; recovery must leave
    // these alone.
    QSet<QUuid> running;
};

TEST_F(RecoveryLinkage, NothingInTheJournalDoesNothing) {
    EXPECT_TRUE(link().isEmpty());
    EXPECT_TRUE(meetings().empty());
}

// The standup covers 0 to 600 and takes the three early statements. Of the rest, 2010 to 2500 is a
// pause of 490 s, within the gap, so those two share a session; 2510 to 4000 is 1,490 s and starts
// another.
TEST_F(RecoveryLinkage, AttachesToOverlappingMeetingsAndGroupsTheRestIntoRecoveredSessions) {
    auto standup = addMeeting("Standup", at(0), at(600));
    auto inStandup = recovered("in the standup", 100, 110);
    auto alreadyLinked = recovered("linked meanwhile", 120, 130);
    alreadyLinked->setMeeting(standup);
    auto edited = recovered("edited", 140, 150);
    edited->setSpeakerLabel("Alice");  // saved before the snapshot: the snapshot reads it as it is now
    ASSERT_TRUE(container->mainContext()->save().has_value());
    auto later1 = recovered("after the standup", 2000, 2010);
    auto later2 = recovered("still after", 2500, 2510);
    auto farLater = recovered("much later", 4000, 4010);
    const QUuid gone = QUuid::createUuid();  // a statement that no longer exists
    ASSERT_TRUE(recovery->transcriptIDStore().insert(gone).has_value());

    const QSet<QUuid> created = link();
    // Only new sessions are returned; the standup gained statements but existed before.
    ASSERT_EQ(created.size(), 2);
    EXPECT_EQ(inStandup->meeting(), standup);
    EXPECT_EQ(alreadyLinked->meeting(), standup);
    EXPECT_EQ(edited->meeting(), standup);
    ASSERT_NE(later1->meeting(), nullptr);
    EXPECT_EQ(later1->meeting(), later2->meeting());
    ASSERT_NE(farLater->meeting(), nullptr);
    EXPECT_NE(farLater->meeting(), later1->meeting());
    const auto session = later1->meeting();
    EXPECT_TRUE(created.contains(session->id()));
    EXPECT_EQ(session->title(), recoveredSessionTitle(at(2000)));
    EXPECT_EQ(session->startTime(), at(2000));
    // The session spans from the start of its first statement to the end of its last.
    EXPECT_EQ(session->endTime(), at(2510));
    // Linking leaves a new session unfinished; finishRecoveredMeetings is the step that takes it
    // to "ready".
    EXPECT_EQ(session->processingStatusRaw(), "processing");
    EXPECT_EQ(session->meetingTypeRaw(), "conversation");
    EXPECT_TRUE(recovery->transcriptIDStore().ids().isEmpty());  // linked or gone: forgotten
}

// The statements last one second with one-second pauses, so all 250 form a single group. Saved a
// hundred at a time they need three batches, and the later ones must reuse the meeting made by the
// first instead of creating their own.
TEST_F(RecoveryLinkage, LargeGroupsAreLinkedInBatchesToOneMeeting) {
    for (int i = 0; i < 250; ++i) recovered(QStringLiteral("statement %1").arg(i), i * 2, i * 2 + 1);
    const QSet<QUuid> created = link();
    ASSERT_EQ(created.size(), 1);
    for (const auto& statement : statements()) ASSERT_EQ(statement->meeting()->id(), *created.begin());
    EXPECT_EQ(meetings().size(), 1u);
}

TEST_F(RecoveryLinkage, ChangesAfterTheSnapshotAreRespected) {
    auto moved = addMeeting("Moved", at(0), at(1000));
    auto deleted = addMeeting("Deleted", at(5000), at(6000));
    auto outside = recovered("outside once moved", 500, 510);
    auto inside = recovered("still inside", 100, 110);
    auto inDeleted = recovered("in the deleted meeting", 5100, 5110);
    auto edited = recovered("edited later", 9000, 9010);
    auto untouched = recovered("untouched", 9020, 9030);
    const auto snapshot = makeLinkageSnapshot(container, QList<QUuid>(recovery->transcriptIDStore().ids().begin(),
                                                                      recovery->transcriptIDStore().ids().end()));
    ASSERT_TRUE(snapshot.has_value());

    // From here the store differs from the snapshot. Shortening the meeting to 400 leaves the
    // statement at 100 inside and the one at 500 outside; the deletion and the new label
    // invalidate two more planned links.
    moved->setEndTime(at(400));
    container->mainContext()->remove(deleted);
    edited->setSpeakerLabel("Alice");
    ASSERT_TRUE(container->mainContext()->save().has_value());

    const auto created = QCoro::waitFor(recovery->applyLinkage(*snapshot, container->mainContext()));
    ASSERT_TRUE(created.has_value()) << created.error().toStdString();
    EXPECT_EQ(inside->meeting(), moved);
    // A statement whose planned meeting no longer fits is left unlinked; it is not moved into a
    // new session.
    EXPECT_EQ(outside->meeting(), nullptr);
    EXPECT_EQ(inDeleted->meeting(), nullptr);
    EXPECT_EQ(edited->meeting(), nullptr);
    ASSERT_NE(untouched->meeting(), nullptr);
    // The edited and the untouched statement were ten seconds apart and planned as one group. The
    // new meeting is still created, with only the unchanged one in it.
    EXPECT_EQ(*created, QSet<QUuid>{untouched->meeting()->id()});

    // A hallucinated group with one statement changed is kept, and screened again next time.
    std::vector<std::shared_ptr<Transcript>> thanks;
    for (int i = 0; i < 6; ++i) thanks.push_back(recovered("Thank you.", 20'000 + i * 5, 20'000 + i * 5 + 2));
    const auto screened = makeLinkageSnapshot(container, {thanks[0]->id(), thanks[1]->id(), thanks[2]->id(),
                                                          thanks[3]->id(), thanks[4]->id(), thanks[5]->id()});
    ASSERT_TRUE(screened.has_value());
    // One changed text is enough to protect the whole group: none of the six is deleted, and the
    // first is not linked either.
    thanks[5]->setText("Thank you, everyone.");
    ASSERT_TRUE(container->mainContext()->save().has_value());
    ASSERT_TRUE(QCoro::waitFor(recovery->applyLinkage(*screened, container->mainContext())).has_value());
    for (const auto& statement : thanks) EXPECT_FALSE(statement->isDeleted());
    EXPECT_EQ(thanks[0]->meeting(), nullptr);
}

// Of the 150 statements the first 100 are saved as one batch and the remaining 50 fail.
TEST_F(RecoveryLinkage, AFailedSaveKeepsEarlierBatchesAndTheWholeJournal) {
    for (int i = 0; i < 150; ++i) recovered(QStringLiteral("statement %1").arg(i), i * 2, i * 2 + 1);
    const QSet<QUuid> journal = recovery->transcriptIDStore().ids();
    // Notices still pending would set off the single-shot hook below too early, and the first
    // batch would fail instead of the second.
    settle();  // the did-save notices of the statements above
    // The first batch saves; the save of the second one fails.
    QObject::connect(StoreNotifications::shared(), &StoreNotifications::didSave, cleanup.get(),
                     [this] { container->mainContext()->failNextSavesForTesting(1); }, Qt::SingleShotConnection);
    // The result is empty although the first batch did create a meeting, so callers cannot read it
    // as "nothing was linked".
    EXPECT_TRUE(link().isEmpty());
    // The journal keeps even the 100 linked ids. That costs nothing later, since a pass forgets
    // statements it finds already linked.
    EXPECT_EQ(recovery->transcriptIDStore().ids(), journal);
    // A new context reads what reached the store, without the unsaved changes of the main context.
    auto fresh = container->makeContext();
    ASSERT_TRUE(fresh.has_value());
    auto linked = (*fresh)->fetch(FetchDescriptor<Transcript>(!Transcript::Fields::meeting.isAbsent()));
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->size(), 100u);
}

// Six identical short phrases, five seconds apart, are removed as a group: no session is made for
// them and their ids leave the journal. The changed case is at the end of
// ChangesAfterTheSnapshotAreRespected.
TEST_F(RecoveryLinkage, HallucinatedGroupsAreDeletedOnlyWhenUnchanged) {
    std::vector<std::shared_ptr<Transcript>> thanks;
    for (int i = 0; i < 6; ++i) thanks.push_back(recovered("Thank you.", i * 5, i * 5 + 2));
    EXPECT_TRUE(link().isEmpty());
    EXPECT_TRUE(statements().empty());
    EXPECT_TRUE(meetings().empty());
    EXPECT_TRUE(recovery->transcriptIDStore().ids().isEmpty());
}

// Each meeting here stands for one reason to be finished or passed over: only those in
// "processing", without a summary and without a running task of their own, are attributed.
TEST_F(RecoveryLinkage, FinishingRecoveredMeetings) {
    auto recoveredSession = addMeeting("Recovered", at(0), at(10), "processing");
    auto deletedDuringAttribution = addMeeting("Gone", at(20), at(30), "processing");
    auto withSummary = addMeeting("Summarised", at(40), at(50), "processing");
    container->mainContext()->insert(MeetingSummary::create("done", {}, {}, "openai", "model", withSummary));
    auto live = addMeeting("Live post-meeting work", at(60), at(70), "processing");
    auto recording = addMeeting("Recording", at(80), std::nullopt, "recording");
    auto ready = addMeeting("Ready", at(90), at(95), "ready");
    ASSERT_TRUE(container->mainContext()->save().has_value());
    running.insert(live->id());
    // Deletes one meeting in the middle of its attribution, so the pass has to notice that it is
    // gone before asking for a summary.
    attribution->during = [this, deletedDuringAttribution](const std::shared_ptr<Meeting>& meeting) {
        if (meeting->id() != deletedDuringAttribution->id()) return;
        container->mainContext()->remove(meeting);
        ASSERT_TRUE(container->mainContext()->save().has_value());
    };

    // An empty set finishes nothing.
    QCoro::waitFor(recovery->finishRecoveredMeetings(QSet<QUuid>{}));
    EXPECT_TRUE(attribution->attributed.isEmpty());

    // No set at all means every unfinished meeting, unlike the empty set above.
    QCoro::waitFor(recovery->finishRecoveredMeetings(std::nullopt));
    // Compared as sets, since the order in which meetings are finished is not part of the check.
    EXPECT_EQ(QSet<QUuid>(attribution->attributed.begin(), attribution->attributed.end()),
              (QSet<QUuid>{recoveredSession->id(), deletedDuringAttribution->id()}));
    EXPECT_EQ(summarizer->summarized, QList<QUuid>{recoveredSession->id()});
    // The summarizer reported failure, and the meeting still becomes "ready".
    EXPECT_EQ(reread(recoveredSession)->processingStatusRaw(), "ready");
    // A meeting that already has a summary is passed over, its status included.
    EXPECT_EQ(reread(withSummary)->processingStatusRaw(), "processing");
    EXPECT_EQ(reread(live)->processingStatusRaw(), "processing");  // its own task finishes it
    EXPECT_EQ(reread(recording)->processingStatusRaw(), "recording");
    EXPECT_EQ(reread(ready)->processingStatusRaw(), "ready");
}

TEST_F(RecoveryLinkage, InterruptedMeetingsAreClosedAtTheirLastStatement) {
    // Left recording by a killed run and handed to recovery at start-up: "processing", no end.
    auto spoken = addMeeting("Planning", at(0), std::nullopt, "processing");
    addStatement("first", at(0), at(40), AudioSource::microphone, spoken);
    addStatement("last", at(300), at(330), AudioSource::systemAudio, spoken);
    // Added last but ending at 120, so the expected end of 330 can come only from comparing the
    // end times, not from the order of insertion.
    addStatement("inside", at(100), at(120), AudioSource::microphone, spoken);
    auto silent = addMeeting("Conversation", at(1000), std::nullopt, "processing");

    // Not while audio of their run is left for a later pass.
    QCoro::waitFor(recovery->finishRecoveredMeetings(std::nullopt));
    for (const auto& meeting : {spoken, silent}) {
        EXPECT_EQ(reread(meeting)->processingStatusRaw(), "processing");
        EXPECT_EQ(reread(meeting)->endTime(), std::nullopt);
    }

    // The second argument says that no audio of the interrupted run is left. Meetings without an
    // end are then closed and finished even though the set of ids is empty.
    QCoro::waitFor(recovery->finishRecoveredMeetings(QSet<QUuid>{}, true));
    EXPECT_EQ(reread(spoken)->endTime(), at(330));
    EXPECT_EQ(reread(spoken)->processingStatusRaw(), "ready");
    // Without statements there is no last end to take, so the meeting closes at its own start.
    EXPECT_EQ(reread(silent)->endTime(), at(1000));
    EXPECT_EQ(reread(silent)->processingStatusRaw(), "ready");
    // Nothing to attribute or summarise in a meeting without statements.
    EXPECT_EQ(attribution->attributed, QList<QUuid>{spoken->id()});
    EXPECT_EQ(summarizer->summarized, QList<QUuid>{spoken->id()});
}

// Attribution that holds a meeting's post-meeting task until the test releases it.
class HeldAttribution final : public SpeakerAttribution {
public:
    // Counts the entry before the first wait, so the test can tell that the task has arrived. Each
    // wait returns to the event loop, which lets the test go on while the task is held.
    QCoro::Task<> attribute(std::shared_ptr<Meeting>) override {
        ++entered;
        while (!released) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    int entered = 0;
    bool released = false;
};

// Two paths could finish the same meeting: its own post-meeting task and a recovery pass. The task
// is held in attribution while a pass runs, and only the task may go on to the summary.
TEST_F(RecoveryLinkage, AMeetingInItsPostMeetingTaskGetsOneSummary) {
    auto ended = addMeeting("Just ended", at(0), at(600), "processing");
    auto held = std::make_shared<HeldAttribution>();
    MeetingBindings::shared().modelContext = container->mainContext();
    MeetingBindings::shared().attribution = held;
    MeetingDetectionService* detection = MeetingDetectionService::shared();
    AudioRecoveryEnvironment env = environment();
    // Asks the detection service itself instead of the test's set, so the real link between the
    // two services is exercised.
    env.isPostMeetingTaskRunning = [detection](QUuid id) { return detection->isPostMeetingTaskRunning(id); };
    recovery->configure(env);

    detection->processEndedMeeting(ended->id());
    // The pass must not start before the task is inside attribution, or the overlap would not be
    // tested.
    ASSERT_TRUE(waitUntil([&] { return held->entered == 1; }));
    EXPECT_TRUE(detection->isPostMeetingTaskRunning(ended->id()));
    // A recovery pass ends meanwhile and finishes every unfinished meeting but this one.
    QCoro::waitFor(recovery->finishRecoveredMeetings(std::nullopt));
    // Still one entry, so the pass did not attribute the meeting a second time.
    EXPECT_EQ(held->entered, 1);
    EXPECT_TRUE(summarizer->summarized.isEmpty());

    // Lets the held task run on to its summary; the wait below keeps the checks from running
    // before it has ended.
    held->released = true;
    ASSERT_TRUE(waitUntil([&] { return !detection->isPostMeetingTaskRunning(ended->id()); }));
    EXPECT_EQ(summarizer->summarized, QList<QUuid>{ended->id()});
    EXPECT_EQ(reread(ended)->processingStatusRaw(), "ready");
}

}  // namespace
}  // namespace quorix::test
