// The statement list and the "Tag Speaker" sheet on a real store, real segment files and the real
// voice library.
#include "review_fixture.h"

#include "review/meeting_summary_view.h"
#include "review/speaker_tag_sheet.h"
#include "review/transcript_list.h"
#include "shell/qx_button.h"
#include "shell/qx_text_field.h"
#include "support/shown_text.h"

#include "model/meeting_summary.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <qcoro/qcorosignal.h>

#include <cstring>

namespace quorix {
namespace {

using test::reviewAt;

// Adds what tagging needs on top of the review environment: stored voice data, people in the
// library and a quick way to open the sheet.
class SpeakerTaggingTest : public test::ReviewFixture {
protected:
    // Packs 256 floats, all zero except index `hot`, into 1024 raw bytes. The byte array copies
    // them, so the local vector may go away. `hot` must lie between 0 and 255.
    QByteArray voiceBytes(int hot) {
        std::vector<float> voice(256, 0.0f);
        voice[std::size_t(hot)] = 1.0f;
        return QByteArray(reinterpret_cast<const char*>(voice.data()), qsizetype(voice.size() * sizeof(float)));
    }
    // Saved straight away, so services that read the library through a context of their own can
    // find the person.
    std::shared_ptr<Speaker> person(const QString& name, bool isUser = false) {
        auto made = Speaker::create(name, isUser);
        context->insert(made);
        EXPECT_TRUE(context->save().has_value());
        return made;
    }
    // The pointer holds only while the sheet is open. Tests that need to notice the sheet being
    // destroyed keep it in a QPointer.
    SpeakerTagSheet* openSheet(MeetingSummaryView& page, const std::shared_ptr<Transcript>& transcript) {
        page.beginTagging(transcript);
        return page.tagSheet();
    }
};

// Each statement stands for one case: a suggestion of the owner on system audio, the same on the
// microphone, a statement that already has a speaker, and an ordinary suggestion of someone else.
TEST_F(SpeakerTaggingTest, StatementsAreSortedWithSuggestionChipsWhereAllowed) {
    auto shown = meeting("Weekly", 0, 600);
    auto me = person(QStringLiteral("Me"), true);
    auto ana = person(QStringLiteral("Ana"));
    // Stored first although it starts last, so a list that merely kept the stored order would
    // fail.
    auto late = statement(shown, QStringLiteral("late"), 30, 32);
    // Starts at 10 like the next statement but is stored before it and ends later (12 against 11).
    // Sorting ties by end time would put "mine" first and break the expected order.
    auto systemSelf = statement(shown, QStringLiteral("echo"), 10, 12, AudioSource::systemAudio);
    auto micSelf = statement(shown, QStringLiteral("mine"), 10, 11);
    auto named = statement(shown, QStringLiteral("named"), 20, 22);
    systemSelf->setSuggestedSpeakerID(me->id());
    micSelf->setSuggestedSpeakerID(me->id());
    named->setSuggestedSpeakerID(ana->id());
    named->setSpeaker(ana);
    late->setSuggestedSpeakerID(ana->id());
    ASSERT_TRUE(context->save().has_value());

    TranscriptList list(shown, review);
    list.loadTranscripts();
    std::vector<QString> order;
    for (const auto& transcript : list.sortedTranscripts()) order.push_back(transcript->text());
    EXPECT_EQ(order, (std::vector<QString>{"echo", "mine", "named", "late"})) << "equal starts keep the stored order";
    EXPECT_EQ(list.suggestedSpeaker(*systemSelf), nullptr) << "the owner is never offered for system audio";
    EXPECT_EQ(list.suggestedSpeaker(*micSelf), me);
    EXPECT_EQ(list.suggestedSpeaker(*named), nullptr) << "a statement with a speaker shows no chip";
    EXPECT_EQ(list.suggestedSpeaker(*late), ana);
    QStringList chipTips;
    // Chips are recognised by their tooltip. The result is compared unsorted, so the buttons must
    // also be created in the order of the statements: "mine" at 10, then "late" at 30.
    for (const QAbstractButton* button : list.findChildren<QAbstractButton*>()) {
        if (button->toolTip().contains(QStringLiteral("confirm as"))) chipTips << button->toolTip();
    }
    EXPECT_EQ(chipTips, (QStringList{"Click to confirm as Me", "Click to confirm as Ana"})) << "a pointer clicks";

    // A confirmation clears an earlier error line.
    std::optional<QString> shownError = QStringLiteral("stale");
    // `shownError` starts with a value, so it can only become empty if the signal is really
    // emitted with no message.
    QObject::connect(&list, &TranscriptList::errorMessage, [&](std::optional<QString> message) { shownError = message; });
    speakers->setErrorMessage(QStringLiteral("left over"));
    list.confirmSuggestion(late, ana);
    EXPECT_EQ(shownError, std::nullopt);
    EXPECT_EQ(late->speaker(), ana);
}

// Names that contain markup characters must reach the reader letter for letter, not be interpreted
// as rich text.
TEST_F(SpeakerTaggingTest, TheSuggestionChipShowsANameWithMarkupAsWritten) {
    auto shown = meeting("Weekly", 0, 600);
    QStringList expected;
    double start = 10;
    for (const QString& name : test::namesWithMarkup()) {
        auto suggested = statement(shown, QStringLiteral("hello"), start, start + 2);
        suggested->setSuggestedSpeakerID(person(name)->id());
        expected << QStringLiteral("Click to confirm as ") + name;
        // Ten seconds apart and two seconds long, so the statements never overlap and each keeps
        // its own chip.
        start += 10;
    }
    ASSERT_TRUE(context->save().has_value());

    TranscriptList list(shown, review);
    list.loadTranscripts();
    QStringList tips;
    for (const QAbstractButton* button : list.findChildren<QAbstractButton*>()) {
        // The tooltip is compared as a reader would see it, since its raw text may hold escaped
        // characters that differ from the name.
        const QString tip = test::shownToolTip(button->toolTip());
        // The list itself is never shown, so `isVisible` would be false for every button.
        // `isHidden` tells only whether a button was hidden explicitly.
        if (!button->isHidden() && tip.startsWith(QStringLiteral("Click to confirm as"))) tips << tip;
    }
    // Only the set of names matters here, so both lists are sorted before they are compared.
    tips.sort();
    expected.sort();
    EXPECT_EQ(tips, expected);
}

// Tagging succeeds in all three cases. What differs is whether the person also gains a voice
// sample or the page shows the notice that none was taken.
TEST_F(SpeakerTaggingTest, ALongStatementGivesAVoiceSampleAndAShortOneTheNotice) {
    // Covers seconds 0 to 40, which includes the long statement (2 to 22) and the short one (25 to
    // 26.5) but not the one at 100 to 110.
    segment(AudioSource::microphone, 0, 40);
    auto shown = meeting("Weekly", 0, 600);
    auto longOne = statement(shown, QStringLiteral("long"), 2, 22);
    auto shortOne = statement(shown, QStringLiteral("short"), 25, 26.5);
    // Shows that an embedding already stored on a statement does not stand in for a recording that
    // is long enough.
    shortOne->setSpeakerEmbeddingData(voiceBytes(7));
    auto gone = statement(shown, QStringLiteral("gone"), 100, 110);
    ASSERT_TRUE(context->save().has_value());
    MeetingSummaryView page(shown, review);

    struct Case {
        const char* name;
        std::shared_ptr<Transcript> transcript;
        const char* person;
        bool notice;
        qint64 samples;  // the person's voice samples afterwards
    };
    const Case cases[] = {
        {"20 s of recorded audio", longOne, "Dana", false, 1},
        {"a stored embedding but 1.5 s", shortOne, "Eli", true, 0},
        {"segment files gone", gone, "Fay", true, 0},
    };
    for (const Case& c : cases) {
        SpeakerTagSheet* sheet = openSheet(page, c.transcript);
        ASSERT_NE(sheet, nullptr) << c.name;
        // The blanks around the name must be trimmed: the speaker is later compared with the bare
        // name.
        sheet->nameField()->setText(QStringLiteral("  %1 ").arg(QString::fromUtf8(c.person)));
        auto saving = sheet->saveSpeakerTag();
        // Keeps the event loop running until the whole save is over, including the pool job, so
        // everything below sees the final state.
        QCoro::waitFor(saving);
        EXPECT_EQ(page.tagSheet(), nullptr) << c.name << ": the sheet closes";
        ASSERT_NE(c.transcript->speaker(), nullptr) << c.name;
        EXPECT_EQ(c.transcript->speaker()->name(), QString::fromUtf8(c.person)) << c.name;
        EXPECT_EQ(c.transcript->speaker()->sampleCount(), c.samples) << c.name;
        EXPECT_EQ(page.errorMessage(), c.notice ? std::optional<QString>(SpeakerTagSheet::kNoSampleNotice) : std::nullopt)
            << c.name;
    }
    // One call for three saves: neither the short statement nor the one without audio gets as far
    // as the voice model.
    ASSERT_EQ(extractedSampleCounts.size(), 1);
    // The statement lasts 20 s, or 320000 samples at 16000 per second, but only 10 s are passed
    // on: 10 * 16000 = 160000.
    EXPECT_EQ(extractedSampleCounts.front(), 160'000) << "the sample is the statement's first 10 s";
    EXPECT_EQ(extractedOnWindowThread.load(), 0) << "the voice model ran on the window's thread";
}

// Closes the sheet while its save is suspended on the audio, then lets the audio arrive and checks
// that the rest of the save changes nothing.
TEST_F(SpeakerTaggingTest, CancelWhileSavingLeavesNothingHalfDone) {
    segment(AudioSource::microphone, 0, 30);
    auto shown = meeting("Weekly", 0, 600);
    auto spoken = statement(shown, QStringLiteral("long"), 2, 22);
    // The clip is held until the test lets it go.
    QObject gate;
    bool clipDelivered = false;
    // A copy, so the held clip applies to this page alone and the fixture's own environment stays
    // as it was.
    ReviewEnvironment held = review;
    // The lambda is a coroutine that uses its captures after it resumes, so the gate, the flag and
    // the stored callback must all outlive the wait. The test makes sure of that by waiting for
    // the flag before it ends.
    held.statementClip = [&gate, &clipDelivered](bool system, QDateTime start, QDateTime end, QString folder)
        -> QCoro::Task<std::expected<std::optional<std::vector<float>>, AudioPlaybackClipBuilder::ClipFailure>> {
        // Suspends until the gate's object name changes. Qt emits this signal only when the new
        // name differs from the old one, so one rename releases the clip once.
        co_await qCoro(&gate, &QObject::objectNameChanged);
        auto clip = statementClip(system, std::move(start), std::move(end), std::move(folder));
        auto samples = co_await std::move(clip);
        clipDelivered = true;
        co_return samples;
    };
    MeetingSummaryView page(shown, held);
    SpeakerTagSheet* sheet = openSheet(page, spoken);
    sheet->nameField()->setText(QStringLiteral("Gus"));
    sheet->saveButton()->click();
    // The click has already run the save up to the held clip, so the busy state can be checked
    // without waiting.
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Saving\u2026"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->nameField()->isEnabled());
    // Cancel stays usable during a save and closes the sheet at once, while the clip is still
    // pending.
    sheet->cancelButton()->click();
    EXPECT_EQ(page.tagSheet(), nullptr);
    gate.setObjectName(QStringLiteral("go"));
    // Without this wait the checks below would pass simply because the save had not continued yet.
    // The settling afterwards gives the code behind the clip its turn.
    ASSERT_TRUE(test::waitUntil([&] { return clipDelivered; }));
    test::settle();
    EXPECT_EQ(spoken->speaker(), nullptr);
    // The typed name must not be left in the library either: a person without a tagged statement
    // would be half a save.
    EXPECT_EQ(context->fetchCount(FetchDescriptor<Speaker>()).value(), 0);
}

// A summary arriving rebuilds the page's content but not the sheet: the typed name stays and a
// save waiting for the statement's audio finishes and tags the statement.
TEST_F(SpeakerTaggingTest, ASummaryArrivingKeepsTheSheetAndItsSave) {
    segment(AudioSource::microphone, 0, 30);
    auto shown = meeting("Weekly", 0, 600);
    auto spoken = statement(shown, QStringLiteral("long"), 2, 22);
    auto quiet = statement(shown, QStringLiteral("short"), 25, 26);
    QObject gate;
    ReviewEnvironment held = review;
    held.statementClip = [&gate](bool system, QDateTime start, QDateTime end, QString folder)
        -> QCoro::Task<std::expected<std::optional<std::vector<float>>, AudioPlaybackClipBuilder::ClipFailure>> {
        co_await qCoro(&gate, &QObject::objectNameChanged);
        auto clip = statementClip(system, std::move(start), std::move(end), std::move(folder));
        co_return co_await std::move(clip);
    };
    MeetingSummaryView page(shown, held);
    page.show();
    // An ASSERT in here leaves only the lambda, not the test, which is why the lambda returns
    // nothing.
    auto summariseNow = [&](const QString& text) {
        auto summary = MeetingSummary::create(text, {}, {}, QStringLiteral("claude"), QStringLiteral("m"), shown);
        context->insert(summary);
        ASSERT_TRUE(context->save().has_value());
        test::settle();
    };

    // Typing only.
    QPointer<SpeakerTagSheet> typing = openSheet(page, quiet);
    ASSERT_NE(typing, nullptr);
    typing->nameField()->setText(QStringLiteral("Half typed"));
    summariseNow(QStringLiteral("First."));
    // Proves that the page did take in the summary; otherwise an untouched sheet would say
    // nothing.
    EXPECT_TRUE(page.showsTabs());
    ASSERT_EQ(page.tagSheet(), typing.data()) << "the summary closed the sheet";
    EXPECT_TRUE(typing->isVisible());
    EXPECT_EQ(typing->nameField()->text(), QStringLiteral("Half typed"));
    // The page holds one sheet at a time, so this one is closed before the saving case opens its
    // own.
    typing->cancelButton()->click();
    EXPECT_EQ(page.tagSheet(), nullptr);

    // Saving, waiting for the audio, when a regenerated summary arrives.
    page.setSelectedTab(1);
    QPointer<SpeakerTagSheet> saving = openSheet(page, spoken);
    saving->nameField()->setText(QStringLiteral("Gus"));
    saving->saveButton()->click();
    ASSERT_TRUE(saving->isSaving());
    // The old summary is removed and saved before the new one is added, so the page goes through
    // both changes while the save is suspended.
    context->remove(shown->summary());
    ASSERT_TRUE(context->save().has_value());
    summariseNow(QStringLiteral("Second."));
    ASSERT_EQ(page.tagSheet(), saving.data());
    gate.setObjectName(QStringLiteral("go"));
    // The speaker is set before the sheet has to be gone, so the two are awaited one after the
    // other.
    ASSERT_TRUE(test::waitUntil([&] { return spoken->speaker() != nullptr; }));
    EXPECT_EQ(spoken->speaker()->name(), QStringLiteral("Gus"));
    ASSERT_TRUE(test::waitUntil([&] { return page.tagSheet() == nullptr; })) << "Done closes the sheet";
}

// The owner is listed for system audio but refused when chosen, and a second choice in the same
// sheet must still work.
TEST_F(SpeakerTaggingTest, TheSheetOffersTheLibraryAndAttendeesAndRefusesTheOwnerOnSystemAudio) {
    auto shown = meeting("Weekly", 0, 600, {"Hal", "Ivy"});
    auto me = person(QStringLiteral("Me"), true);
    auto remote = statement(shown, QStringLiteral("remote"), 2, 4, AudioSource::systemAudio);
    MeetingSummaryView page(shown, review);
    SpeakerTagSheet* sheet = openSheet(page, remote);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Unknown"));
    // The texts include the section headings and the contacts button along with the names, so the
    // order of the sections is checked too: library first, then attendees.
    EXPECT_EQ(sheet->candidateTexts(), QStringList({"Voice Library:", "Me", "From Calendar:", "Hal", "Ivy",
                                                    "Enable Contacts Search"}));
    // A name made only of spaces and tabs counts as empty, so there is nothing to save.
    sheet->nameField()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());

    // Choosing the owner for system audio keeps the sheet open with the refusal.
    ASSERT_TRUE(sheet->chooseCandidate(QStringLiteral("Me")));
    // Choosing a candidate starts a save. The refusal ends it but leaves the sheet open, so the
    // end of saving is awaited rather than the closing of the sheet.
    ASSERT_TRUE(test::waitUntil([&] { return !sheet->isSaving(); }));
    EXPECT_EQ(page.tagSheet(), sheet);
    EXPECT_EQ(page.errorMessage(),
              QStringLiteral("System audio comes from another device. Choose someone other than your profile."));
    // Hal is only an attendee so far, with no entry in the library, so the tag has to work from
    // the name alone.
    ASSERT_TRUE(sheet->chooseCandidate(QStringLiteral("Hal")));
    ASSERT_TRUE(test::waitUntil([&] { return page.tagSheet() == nullptr; }));
    EXPECT_EQ(remote->speaker()->name(), QStringLiteral("Hal"));
    Q_UNUSED(me);
}

TEST_F(SpeakerTaggingTest, TheCandidateListShowsWholeRowsAndScrollsOnlyPastItsLimit) {
    auto shown = meeting("Weekly", 0, 600);
    auto spoken = statement(shown, QStringLiteral("hello"), 2, 4);
    for (const QString& name : {QStringLiteral("Ana Lima"), QStringLiteral("Ben Okafor")}) person(name);
    // The rows that lie below the top of the list's visible area, cut off at its bottom.
    const auto cutRows = [](SpeakerTagSheet* sheet) {
        auto* area = sheet->findChild<QScrollArea*>();
        QStringList cut;
        for (auto* row : sheet->findChildren<QWidget*>(QStringLiteral("candidate"))) {
            if (row->mapTo(area->viewport(), QPoint(0, row->height())).y() > area->viewport()->height()) {
                cut << row->property("candidateName").toString();
            }
        }
        return cut;
    };
    {
        // The inner block destroys this page and its sheet before the library grows, so the second
        // part measures a freshly built list.
        MeetingSummaryView page(shown, review);
        SpeakerTagSheet* sheet = openSheet(page, spoken);
        ASSERT_NE(sheet, nullptr);
        // The sheet's layout has given the list the height its rows ask for.
        auto* list = sheet->findChild<QScrollArea*>();
        // The layout settles over several events. The result of the wait is ignored on purpose,
        // because the checks below report a failure in more detail.
        test::waitUntil([&] { return list->height() >= list->minimumHeight() && cutRows(sheet).isEmpty(); });
        const QStringList texts = sheet->candidateTexts();
        EXPECT_TRUE(texts.contains(QStringLiteral("Ana Lima")) && texts.contains(QStringLiteral("Ben Okafor")))
            << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(cutRows(sheet), QStringList()) << "a short list shows every name whole";
        // A scroll bar whose maximum is 0 has nowhere to go, which means the content fits.
        EXPECT_FALSE(sheet->findChild<QScrollArea*>()->verticalScrollBar()->maximum() > 0);
    }
    // With Ana and Ben this makes 14 people, too many for the list to show at once.
    for (int i = 0; i < 12; ++i) person(QStringLiteral("Colleague %1").arg(i));
    MeetingSummaryView page(shown, review);
    SpeakerTagSheet* sheet = openSheet(page, spoken);
    auto* area = sheet->findChild<QScrollArea*>();
    // 200 is the height at which the list stops growing; the rows beyond it are reached by
    // scrolling.
    test::waitUntil([&] { return area->height() == 200; });
    EXPECT_EQ(area->height(), 200) << "a long list stops at its limit and scrolls";
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
}

// Three searches are started back to back, and only the last may deliver its results to the sheet.
TEST_F(SpeakerTaggingTest, ContactsFoundWhileTypingJoinTheCandidatesOfTheNewestTextOnly) {
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("people")));
    QFile cards(folder.filePath(QStringLiteral("people/cards.vcf")));
    ASSERT_TRUE(cards.open(QIODevice::WriteOnly));
    cards.write("BEGIN:VCARD\nUID:ada\nN:Lovelace;Ada;;;\nORG:Analytical\nEND:VCARD\n"
                "BEGIN:VCARD\nUID:bo\nN:Brown;Bo;;;\nEND:VCARD\n");
    // Closing writes out the buffered text, so the cards are on disk before the service reads the
    // folder.
    cards.close();
    ContactsEnvironment contactsEnvironment;
    contactsEnvironment.defaultFolder = folder.filePath(QStringLiteral("people"));
    // Accepts the proposed folder, as a person agreeing to the prompt would, so access is granted
    // without a dialog.
    contactsEnvironment.prompt = [](QString proposed, bool) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(proposed);
    };
    // Declared before the page, which reaches it through a raw pointer, so it is destroyed after
    // the page.
    ContactsService allowed(contactsEnvironment);
    ASSERT_TRUE(QCoro::waitFor(allowed.requestAccess()));
    ReviewEnvironment withContacts = review;
    withContacts.contacts = &allowed;
    auto shown = meeting("Weekly", 0, 600);
    auto spoken = statement(shown, QStringLiteral("hello"), 2, 4);
    MeetingSummaryView page(shown, withContacts);
    SpeakerTagSheet* sheet = openSheet(page, spoken);
    ASSERT_NE(sheet, nullptr);
    int changes = 0;
    QObject::connect(sheet, &SpeakerTagSheet::contactResultsChanged, sheet, [&] { ++changes; });
    // Typed faster than the folder is read: only the last text's contacts are offered.
    for (const char* typed : {"Bo", "Ada", "Lovel"}) sheet->updateContactResults(QString::fromUtf8(typed));
    ASSERT_TRUE(test::waitUntil([&] { return changes >= 1; }));
    // Leaves time for answers to the earlier texts to arrive; only then does a count of exactly
    // one mean that they were dropped.
    test::settle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(sheet->candidateTexts().mid(0, 2), (QStringList{"From Contacts:", "Ada Lovelace"}));
}

}  // namespace
}  // namespace quorix
