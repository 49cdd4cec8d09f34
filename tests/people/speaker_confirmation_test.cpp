/*
 * Runs the view that asks who said a meeting's unattributed statements, over a real store and
 * voice library. A test puts speakers, a meeting and statements into the context, then calls
 * open(), which saves them and builds the view. From there it calls the view's own methods, such
 * as confirm() and skipStatement(), and reads the texts back. The view keeps the list it loaded at
 * opening while statements are tagged, so positions go on counting against the first total. It
 * reports that it is done through a callback that raises completions, which is separate from
 * showing the finished screen.
 */
#include "people/speaker_confirmation_view.h"

#include "shell/qx_button.h"
#include "speakers/speaker_store_fixture.h"

#include <QLabel>

namespace quorix {
namespace {

using test::blob;

// A real store meeting, the real voice library and the view over them.
class SpeakerConfirmation : public test::SpeakerStoreTest {
protected:
    // Inserts without saving; open() does that. Attendee names go in as given, repeats included,
    // which the attendee test relies on.
    std::shared_ptr<Meeting> meetingWith(const QStringList& attendees) {
        auto meeting = Meeting::create(QStringLiteral("Planning"), test::baseTime(), MeetingType::conversation,
                                       std::nullopt, std::nullopt, attendees);
        context->insert(meeting);
        return meeting;
    }

    // A statement with a label of its own, so that a tag reaches only it unless a test says otherwise.
    std::shared_ptr<Transcript> say(const std::shared_ptr<Meeting>& meeting, const QString& text,
                                    AudioSource source = AudioSource::microphone,
                                    const std::optional<QByteArray>& embedding = std::nullopt) {
        // Raising the counter first gives "Speaker 1", "Speaker 2" and so on; the fixture is new
        // for each test, so it starts from 0 again. A statement that must share a label has to
        // come from addStatement() directly.
        auto statement = addStatement(meeting, QStringLiteral("Speaker %1").arg(++labels), embedding, source);
        statement->setText(text);
        return statement;
    }

    // The meeting and its statements must be in the context before this call, because the save
    // here stores them. The reference points into the object that view owns, so it dangles after
    // view.reset() or another open().
    SpeakerConfirmationView& open(const std::shared_ptr<Meeting>& meeting) {
        save();
        library();
        test::settle();
        view = std::make_unique<SpeakerConfirmationView>(meeting, [this] { ++completions; }, library());
        view->resize(640, 720);
        view->show();
        return *view;
    }

    std::unique_ptr<SpeakerConfirmationView> view;
    int completions = 0;
    int labels = 0;
};

TEST_F(SpeakerConfirmation, TheQuestionFollowsTheSuggestions) {
    addSpeaker("Ada", {0.9f, 0.9f}, 1);
    addSpeaker("Bea", {0.85f}, 3);
    auto meeting = meetingWith({});
    say(meeting, "two suggestions", AudioSource::microphone, blob(test::query()));
    SpeakerConfirmationView& flow = open(meeting);

    EXPECT_EQ(flow.question(), QStringLiteral("Was this Ada or Bea?"));
    EXPECT_EQ(flow.choiceButtonTexts(), (QStringList{"Ada", "Bea"}));
    EXPECT_EQ(flow.positionText(), QStringLiteral("1 of 1"));

    // One suggestion: its name in the question and "Yes, " on its button.
    for (const auto& speaker : library().fetchAllSpeakers()) {
        if (speaker->name() == QStringLiteral("Ada")) library().removeFromCache(speaker->id());
    }
    // The first view goes before the second is made: the assignment in open() would otherwise
    // build the new one while the old one still lives. From here flow must not be used.
    view.reset();
    auto second = meetingWith({});
    say(second, "one suggestion", AudioSource::microphone, blob(test::query()));
    SpeakerConfirmationView& single = open(second);
    EXPECT_EQ(single.question(), QStringLiteral("Was this Bea?"));
    EXPECT_EQ(single.choiceButtonTexts(), QStringList{QStringLiteral("Yes, Bea")});

    // Declining belongs to the statement and not to the loaded list, which is why the reload below
    // must not bring Bea back.
    single.declineSuggestions(single.currentStatement());
    EXPECT_EQ(single.question(), QStringLiteral("Who said this?"));
    EXPECT_TRUE(single.choiceButtonTexts().isEmpty());
    single.loadStatements();  // shown again: still declined
    EXPECT_TRUE(single.choiceButtonTexts().isEmpty());
}

// The card says which side each statement came from and shows its text whole, however long.
TEST_F(SpeakerConfirmation, TheCardNamesTheStatementsSourceAndShowsItWhole) {
    auto meeting = meetingWith({});
    const QString longWords = QStringLiteral("said in the room ").repeated(40).trimmed();
    say(meeting, longWords, AudioSource::microphone);
    say(meeting, QStringLiteral("said on the call"), AudioSource::systemAudio);
    SpeakerConfirmationView& flow = open(meeting);
    // Keyed by the statement's text, so the loop does not depend on which of the two is asked
    // about first.
    const QMap<QString, QString> sources{
        {longWords, QStringLiteral("Microphone \u00b7 you or someone in the room")},
        {QStringLiteral("said on the call"), QStringLiteral("System audio \u00b7 the far side of a call")},
    };
    for (int step = 0; step < 2; ++step) {
        ASSERT_NE(flow.currentStatement(), nullptr);
        const QString words = flow.currentStatement()->text();
        EXPECT_EQ(flow.sourceText(), sources.value(words)) << words.toStdString();
        const auto* text = flow.findChild<QLabel*>(QStringLiteral("statementText"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), words);
        // Wrapped text gets its height when the layout runs, which may be some events after the
        // step. The wait's own result is ignored; the check after it reports a label that stayed
        // too short.
        test::waitUntil([&] { return text->height() >= text->heightForWidth(text->width()); }, 2000);
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the statement is cut off";
        flow.skipStatement();
    }
}

// The footer's Skip and Skip All are the kit's buttons, drawn for the appearance like the rest of
// the window, and each does what it says.
TEST_F(SpeakerConfirmation, SkipAndSkipAllAreTheKitsButtons) {
    auto meeting = meetingWith({});
    say(meeting, QStringLiteral("first"));
    say(meeting, QStringLiteral("second"));
    SpeakerConfirmationView& flow = open(meeting);
    // Null means either no button with exactly this title or one that is not a QxButton, since the
    // cast fails on a plain button. The exact comparison keeps "Skip" apart from "Skip All".
    const auto button = [&flow](const QString& title) -> QxButton* {
        for (QAbstractButton* candidate : flow.findChildren<QAbstractButton*>()) {
            if (candidate->text() == title) return qobject_cast<QxButton*>(candidate);
        }
        return nullptr;
    };
    ASSERT_NE(button(QStringLiteral("Skip")), nullptr) << "Skip is a plain push button";
    ASSERT_NE(button(QStringLiteral("Skip All")), nullptr) << "Skip All is a plain push button";
    button(QStringLiteral("Skip"))->click();
    // The index counts from 0, while the position text counts from 1.
    EXPECT_EQ(flow.currentIndex(), 1);
    button(QStringLiteral("Skip All"))->click();
    EXPECT_EQ(completions, 1);
}

TEST_F(SpeakerConfirmation, AttendeesLeaveTheListOnceNamedAndHideTheUserOnSystemAudio) {
    // The user's name differs from the attendee "zoe quinn" in both case and accent, and still has
    // to be recognised as the same person when the list is filtered.
    addSpeaker("Zoë Quinn", {0.1f}, 5, true);  // the user
    auto meeting = meetingWith({"Ada", "ada", "Ada", "zoe quinn"});
    auto first = say(meeting, "on the microphone");
    say(meeting, "from the far side", AudioSource::systemAudio);
    say(meeting, "third");
    SpeakerConfirmationView& flow = open(meeting);

    EXPECT_EQ(flow.attendeeNames(), (QStringList{"Ada", "ada", "Ada", "zoe quinn"}));
    flow.confirm(QStringLiteral("Ada"), first);
    EXPECT_EQ(flow.errorBadgeText(), QString());
    EXPECT_EQ(flow.positionText(), QStringLiteral("2 of 3"));
    // Every exact copy went; the name in another case stays; the user's name is hidden here.
    EXPECT_EQ(flow.attendeeNames(), QStringList{QStringLiteral("ada")});
    // The third statement is from the microphone, where the user may be the speaker, so "zoe
    // quinn" is offered again. "Ada" stays gone, as she was named in this meeting.
    flow.skipStatement();
    EXPECT_EQ(flow.attendeeNames(), (QStringList{"ada", "zoe quinn"}));
}

TEST_F(SpeakerConfirmation, AFailedTagStaysAndTheNextTagIsNotBlockedByIt) {
    addSpeaker("Zoë", {0.1f}, 5, true);
    auto meeting = meetingWith({});
    auto remote = say(meeting, "from the far side", AudioSource::systemAudio);
    say(meeting, "next");
    SpeakerConfirmationView& flow = open(meeting);

    // The user cannot be the voice on system audio, so this tag is refused. The typed name and the
    // position stay, so that it can be corrected in place.
    flow.setNewSpeakerName(QStringLiteral("Zoë"));
    flow.submitTypedName(remote);
    EXPECT_EQ(flow.errorBadgeText(),
              QStringLiteral("System audio comes from another device. Choose someone other than your profile."));
    EXPECT_EQ(flow.positionText(), QStringLiteral("1 of 2"));
    EXPECT_EQ(flow.newSpeakerName(), QStringLiteral("Zoë"));

    // The second try is for the same statement. Its success has to clear the old error and the
    // typed text as well as move on, and it makes Bob, who was not in the library before.
    flow.setNewSpeakerName(QStringLiteral("Bob"));
    flow.submitTypedName(remote);
    EXPECT_EQ(flow.errorBadgeText(), QString());
    EXPECT_EQ(flow.positionText(), QStringLiteral("2 of 2"));
    EXPECT_EQ(flow.newSpeakerName(), QString());
    EXPECT_EQ(savedCopy<Transcript>(remote->id())->speaker()->name(), QStringLiteral("Bob"));
}

TEST_F(SpeakerConfirmation, AdvancePassesStatementsTheTagReachedAndTheLastConfirmationCompletes) {
    auto meeting = meetingWith({});
    const QByteArray voice = blob(test::axis(40));
    auto first = say(meeting, "first", AudioSource::microphone, voice);
    // Shares both label and voice with the first statement, which say() could not give it. One
    // confirmation therefore settles positions 1 and 2, and the view goes straight to 3.
    auto sameVoice = addStatement(meeting, first->speakerLabel(), voice);  // the tag reaches it too
    auto last = say(meeting, "last");
    SpeakerConfirmationView& flow = open(meeting);
    ASSERT_EQ(flow.positionText(), QStringLiteral("1 of 3"));

    flow.confirm(QStringLiteral("Ada"), first);
    ASSERT_TRUE(sameVoice->speaker());
    EXPECT_EQ(flow.currentStatement(), last);
    EXPECT_EQ(flow.positionText(), QStringLiteral("3 of 3"));  // the list is not reloaded
    EXPECT_EQ(completions, 0);
    flow.confirm(QStringLiteral("Bea"), last);
    EXPECT_EQ(completions, 1);
}

TEST_F(SpeakerConfirmation, SkippingReachesAttributedStatementsAndThenTheFinishedScreen) {
    addSpeaker("Ada", {0.9f, 0.9f}, 1);
    addSpeaker("Bea", {0.85f}, 3);
    auto meeting = meetingWith({});
    auto first = say(meeting, "first");
    auto second = say(meeting, "second", AudioSource::microphone, blob(test::query()));
    SpeakerConfirmationView& flow = open(meeting);

    // Done behind the view's back, after it loaded its list. Confirming passes over attributed
    // statements, but skipping moves to the very next one, and there the question comes without
    // suggestions although the voice matches.
    second->setSpeaker(library().fetchAllSpeakers().front());  // attributed meanwhile
    flow.skipStatement();
    EXPECT_EQ(flow.currentStatement(), second);
    EXPECT_EQ(flow.question(), QStringLiteral("Who said this?"));
    EXPECT_TRUE(flow.choiceButtonTexts().isEmpty());
    flow.skipStatement();
    EXPECT_TRUE(flow.showsFinishedScreen());
    // Counts the people in the library, Ada and Bea, and not what was answered here: both
    // statements were skipped.
    EXPECT_EQ(flow.finishedCountText(), QStringLiteral("2 speakers in your voice library"));
    EXPECT_EQ(completions, 0);
    // Reaching the finished screen by skipping does not complete the flow; leaving that screen
    // does.
    flow.skipAll();
    EXPECT_EQ(completions, 1);
}

// An attendee alone gives nothing to ask about. The callback still waits, so opening such a
// meeting does not complete the flow by itself.
TEST_F(SpeakerConfirmation, AMeetingWithoutUnattributedStatementsShowsTheFinishedScreenAtOnce) {
    auto meeting = meetingWith({"Ada"});
    SpeakerConfirmationView& flow = open(meeting);
    EXPECT_TRUE(flow.showsFinishedScreen());
    EXPECT_EQ(completions, 0);
}

}  // namespace
}  // namespace quorix
