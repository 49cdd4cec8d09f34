/*
 * Checks how links between model objects behave when either end is changed, deleted, saved or read
 * back. The fixture saves one connected graph; a test then alters it through the context that
 * holds it or through a second one, and looks at the result in memory, through a fresh context
 * that has to read the store, or both. Objects are compared by pointer inside one context and by
 * id across contexts. The last tests rename tables in the store file with plain SQL, so that a
 * read that still succeeds, or fails, shows whether the database was asked.
 */
#include "model/action_item.h"
#include "model/contradiction.h"
#include "model/digest.h"
#include "model/external_link.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "store_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace quorix {
namespace {

using test::at;

// A meeting with two statements by one speaker, a summary with one item assigned to the
// speaker, a contradiction, a link and a digest naming the meeting; all saved.
class RelationshipsTest : public test::StoreTest {
protected:
    // The base SetUp has to run first, because the inserts below already use the context it
    // provides.
    void SetUp() override {
        test::StoreTest::SetUp();
        meeting = Meeting::create("Planning", at(0), MeetingType::virtualMeeting);
        context->insert(meeting);
        speaker = Speaker::create("Ada", false);
        context->insert(speaker);
        for (int i = 0; i < 2; ++i) {
            auto t = Transcript::create(QStringLiteral("line %1").arg(i), at(i), at(i + 1), AudioSource::microphone);
            t->setMeeting(meeting);
            t->setSpeaker(speaker);
            t->setSpeakerLabel("Ada");
            context->insert(t);
            transcripts.push_back(t);
        }
        summary = MeetingSummary::create("text", {}, {}, "claude", "model", meeting);
        context->insert(summary);
        meeting->setSummary(summary);
        item = ActionItem::create("Send notes", std::nullopt, nullptr, nullptr);
        context->insert(item);
        // The item is created without links and linked only after its insert, so the setters run
        // on an object that is already in the context.
        item->setAssignedTo(speaker);
        item->setSummary(summary);
        contradiction = Contradiction::create("Action item: x", "Linear A-1 is marked as Done",
                                              IntegrationPlatform::linear, std::nullopt);
        context->insert(contradiction);
        contradiction->setSpokenMeeting(meeting);
        // The link gets the meeting's id as a plain value, not the object, so no relationship ties
        // the two together. The digest below does the same.
        link = ExternalLink::create("meeting", meeting->id(), IntegrationPlatform::slack, "#general", std::nullopt, "general");
        context->insert(link);
        digest = Digest::create(at(0), at(60 * 24), DigestKind::day, "day", {}, {}, {}, "people", 1, "claude",
                                "model", {meeting->id()});
        context->insert(digest);
        // Without this save the tests that read through a fresh context would find no rows.
        save(context);
    }

    // These are the instances living in the fixture's context. Another context hands out its own
    // objects for the same rows, so compare with them there by id, not by pointer.
    std::shared_ptr<Meeting> meeting;
    std::shared_ptr<Speaker> speaker;
    std::vector<std::shared_ptr<Transcript>> transcripts;
    std::shared_ptr<MeetingSummary> summary;
    std::shared_ptr<ActionItem> item;
    std::shared_ptr<Contradiction> contradiction;
    std::shared_ptr<ExternalLink> link;
    std::shared_ptr<Digest> digest;
};

// Compares two lists regardless of order. The parameters are copies, so sorting them by address
// leaves the caller's lists alone. Equality means the very same instances, with duplicates
// counted, so both lists must come from one context.
template <class T>
bool sameMembers(std::vector<std::shared_ptr<T>> a, std::vector<std::shared_ptr<T>> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// Reads the saved graph from the other end of each link: the fixture set the meeting on the
// statements, and here the meeting lists them. Comparing with m by pointer also requires that one
// context returns a single instance per row.
TEST_F(RelationshipsTest, BothSidesAgreeAfterSaveInAnotherContext) {
    auto other = freshContext();
    auto m = other->model<Meeting>(meeting->id());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->transcripts().size(), 2u);
    ASSERT_TRUE(m->summary());
    EXPECT_EQ(m->summary()->id(), summary->id());
    EXPECT_EQ(m->summary()->meeting(), m);
    ASSERT_EQ(m->summary()->actionItems().size(), 1u);
    EXPECT_EQ(m->summary()->actionItems().front()->assignedTo()->id(), speaker->id());
    EXPECT_EQ(other->model<Speaker>(speaker->id())->transcripts().size(), 2u);
    EXPECT_EQ(other->model<Contradiction>(contradiction->id())->spokenMeeting(), m);
}

TEST_F(RelationshipsTest, DeletingAMeetingNullifiesItsStatementsSummaryAndContradictions) {
    // Only the meeting is removed. The statements, summary and contradiction are never touched by
    // the test, so their references can only be cleared by the removal itself.
    context->remove(meeting);
    // In memory at once, before the save.
    EXPECT_EQ(transcripts[0]->meeting(), nullptr);
    EXPECT_EQ(summary->meeting(), nullptr);
    EXPECT_EQ(contradiction->spokenMeeting(), nullptr);
    save(context);

    auto other = freshContext();
    // Counts rows whose meeting reference is empty: both fixture statements, so 2. A cascade would
    // give 0, and a reference left in place would lower the count as well.
    EXPECT_EQ(other->fetchCount<Transcript>(FetchDescriptor<Transcript>(Transcript::Fields::meeting.isAbsent())).value(), 2);
    EXPECT_EQ(other->model<MeetingSummary>(summary->id())->meeting(), nullptr);
    auto kept = other->model<Contradiction>(contradiction->id());
    ASSERT_TRUE(kept) << "the store never cascades";
    EXPECT_EQ(kept->spokenMeeting(), nullptr);
    // Links and digests name the meeting by id only and stay as they were.
    EXPECT_EQ(other->model<ExternalLink>(link->id())->sourceID(), meeting->id());
    EXPECT_EQ(other->model<Digest>(digest->id())->inputMeetingIDs(), QList<QUuid>{meeting->id()});
}

// The summary sits between two links, one to its meeting and one from its item. Both must end up
// empty, while the item and the meeting themselves remain.
TEST_F(RelationshipsTest, DeletingASummaryLeavesItsItemsWithoutSummary) {
    context->remove(summary);
    save(context);
    auto other = freshContext();
    auto kept = other->model<ActionItem>(item->id());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->summary(), nullptr);
    EXPECT_EQ(other->model<Meeting>(meeting->id())->summary(), nullptr);
}

// The label is text of the statement's own, set separately from the speaker reference, so it still
// says "Ada" when the reference is gone.
TEST_F(RelationshipsTest, DeletingASpeakerKeepsLabelsAndClearsReferences) {
    context->remove(speaker);
    save(context);
    auto other = freshContext();
    for (const auto& t : transcripts) {
        auto kept = other->model<Transcript>(t->id());
        EXPECT_EQ(kept->speaker(), nullptr);
        EXPECT_EQ(kept->speakerLabel(), "Ada");
    }
    EXPECT_EQ(other->model<ActionItem>(item->id())->assignedTo(), nullptr);
}

// The fixture's context still holds its own objects for these rows, so the check goes through a
// third context that has loaded nothing yet.
TEST_F(RelationshipsTest, DeletionThroughAnotherContextIsSeenOnRefetch) {
    auto other = freshContext();
    other->remove(other->model<Meeting>(meeting->id()));
    save(other);
    // Objects not loaded in the other context read the nullified rows.
    auto third = freshContext();
    EXPECT_EQ(third->model<Transcript>(transcripts[1]->id())->meeting(), nullptr);
}

// Covers a statement loaded between the remove and the save. Its row still carries the meeting's
// id at that moment, yet the object must already show no meeting, or its next write would put the
// id back.
TEST_F(RelationshipsTest, ObjectsFirstReadWhileADeletionIsPendingDoNotRestoreTheReference) {
    auto other = freshContext();
    other->remove(other->model<Meeting>(meeting->id()));
    // Read by id after the remove: the row still names the meeting until the save.
    auto statement = other->model<Transcript>(transcripts[0]->id());
    ASSERT_TRUE(statement);
    EXPECT_EQ(statement->meeting(), nullptr);
    save(other);
    // An edit after the deletion is saved forces the statement to be written again, which is when
    // a remembered meeting id would return to the row.
    statement->setText("edited later");
    save(other);

    auto third = freshContext();
    EXPECT_EQ(third->model<Transcript>(transcripts[0]->id())->text(), "edited later");
    // Matching on the id tests the stored reference itself; it would find a leftover id even
    // though no such meeting exists any more.
    EXPECT_EQ(third->fetchCount(FetchDescriptor<Transcript>(Transcript::Fields::meeting.id() == meeting->id())).value(), 0)
        << "a later edit wrote the deleted meeting's id back";
}

TEST_F(RelationshipsTest, ToManySideReflectsUnsavedChangesAndAssignmentReplacesMembership) {
    auto extra = Transcript::create("late", at(9), at(10), AudioSource::systemAudio);
    context->insert(extra);
    extra->setMeeting(meeting);
    EXPECT_TRUE(sameMembers(meeting->transcripts(), {transcripts[0], transcripts[1], extra}));

    // Assignment replaces the whole membership rather than adding to it: from {0, 1, extra} to
    // {extra, 0}, so statement 1 loses its meeting while the other two keep theirs.
    meeting->setTranscripts({extra, transcripts[0]});
    EXPECT_EQ(transcripts[1]->meeting(), nullptr);
    EXPECT_TRUE(sameMembers(meeting->transcripts(), {transcripts[0], extra}));

    // An empty list releases every member, here the one item assigned in the fixture.
    speaker->setActionItems({});
    EXPECT_EQ(item->assignedTo(), nullptr);
    save(context);
    auto other = freshContext();
    EXPECT_EQ(other->model<Meeting>(meeting->id())->transcripts().size(), 2u);
}

// The one-to-one link is moved from the meeting's side, cleared, and then claimed from the
// summary's side. After each step the summary that lost its place must no longer name the meeting.
TEST_F(RelationshipsTest, AMeetingHasOneSummary) {
    auto replacement = MeetingSummary::create("again", {"d"}, {}, "openai", "m2", nullptr);
    context->insert(replacement);
    meeting->setSummary(replacement);
    EXPECT_EQ(meeting->summary(), replacement);
    EXPECT_EQ(summary->meeting(), nullptr);
    meeting->setSummary(nullptr);
    EXPECT_EQ(replacement->meeting(), nullptr);
    EXPECT_EQ(meeting->summary(), nullptr);

    // Created for a meeting that already has a summary: the earlier one lets go.
    meeting->setSummary(summary);
    // Here the new summary names the meeting itself and the meeting's setter is not called. Once
    // it is inserted, the earlier summary has to give way just as with setSummary.
    auto created = MeetingSummary::create("third", {}, {}, "claude", "model", meeting);
    context->insert(created);
    EXPECT_EQ(summary->meeting(), nullptr);
    EXPECT_EQ(meeting->summary(), created);
    save(context);
    // Three summaries are stored by now, but only the third may still name this meeting, hence 1.
    EXPECT_EQ(freshContext()->fetchCount(FetchDescriptor<MeetingSummary>(MeetingSummary::Fields::meeting.id() == meeting->id())).value(), 1);
}

// Builds a whole graph outside any context and inserts only its root. The statement and recap hang
// on the meeting, the task on the recap, and Grace is reachable only through the statement and the
// task.
TEST_F(RelationshipsTest, MembersInNoContextGivenToAnOwnerAreInsertedWithIt) {
    auto retro = Meeting::create("Retro", at(300), MeetingType::conversation);
    auto said = Transcript::create("we shipped", at(300), at(301), AudioSource::microphone);
    auto moved = Transcript::create("moved away", at(302), at(303), AudioSource::microphone);
    retro->setTranscripts({said, moved});
    // Leaving the meeting before the insert must also take the statement off the list of members
    // to bring in; otherwise it would be stored without belonging anywhere.
    moved->setMeeting(nullptr);  // no longer a member: stays out
    auto recap = MeetingSummary::create("recap", {}, {}, "claude", "model", nullptr);
    retro->setSummary(recap);
    auto task = ActionItem::create("Write it up", std::nullopt, nullptr, nullptr);
    recap->setActionItems({task});
    auto grace = Speaker::create("Grace", false);
    grace->setTranscripts({said});
    grace->setActionItems({task});

    context->insert(retro);
    // The shared base type lets one loop check four different models, and the entity name in the
    // message tells which of them was left out.
    for (const std::shared_ptr<PersistentModel>& object : std::vector<std::shared_ptr<PersistentModel>>{said, recap, task, grace}) {
        EXPECT_EQ(object->modelContext(), context) << object->entityInfo().name;
    }
    EXPECT_EQ(moved->modelContext(), nullptr);
    save(context);

    auto other = freshContext();
    auto kept = other->model<Meeting>(retro->id());
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->transcripts().size(), 1u);
    EXPECT_EQ(kept->transcripts().front()->speaker()->name(), "Grace");
    ASSERT_TRUE(kept->summary());
    ASSERT_EQ(kept->summary()->actionItems().size(), 1u);
    EXPECT_EQ(kept->summary()->actionItems().front()->assignedTo()->name(), "Grace");
    EXPECT_EQ(other->model<Transcript>(moved->id()), nullptr);

    // Given to an owner that is already in the context, they join it at once.
    auto late = Transcript::create("one more thing", at(304), at(305), AudioSource::microphone);
    // The two earlier statements are listed again because assignment replaces the membership;
    // leaving them out would detach them and the count at the end would be 1 instead of 3.
    meeting->setTranscripts({transcripts[0], transcripts[1], late});
    auto followUp = ActionItem::create("Follow up", std::nullopt, nullptr, nullptr);
    speaker->setActionItems({item, followUp});
    EXPECT_EQ(late->modelContext(), context);
    EXPECT_EQ(followUp->modelContext(), context);
    save(context);
    EXPECT_EQ(freshContext()->model<Meeting>(meeting->id())->transcripts().size(), 3u);
}

// The same rule along the to-one direction: inserting the item brings in the speaker it refers to,
// while the summary it names is already in the context and is simply linked.
TEST_F(RelationshipsTest, RelatedObjectsInNoContextAreInsertedAlong) {
    auto newSpeaker = Speaker::create("Grace", false);
    auto newItem = ActionItem::create("Call back", at(5), newSpeaker, summary);
    EXPECT_EQ(newItem->assignedTo(), newSpeaker);
    context->insert(newItem);
    EXPECT_EQ(newSpeaker->modelContext(), context);
    save(context);
    auto other = freshContext();
    auto kept = other->model<ActionItem>(newItem->id());
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->assignedTo());
    EXPECT_EQ(kept->assignedTo()->name(), "Grace");
    EXPECT_EQ(kept->summary()->id(), summary->id());
}

// Changes the store file behind the contexts' backs, as a damaged or foreign-written file would.
void alterStore(const QString& path, const char* sql) {
    sqlite3* raw = nullptr;
    // A failed ASSERT returns from this helper only, so the calling test would go on with the
    // store unaltered, though already marked as failed.
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 10'000);  // the store's search indexer may hold the write lock a moment
    EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
}

// Uses two readers on the same rows: one prefetches the speakers, the other does not and serves as
// the control. They are separate contexts so that speakers loaded by the first cannot help the
// second.
TEST_F(RelationshipsTest, PrefetchedSpeakersAreReadWithTheStatementsAndNeedNoLaterQuery) {
    using TF = Transcript::Fields;
    auto reader = freshContext();
    auto meetingThere = reader->model<Meeting>(meeting->id());
    ASSERT_TRUE(meetingThere);
    FetchDescriptor<Transcript> d;
    d.sortBy = {TF::startTime.descending()};
    d.relationshipsToPrefetch = {TF::speaker};
    auto prefetched = meetingThere->fetchTranscripts(d);
    auto plainReader = freshContext();
    auto plain = plainReader->fetch(FetchDescriptor<Transcript>(TF::meeting.id() == meeting->id()));
    ASSERT_TRUE(prefetched.has_value());
    ASSERT_TRUE(plain.has_value());
    ASSERT_EQ(prefetched->size(), 2u);
    // Descending start times put the statement from at(1) ahead of the one from at(0).
    EXPECT_EQ(prefetched->front()->text(), "line 1");

    // With the speakers' table gone, only the statements that read their speaker along still
    // have it: reading it asks the database nothing.
    alterStore(storePath(), "ALTER TABLE \"Speaker\" RENAME TO \"SpeakerElsewhere\";");
    for (const auto& statement : *prefetched) {
        ASSERT_TRUE(statement->speaker()) << statement->text().toStdString();
        EXPECT_EQ(statement->speaker()->name(), "Ada");
    }
    // The control has to look its speaker up now and finds no table, which reads as null. This
    // shows that the rename took effect and that the loop above was not answered by a query.
    EXPECT_EQ(plain->front()->speaker(), nullptr);
}

TEST_F(RelationshipsTest, PrefetchSeesUnsavedRelationshipsAndLeavesOthersAlone) {
    using TF = Transcript::Fields;
    auto newcomer = Speaker::create("Grace", false);
    transcripts[1]->setSpeaker(newcomer);  // inserted along, not saved
    auto stray = Transcript::create("no speaker", at(5), at(6), AudioSource::systemAudio);
    context->insert(stray);
    stray->setMeeting(meeting);
    FetchDescriptor<Transcript> d;
    // The start times at(0), at(1) and at(5) fix the positions checked below: the saved speaker,
    // the unsaved one, and none.
    d.sortBy = {TF::startTime.ascending()};
    d.relationshipsToPrefetch = {TF::speaker, TF::meeting};
    auto rows = meeting->fetchTranscripts(d);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ(rows->at(0)->speaker(), speaker);
    EXPECT_EQ(rows->at(1)->speaker(), newcomer);
    EXPECT_EQ(rows->at(2)->speaker(), nullptr);
    // Pointer equality means the prefetch handed back the meeting already in this context rather
    // than a second object for its row.
    for (const auto& row : *rows) EXPECT_EQ(row->meeting(), meeting);

    // A relationship changed after the prefetch reads its new target.
    rows->at(0)->setSpeaker(nullptr);
    EXPECT_EQ(rows->at(0)->speaker(), nullptr);
}

TEST_F(RelationshipsTest, ReadErrorsReachTheCallerOfTheFetchingAccessors) {
    alterStore(storePath(),
               "ALTER TABLE \"Transcript\" RENAME TO \"TranscriptElsewhere\";"
               "ALTER TABLE \"ActionItem\" RENAME TO \"ActionItemElsewhere\";"
               "ALTER TABLE \"MeetingSummary\" RENAME TO \"MeetingSummaryElsewhere\";");
    // Each read is wrapped in a function so that it runs inside the loop below, next to the checks
    // that print its name.
    struct Case {
        const char* name;
        std::function<std::optional<StoreError>()> read;
    };
    // Generic because the accessors return different result types, lists as well as a single
    // summary. Only the error matters here; a success becomes nullopt and fails the check below.
    const auto errorOf = [](const auto& result) -> std::optional<StoreError> {
        if (result) return std::nullopt;
        return result.error();
    };
    const std::vector<Case> cases = {
        {"meeting's statements", [&] { return errorOf(meeting->fetchTranscripts()); }},
        {"meeting's summary", [&] { return errorOf(meeting->fetchSummary()); }},
        {"summary's action items", [&] { return errorOf(summary->fetchActionItems()); }},
        {"speaker's statements", [&] { return errorOf(speaker->fetchTranscripts()); }},
        {"speaker's action items", [&] { return errorOf(speaker->fetchActionItems()); }},
    };
    for (const Case& c : cases) {
        const auto error = c.read();
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->code, StoreError::Code::fetchFailed) << c.name;
        // The text is SQLite's own, so this also checks that the cause is carried through to the
        // caller and not replaced by a general message.
        EXPECT_TRUE(error->message.contains("no such table")) << c.name << ": " << error->message.toStdString();
    }
    // The plain accessors keep reading a failure as nothing.
    EXPECT_TRUE(meeting->transcripts().empty());
    // The fixture did give this meeting a summary, so null here does not prove there is none. Code
    // that must tell the two apart has to use fetchSummary.
    EXPECT_EQ(meeting->summary(), nullptr);
}

}  // namespace
}  // namespace quorix
