/*
 * Checks the two halves of automatic titling: which titles count as generic and may be replaced,
 * and which title a conversation gets from the people who speak in it. Both tests are tables of
 * cases. The first calls a pure function on strings; the second builds a meeting with labelled
 * statements for each row in the fixture's store and calls autoTitleConversation on it directly,
 * so no meeting has to be started or ended.
 */
#include "meetings/meeting_titles.h"

#include "meetings/meeting_detection_service.h"

#include "meeting_test_support.h"
#include "model/speaker.h"
#include "model/transcript.h"

namespace quorix {
namespace {

using test::at;

TEST(GenericTitles, OnlyTheGenericFormsCount) {
    // The match is case-sensitive and exact to the space: " Conversation" passes as the bare
    // ending of a longer title, while "Conversation " fails because it does not end in that word.
    const std::vector<std::pair<QString, bool>> cases = {
        {"Conversation", true},          {"Virtual Meeting", true},       {"Phone Call", true},
        {"Ad-hoc Conversation", true},   {"Ann and Bob Conversation", true}, {"My Conversation", true},
        {"conversation", false},         {"Conversations", false},        {"Conversation ", false},
        {"Phone call", false},           {" Conversation", true},         {"Weekly sync", false},
        {"", false},
    };
    for (const auto& [title, generic] : cases) EXPECT_EQ(isGenericMeetingTitle(title), generic) << title.toStdString();
}

struct Statement {
    QString label;
    bool byCurrentUser = false;
};

struct TitleCase {
    std::string name;
    QString title;
    // When set, the title must stay even if it is generic and exactly one person is named.
    std::optional<QString> eventID;
    std::vector<Statement> statements;
    QString expected;
};

class AutomaticTitles : public test::MeetingStoreTest {};

TEST_F(AutomaticTitles, FollowTheNamedSpeakers) {
    // Repeated labels count once and anonymous or empty ones not at all, so Unknown, Speaker 2,
    // Priya, Priya, "", Remote Speaker 1 leaves one name. Two names are sorted by character code:
    // "Zed" precedes "bob" because capitals sort before small letters.
    const std::vector<TitleCase> cases = {
        {"one named person among anonymous labels", "Conversation", std::nullopt,
         {{"Unknown"}, {"Speaker 2"}, {"Priya"}, {"Priya"}, {""}, {"Remote Speaker 1"}}, "Priya Conversation"},
        {"two people in plain string order, whoever spoke first", "Virtual Meeting", std::nullopt,
         {{"bob"}, {"Zed"}, {"bob"}}, "Zed and bob Conversation"},
        {"the only named person is the user", "Phone Call", std::nullopt, {{"Me", true}, {"Unknown"}}, "Phone Call"},
        {"the user counts as one of two", "Conversation", std::nullopt, {{"Me", true}, {"Ann"}}, "Ann and Me Conversation"},
        {"three people", "Conversation", std::nullopt, {{"Ann"}, {"Bob"}, {"Cy"}}, "Conversation"},
        {"nobody named", "Conversation", std::nullopt, {{"Unknown"}, {"Speaker 1"}}, "Conversation"},
        {"a calendar meeting keeps its title", "Conversation", QString("e1"), {{"Ann"}}, "Conversation"},
        {"a typed title stays", "Budget talk", std::nullopt, {{"Ann"}}, "Budget talk"},
        {"a typed title ending in Conversation is replaced", "Late Conversation", std::nullopt, {{"Ann"}},
         "Ann Conversation"},
        {"a title after one person follows a retag", "Ann Conversation", std::nullopt, {{"Bob"}, {"Bob"}},
         "Bob Conversation"},
        {"a label that only starts like a generic one names nobody", "Conversation", std::nullopt,
         {{"Speakerphone"}, {"Ann"}}, "Ann Conversation"},
    };
    // One user speaker serves all rows; each row has a meeting of its own, so statements of
    // earlier rows do not count in later ones.
    auto user = Speaker::create("Me", true);
    context->insert(user);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto meeting = Meeting::create(c.title, at(0), MeetingType::conversation, c.eventID);
        context->insert(meeting);
        for (const auto& s : c.statements) {
            auto t = Transcript::create("x", at(0), at(1), AudioSource::microphone);
            context->insert(t);
            t->setSpeakerLabel(s.label);
            // Only the user's statements get a Speaker object. The others carry just a label, so
            // those names must come from the label.
            if (s.byCurrentUser) t->setSpeaker(user);
            t->setMeeting(meeting);
        }
        MeetingDetectionService::autoTitleConversation(*meeting);
        EXPECT_EQ(meeting->title(), c.expected);
    }
}

}  // namespace
}  // namespace quorix
