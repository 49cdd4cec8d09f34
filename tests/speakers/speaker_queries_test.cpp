/*
 * Checks the questions that are asked about speakers without changing them: which statements have
 * no speaker yet, which attendee names are unused, who may be given system audio, and how speakers
 * are listed. These tests build their meetings and speakers on the fixture's temporary store. The
 * name and label rules at the end are plain functions and need no store, so they run as simple
 * tables.
 */
#include "speakers/speaker_names.h"

#include "speaker_store_fixture.h"

namespace quorix {
namespace {

class SpeakerQueries : public test::SpeakerStoreTest {};

TEST_F(SpeakerQueries, UnattributedStatementsAndUnusedAttendees) {
    auto empty = Meeting::create("Conversation", test::baseTime(), MeetingType::conversation, std::nullopt,
                                 std::nullopt, {"A", "B"});
    context->insert(empty);
    EXPECT_TRUE(SpeakerIDService::unattributedTranscripts(*empty).empty());
    EXPECT_EQ(SpeakerIDService::unusedAttendeeNames(*empty), (QStringList{"A", "B"}));

    auto meeting = Meeting::create("Conversation", test::baseTime(), MeetingType::conversation, std::nullopt,
                                   std::nullopt, {"A", "B", "A", "C"});
    context->insert(meeting);
    auto b = addSpeaker("B", {}, 1);
    // The lower-case "a" does not use up the attendee "A", so both entries of "A" stay in the
    // unused list and "B" alone drops out.
    auto lowerA = addSpeaker("a", {}, 2);
    auto given = addStatement(meeting, "B", std::nullopt);
    given->setSpeaker(b);
    auto givenLower = addStatement(meeting, "a", std::nullopt);
    givenLower->setSpeaker(lowerA);
    auto open = addStatement(meeting, "Unknown", std::nullopt);
    save();

    const auto unattributed = SpeakerIDService::unattributedTranscripts(*meeting);
    ASSERT_EQ(unattributed.size(), 1u);
    EXPECT_EQ(unattributed[0], open);
    EXPECT_EQ(SpeakerIDService::unusedAttendeeNames(*meeting), (QStringList{"A", "A", "C"}))
        << "whole names, case-sensitive, duplicates kept";
}

// A refusal needs both conditions, the user's own speaker and system audio; either one alone is
// allowed.
TEST_F(SpeakerQueries, OnlyTheUsersOwnSpeakerIsRefusedSystemAudio) {
    const auto me = Speaker::create("Me", true);
    const auto other = Speaker::create("Other", false);
    EXPECT_TRUE(SpeakerIDService::canAssign(*me, false));
    EXPECT_FALSE(SpeakerIDService::canAssign(*me, true));
    EXPECT_TRUE(SpeakerIDService::canAssign(*other, false));
    EXPECT_TRUE(SpeakerIDService::canAssign(*other, true));
}

TEST_F(SpeakerQueries, AllSpeakersMostRecentlySeenFirst) {
    std::shared_ptr<ModelContainer> store;
    // The provider reads a null container, so the service has nothing to fetch from and returns an
    // empty list.
    SpeakerIDService unopened(SpeakerEnvironment{[&] { return store; }});
    EXPECT_TRUE(unopened.fetchAllSpeakers().empty());
    EXPECT_TRUE(speakerLog().isEmpty()) << "no store is not a failure";

    // The insertion order is Older, Newest, Middle, so neither that order nor its reverse would
    // pass for the expected one.
    auto older = addSpeaker("Older", {}, 1);
    older->setLastSeen(test::baseTime().addDays(-2));
    auto newest = addSpeaker("Newest", {}, 2);
    newest->setLastSeen(test::baseTime());
    auto middle = addSpeaker("Middle", {}, 3);
    middle->setLastSeen(test::baseTime().addDays(-1));
    save();
    const auto all = library().fetchAllSpeakers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], newest);
    EXPECT_EQ(all[1], middle);
    EXPECT_EQ(all[2], older);

    execute("ALTER TABLE \"Speaker\" RENAME TO \"SpeakerHidden\"");
    // The caller gets the same empty list as without a store; the log line is what tells a failure
    // apart.
    EXPECT_TRUE(library().fetchAllSpeakers().empty());
    EXPECT_TRUE(logged("Failed to fetch all speakers: fetch failed"));
    execute("ALTER TABLE \"SpeakerHidden\" RENAME TO \"Speaker\"");
}

// The whole text must match, with a number from 1 up and no leading zero. The row with a trailing
// newline guards against a pattern ending in $, which would also match just before that newline.
TEST(SpeakerNames, GenericLabels) {
    struct Case {
        QString label;
        bool generic;
    };
    const Case cases[] = {{"Speaker 3", true},        {"Remote Speaker 12", true}, {"Speaker 0", false},
                          {"Speaker 03", false},      {"speaker 3", false},        {"Unknown", false},
                          {"Ada", false},             {"Speaker 2\n", false},      {"Speaker", false},
                          {"Remote Speaker 1 ", false}, {" Speaker 1", false}};
    for (const auto& c : cases) EXPECT_EQ(isGenericSpeakerLabel(c.label), c.generic) << c.label.toStdString();
}

// Folding may change the length, as "Straße" (6 letters) equals "STRASSE" (7), so comparing letter
// by letter is not enough. Spaces inside a name still count.
TEST(SpeakerNames, SameNameIgnoringCaseDiacriticsAndSurroundingSpace) {
    struct Case {
        QString stored;
        QString typed;
        bool same;
    };
    const Case cases[] = {
        {"Renee Dupont", "  renée dupont \n", true},
        {"Zoë", "ZOE", true},
        {"Straße", "STRASSE", true},
        {"Ada", "Adam", false},
        {" Ada", "Ada", false},  // the stored name is compared as stored
        {"Ada Lovelace", "Ada  Lovelace", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSameSpeakerName(c.stored, trimmedSpeakerName(c.typed)), c.same)
            << c.stored.toStdString() << " / " << c.typed.toStdString();
    }
}

}  // namespace
}  // namespace quorix
