/*
 * Tests the People page: its list in sections, the detail of the chosen person, and the changes
 * made there, such as renaming, marking the user, deleting and resetting the voice profile. A test
 * saves people and statements, opens the page, calls the page's methods and then checks both what
 * it shows and what a saved copy holds. Statistics come from a separate load that finishes later,
 * so tests wait for its signals or its numbers. When that load is put off after a save, the tests
 * move a clock by hand and call tick(). The fixture answers the page's questions and can make the
 * next save fail.
 */
#include "model/action_item.h"
#include "people_page_fixture.h"
#include "shell/qx_page_header.h"
#include "shell/qx_theme.h"
#include "support/shown_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <QLabel>
#include <QListWidget>
#include <QPointer>

namespace quorix {
namespace {

using test::baseTime;

class PeoplePage : public test::PeoplePageTest {
protected:
    // The widget of the speaker's row in the list, or null.
    static QWidget* rowOf(const SpeakerLibraryView& people, const std::shared_ptr<Speaker>& speaker) {
        // Section titles are items of the same list, so a row is found by the speaker's id kept
        // under Qt::UserRole and not by its position. Without a list the loop does not run and the
        // result is null.
        const auto* list = people.findChild<QListWidget*>(QStringLiteral("speakerList"));
        for (int i = 0; list != nullptr && i < list->count(); ++i) {
            if (list->item(i)->data(Qt::UserRole).toString() == speaker->id().toString()) {
                return list->itemWidget(list->item(i));
            }
        }
        return nullptr;
    }
    // The row's texts, top to bottom.
    static QStringList rowTexts(QWidget* row) {
        QStringList texts;
        // An empty list for a null row makes a comparison fail where a crash would end the whole
        // run. In a row, text 0 is the name, 1 the meetings and 2 the line starting with "Last: ".
        if (row == nullptr) return texts;
        for (const QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
        return texts;
    }
};

TEST_F(PeoplePage, AnEmptyStoreShowsTheEmptyStateAndThePlaceholder) {
    SpeakerLibraryView& people = openPage();
    EXPECT_TRUE(people.showsEmptyState());
    EXPECT_TRUE(people.showsPlaceholder());
    EXPECT_TRUE(people.sectionTitles().isEmpty());
    EXPECT_TRUE(people.speakerStats().isEmpty());
    // The empty state says how people get here.
    QStringList shown;
    for (const QLabel* label : people.findChildren<QLabel*>()) {
        // Labels that are hidden keep their text, so without this check the test would also accept
        // a message that nobody can see.
        if (label->isVisibleTo(&people)) shown << label->text();
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("No people yet.")));
    EXPECT_TRUE(shown.contains(QStringLiteral("People appear here once you name a voice: tag a statement in a meeting's "
                                              "transcript, or answer Who Was Speaking? after a meeting.")));
}

// A recent statement in the person's detail is shown whole, however long.
TEST_F(PeoplePage, ARecentStatementShowsWhole) {
    auto ada = person("Ada", 0);
    auto statement = addStatement(addMeeting(), "Speaker 1", std::nullopt);
    const QString words = QStringLiteral("a long statement").repeated(40);
    statement->setText(words);
    statement->setSpeaker(ada);
    SpeakerLibraryView& people = openPage();
    people.selectSpeaker(ada->id());
    ASSERT_EQ(people.recentTexts(), QStringList{words});
    const QLabel* shown = nullptr;
    // The label is found by its full text, so one that held a shortened text would already fail
    // here, before its height is measured.
    for (const QLabel* label : people.findChildren<QLabel*>()) {
        if (label->text() == words) shown = label;
    }
    ASSERT_NE(shown, nullptr);
    // The height settles when the layout runs. The wait gives up after two seconds and leaves the
    // verdict to the check after it.
    test::waitUntil([&] { return shown->height() >= shown->heightForWidth(shown->width()); }, 2000);
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "the statement is cut off";
}

// A higher number means seen longer ago. Names decide the section by their exact case: "Unknown"
// and names starting with "Speaker " are unnamed, while "speaker 3", "Remote Speaker 2" and
// "Unknown Caller" count as real names. Being the user outweighs the name, which puts "Speaker 1"
// under "You".
TEST_F(PeoplePage, SpeakersFallIntoThreeSectionsNewestFirst) {
    person("Unknown", 1);
    person("Speaker 3", 2);
    person("Speaker X", 3);
    person("Remote Speaker 2", 4);
    person("speaker 3", 5);
    auto caller = person("Unknown Caller", 6);
    person("Speaker 1", 7, true);
    SpeakerLibraryView& people = openPage();

    EXPECT_EQ(people.sectionTitles(), (QStringList{"You", "Unnamed", "Others"}));
    EXPECT_EQ(people.sectionNames("You"), QStringList{"Speaker 1"});
    EXPECT_EQ(people.sectionNames("Unnamed"), (QStringList{"Unknown", "Speaker 3", "Speaker X"}));
    EXPECT_EQ(people.sectionNames("Others"), (QStringList{"Remote Speaker 2", "speaker 3", "Unknown Caller"}));

    caller->setLastSeen(baseTime().addSecs(60));  // seen again: moves to the top of its section
    save();
    test::waitUntil([&] { return people.sectionNames("Others").front() == QStringLiteral("Unknown Caller"); });
}

// Sections without people are left out altogether, with no empty title.
TEST_F(PeoplePage, OnlyTheUserGivesOnlyTheYouSection) {
    person("Me", 0, true);
    EXPECT_EQ(openPage().sectionTitles(), QStringList{QStringLiteral("You")});
}

TEST_F(PeoplePage, RowsAndStatisticsReadLoadingUntilTheFirstLoad) {
    auto ada = person("Ada", 0);
    auto bea = person("Bea", 1);
    auto meeting = addMeeting();
    auto statement = addStatement(meeting, "Speaker 1", std::nullopt);
    statement->setSpeaker(ada);
    save();
    // The container is given as a function, so the same environment can first stand for a page
    // without a store and then, after the assignment below, for one with it.
    SpeakerLibraryEnvironment environment{[] { return std::shared_ptr<ModelContainer>(); }, &library(),
                                          &contactsService(), &contactsCache(), {}};
    {
        // Without a store nothing loads and nothing fails.
        SpeakerLibraryView without(environment);
        test::settle();
        EXPECT_FALSE(without.hasLoadedSpeakerStats());
        EXPECT_FALSE(without.errorMessage().has_value());
    }
    environment.container = [this] { return container; };
    SpeakerLibraryView people(environment);
    people.selectSpeaker(bea->id());
    // Read straight after building the page, before events run, so the load cannot have come back
    // yet. Changing this order would lose the loading state that is being tested.
    EXPECT_EQ(people.rowMeetingsText(ada->id()), QStringLiteral("Loading meetings…"));
    EXPECT_EQ(people.statValue("Meetings"), QStringLiteral("—"));
    test::waitUntil([&] { return people.hasLoadedSpeakerStats(); });
    EXPECT_EQ(people.rowMeetingsText(ada->id()), QStringLiteral("1 meeting"));
    EXPECT_EQ(people.rowMeetingsText(bea->id()), QStringLiteral("0 meetings"));
    // Bea has no statements, so her values turn from the dash into a real 0: the dash means not
    // known yet, and 0 means none.
    EXPECT_EQ(people.statValue("Meetings"), QStringLiteral("0"));
    EXPECT_EQ(people.statValue("Transcripts"), QStringLiteral("0"));
    EXPECT_TRUE(people.recentTexts().isEmpty());
    // One load brings the numbers for both people, so choosing Ada needs no further wait. "words"
    // is the text addStatement() gives when the test sets none.
    people.selectSpeaker(ada->id());
    EXPECT_EQ(people.statValue("Transcripts"), QStringLiteral("1"));
    EXPECT_EQ(people.recentTexts(), QStringList{QStringLiteral("words")});
}

TEST_F(PeoplePage, RenamingNeedsAChangedNonEmptyName) {
    auto ada = person("Ada");
    SpeakerLibraryView& people = openPage();
    people.selectSpeaker(ada->id());
    EXPECT_EQ(people.editingName(), QStringLiteral("Ada"));
    EXPECT_FALSE(people.showsSaveButton());

    struct Case {
        const char* typed;
        const char* savedName;
    };
    // The cases build on each other. After the third the saved name is "Ada Lovelace", and that is
    // the name the three spaces replace.
    const std::vector<Case> cases = {
        {"", "Ada"},              // cleared: "Save" shows but does nothing
        {"Ada", "Ada"},           // unchanged
        {"Ada Lovelace", "Ada Lovelace"},
        {"   ", "   "},          // saved as typed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        people.setEditingName(QString::fromUtf8(c.typed));
        // The button compares the typed text with the current name, without trimming, so it also
        // shows for an empty field; renameSpeaker() is what turns the empty name away. This must
        // be checked before the rename, which changes the name it compares with.
        EXPECT_EQ(people.showsSaveButton(), QString::fromUtf8(c.typed) != ada->name());
        people.renameSpeaker(ada);
        EXPECT_EQ(savedCopy<Speaker>(ada->id())->name(), QString::fromUtf8(c.savedName));
    }
}

TEST_F(PeoplePage, MarkingAndUnmarkingTheUser) {
    auto ada = person("Ada", 0);
    auto bea = person("Bea", 1);
    SpeakerLibraryView& people = openPage();
    people.selectSpeaker(bea->id());
    // Nobody is the user yet, so the offer stands for whoever is chosen.
    EXPECT_EQ(people.meRowTexts(), QStringList{QStringLiteral("This is me")});

    // Bea stays chosen while Ada is marked. Her detail loses the offer without being opened again,
    // because the place is now taken.
    people.markAsCurrentUser(ada);
    EXPECT_TRUE(logged("Marked speaker as the current user"));
    EXPECT_EQ(people.sectionNames("You"), QStringList{QStringLiteral("Ada")});
    EXPECT_TRUE(people.meRowTexts().isEmpty());  // another speaker is the user
    people.selectSpeaker(ada->id());
    EXPECT_EQ(people.meRowTexts(), (QStringList{"Your voice", "Not me"}));

    // Ada is still chosen here. Marking Bea takes the mark from Ada in the saved data, and
    // unmarking Bea leaves no user, so Ada's detail offers the link again.
    people.markAsCurrentUser(bea);  // at most one user
    EXPECT_FALSE(savedCopy<Speaker>(ada->id())->isCurrentUser());
    people.unmarkCurrentUser(bea);
    EXPECT_TRUE(logged("Unmarked speaker as the current user"));
    EXPECT_EQ(people.meRowTexts(), QStringList{QStringLiteral("This is me")});
}

// The page's column of text starts at the header's inset; the list's section titles line up with
// it, and the "This is me" link is drawn in the accent colour, in both appearances.
TEST_F(PeoplePage, SectionTitlesLineUpWithThePageAndTheMeLinkIsDrawnInTheAccent) {
    // Ada gives the "Others" section whose title is measured, and being chosen she also gives the
    // detail with the link. No user is marked, as the link would not show otherwise.
    auto ada = person("Ada", 0);
    person("Speaker 2", 30);
    SpeakerLibraryView& people = openPage();
    people.selectSpeaker(ada->id());
    auto* list = people.findChild<QListWidget*>(QStringLiteral("speakerList"));
    ASSERT_NE(list, nullptr);
    QListWidgetItem* others = nullptr;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == QLatin1String("Others")) others = list->item(i);
    }
    ASSERT_NE(others, nullptr);
    QAbstractButton* thisIsMe = nullptr;
    for (auto* button : people.findChildren<QAbstractButton*>()) {
        if (button->text() == QLatin1String("This is me")) thisIsMe = button;
    }
    ASSERT_NE(thisIsMe, nullptr);
    EXPECT_TRUE(thisIsMe->isVisibleTo(&people));
    EXPECT_EQ(thisIsMe->cursor().shape(), Qt::PointingHandCursor);

    // The palette and the theme's override belong to the whole application and would carry over
    // into later tests, so both are put back at the end.
    const QPalette original = QApplication::palette();
    for (const QxAppearance appearance : {QxAppearance::light, QxAppearance::dark}) {
        SCOPED_TRACE(appearance == QxAppearance::light ? "light" : "dark");
        QxTheme::shared()->setAppearanceOverride(appearance);
        QApplication::setPalette(QxTheme::palette(appearance));
        // The list has taken the appearance's colours.
        ASSERT_TRUE(test::waitUntil(
            [&] { return list->palette().color(QPalette::Text) == QxTheme::palette(appearance).color(QPalette::Text); }));
        // The first column of the title's row where ink differs from the row's background.
        const QRect row = list->visualItemRect(others);
        // visualItemRect() answers in the viewport's coordinates. The row is mapped to the page
        // before grabbing, so that column 0 of the image is the row's left edge.
        const QImage title = people.grab(QRect(list->viewport()->mapTo(&people, row.topLeft()), row.size())).toImage();
        // Taken close to the right edge at half height, where a short title leaves the row bare.
        const QColor background = title.pixelColor(title.width() - 2, title.height() / 2);
        int firstInk = -1;
        for (int x = 0; x < title.width() && firstInk < 0; ++x) {
            for (int y = 0; y < title.height(); ++y) {
                const QColor pixel = title.pixelColor(x, y);
                // Lightness runs from 0 to 255. The margin of 40 passes over the faint edge of
                // smoothed letters, which would otherwise move the start a little to the left.
                if (std::abs(pixel.lightness() - background.lightness()) > 40) {
                    firstInk = x;
                    break;
                }
            }
        }
        // Letters do not begin exactly at their origin, so the title may start from 2 pixels
        // before the inset to 3 after it. If no ink was found, firstInk is still -1.
        EXPECT_GE(firstInk, QxPageHeader::pageInset - 2) << "the title starts at " << firstInk;
        EXPECT_LE(firstInk, QxPageHeader::pageInset + 3) << "the title starts at " << firstInk;

        // Somewhere in the link's strokes the accent shows at full strength.
        const QImage link = thisIsMe->grab().toImage();
        const QColor accent = QxTheme::shared()->color(QxColor::accent);
        bool accentInk = false;
        for (int x = 0; x < link.width() && !accentInk; ++x) {
            for (int y = 0; y < link.height() && !accentInk; ++y) {
                const QColor pixel = link.pixelColor(x, y);
                // Smoothed strokes blend into the background, so one pixel near the accent is
                // enough. The differences of the three channels are added up; red off by 20, green
                // by 20 and blue by 19 gives 59 and still counts.
                accentInk = std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) +
                                std::abs(pixel.blue() - accent.blue()) < 60;
            }
        }
        EXPECT_TRUE(accentInk) << "\"This is me\" reads as a link";
    }
    QxTheme::shared()->setAppearanceOverride(std::nullopt);
    QApplication::setPalette(original);
}

TEST_F(PeoplePage, DeletingDetachesTheStatementsAfterTheQuestion) {
    auto ada = person("Ada");
    auto statement = addStatement(addMeeting(), "Speaker 1", std::nullopt);
    statement->setSpeaker(ada);
    // The statement carries the name twice, as a link to the speaker and as a label. Deleting has
    // to undo both, or the removed name would still stand in the transcript.
    statement->setSpeakerLabel(QStringLiteral("Ada"));
    auto item = ActionItem::create(QStringLiteral("Send the notes"), std::nullopt, ada, nullptr);
    context->insert(item);
    SpeakerLibraryView& people = openPage();
    people.selectSpeaker(ada->id());
    EXPECT_EQ(people.openActionItemTexts(), QStringList{QStringLiteral("Send the notes")});

    // The fixture answers in place of a dialog and records each question. A refusal must leave the
    // speaker in the store.
    answerDestructively = false;
    people.requestDelete();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Delete Speaker?"));
    EXPECT_EQ(questions[0].message, QStringLiteral("Delete \"Ada\" from your voice library? Their transcripts will "
                                                   "remain but won't be attributed."));
    EXPECT_TRUE(savedCopy<Speaker>(ada->id()));

    answerDestructively = true;
    people.requestDelete();
    EXPECT_FALSE(savedCopy<Speaker>(ada->id()));
    // The statement outlives its speaker: the link is empty and the label falls back to "Unknown".
    const auto kept = savedCopy<Transcript>(statement->id());
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->speaker());
    EXPECT_EQ(kept->speakerLabel(), QStringLiteral("Unknown"));
    // Ada was the sole person, so with her the detail and the last section go too.
    EXPECT_TRUE(people.showsPlaceholder());
    EXPECT_TRUE(people.sectionTitles().isEmpty());
}

// The page's own questions, answered "Cancel": what the informative text shows of a name.
TEST_F(PeoplePage, TheQuestionsShowANameWithMarkupAsWritten) {
    // Real message boxes are used here, since the point is how the label draws the name. The
    // recorded questions of the other tests hold the text before it is drawn.
    askWithMessageBoxes = true;
    std::vector<std::shared_ptr<Speaker>> speakers;
    // Two samples for each speaker, because the reset question needs a voice profile to clear.
    for (const QString& name : test::namesWithMarkup()) speakers.push_back(addSpeaker(name, {0.9f, 0.8f}, 1));
    SpeakerLibraryView& people = openPage();
    QStringList shown;
    // A modal box holds up the call that asked. The timer keeps firing inside the box's own event
    // loop, reads the text and cancels.
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A tick can fall between two boxes or before one is on screen; it does nothing then and
        // the next one tries again.
        if (box == nullptr || !box->isVisible()) return;
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        shown << (label != nullptr ? test::shownText(*label) : QString());
        box->reject();
    });
    answering.start(20);
    for (const auto& speaker : speakers) {
        SCOPED_TRACE(speaker->name().toStdString());
        people.selectSpeaker(speaker->id());
        // Emptied for each name, so the comparison sees exactly two texts, the delete question
        // first and the reset question second.
        shown.clear();
        people.requestDelete();
        people.requestVoiceProfileReset();
        EXPECT_EQ(shown, (QStringList{QStringLiteral("Delete \"%1\" from your voice library? Their transcripts will "
                                                     "remain but won't be attributed.")
                                          .arg(speaker->name()),
                                      QStringLiteral("Clear all confirmed voice samples for %1? Their name and "
                                                     "transcript history stay intact. Quorix won't auto-name them "
                                                     "again until enough new samples are confirmed.")
                                          .arg(speaker->name())}));
        EXPECT_TRUE(savedCopy<Speaker>(speaker->id())) << "Cancel keeps the speaker";
    }
}

TEST_F(PeoplePage, ResettingTheVoiceProfile) {
    auto ada = addSpeaker("Ada", {0.9f, 0.8f}, 1);
    // Two samples give the "2" below. Quiet has none, so there is nothing to reset and the action
    // is off.
    auto quiet = person("Quiet");
    SpeakerLibraryView& people = openPage();
    people.selectSpeaker(quiet->id());
    EXPECT_FALSE(people.canResetVoiceProfile());
    people.selectSpeaker(ada->id());
    EXPECT_EQ(people.statValue("Voice samples"), QStringLiteral("2"));
    ASSERT_TRUE(people.canResetVoiceProfile());

    answerDestructively = false;
    people.requestVoiceProfileReset();
    EXPECT_EQ(savedCopy<Speaker>(ada->id())->sampleCount(), 2);
    EXPECT_EQ(questions.back().message,
              QStringLiteral("Clear all confirmed voice samples for Ada? Their name and transcript history stay "
                             "intact. Quorix won't auto-name them again until enough new samples are confirmed."));

    // The failure is used up by the first attempt. The page must still offer the reset afterwards,
    // so that the same request works a second time and the count in the store drops from 2 to 0.
    context->failNextSavesForTesting(1, QStringLiteral("disk full"));
    answerDestructively = true;
    people.requestVoiceProfileReset();
    EXPECT_EQ(people.errorMessage(), QStringLiteral("Failed to reset voice profile: save failed: disk full"));

    people.requestVoiceProfileReset();
    EXPECT_EQ(savedCopy<Speaker>(ada->id())->sampleCount(), 0);
    EXPECT_EQ(people.statValue("Voice samples"), QStringLiteral("0"));
    EXPECT_FALSE(people.canResetVoiceProfile());
}

TEST_F(PeoplePage, FailedSavesShowTheirLabelAndTheNextSuccessClearsIt) {
    auto ada = person("Ada");
    SpeakerLibraryView& people = openPage();
    people.selectSpeaker(ada->id());
    context->failNextSavesForTesting(1, QStringLiteral("disk full"));
    people.setEditingName(QStringLiteral("Ada L."));
    people.renameSpeaker(ada);
    EXPECT_EQ(people.errorMessage(), QStringLiteral("Failed to rename speaker: save failed: disk full"));
    EXPECT_EQ(ada->name(), QStringLiteral("Ada L."));  // kept in memory, not rolled back
    // Marking saves the same context, so the rename still waiting in memory is written with it.
    // That is why a failed rename must not be rolled back, and why this success clears the error.
    people.markAsCurrentUser(ada);
    EXPECT_FALSE(people.errorMessage().has_value());
    EXPECT_EQ(savedCopy<Speaker>(ada->id())->name(), QStringLiteral("Ada L."));

    SpeakerLibraryEnvironment storeless{[] { return std::shared_ptr<ModelContainer>(); }, &library(),
                                        &contactsService(), &contactsCache(), {}};
    SpeakerLibraryView without(storeless);
    // Without a store there is nothing to save to. The caller learns it from the false result, and
    // the label it passed in is put before the reason.
    EXPECT_FALSE(without.saveChanges(QStringLiteral("Failed to delete speaker")));
    EXPECT_EQ(without.errorMessage(), QStringLiteral("Failed to delete speaker: no model context"));
}

TEST_F(PeoplePage, SavesHalfASecondApartGiveOneStatisticsLoadASecondAfterTheLast) {
    auto ada = person("Ada");
    SpeakerLibraryView& people = openPage();
    int loads = 0;
    QObject scope;  // the connection ends with the test, before the page does
    // Connected after openPage(), so the load made on opening is not counted.
    QObject::connect(&people, &SpeakerLibraryView::statsLoadStarted, &scope, [&] { ++loads; });

    auto statement = addStatement(addMeeting(), "Speaker 1", std::nullopt);
    statement->setSpeaker(ada);
    save();  // first save (settles, so the page has scheduled its refresh)
    clock->advance(0.5);
    ada->setLastSeen(baseTime().addSecs(5));
    save();  // second save
    // The first save is at 0 and the second at 0.5. This tick comes at 1.1, more than a second
    // after the first but 0.6 after the last, so nothing loads; the tick at 1.5 is a full second
    // after the last and does.
    clock->advance(0.6);
    people.tick();
    EXPECT_EQ(loads, 0);
    clock->advance(0.4);
    people.tick();
    EXPECT_EQ(loads, 1);
    test::waitUntil([&] { return people.speakerStats().value(ada->id()).transcriptCount == 1; });
    // A further tick after the load shows that the two saves left no second load behind.
    people.tick();
    test::settle();
    EXPECT_EQ(loads, 1);
}

TEST_F(PeoplePage, AFailingStatisticsLoadKeepsTheEarlierNumbers) {
    auto ada = person("Ada");
    auto statement = addStatement(addMeeting(), "Speaker 1", std::nullopt);
    statement->setSpeaker(ada);
    SpeakerLibraryView& people = openPage();
    ASSERT_EQ(people.speakerStats().value(ada->id()).transcriptCount, 1);

    // Taking the table away makes the query fail for real. It is put back before the checks, so
    // that whatever runs after them finds the store whole.
    execute("ALTER TABLE \"Transcript\" RENAME TO \"TranscriptAway\"");
    bool finished = false;
    QObject scope;  // the connection ends with the test, before the page does
    QObject::connect(&people, &SpeakerLibraryView::statsLoadFinished, &scope, [&] { finished = true; });
    people.loadStats();
    // The finished signal comes after a failed load as well, so this wait does not depend on
    // success.
    test::waitUntil([&] { return finished; });
    execute("ALTER TABLE \"TranscriptAway\" RENAME TO \"Transcript\"");
    ASSERT_TRUE(people.errorMessage().has_value());
    EXPECT_TRUE(people.errorMessage()->startsWith(QStringLiteral("Failed to load speaker stats: ")));
    // The number from the load on opening stays; a failure adds a message and does not empty the
    // statistics.
    EXPECT_EQ(people.speakerStats().value(ada->id()).transcriptCount, 1);
}

TEST_F(PeoplePage, ClicksAndChangesUpdateTheRowsInPlace) {
    auto ada = person("Ada", 0);
    auto bea = person("Bea", 1);
    auto statement = addStatement(addMeeting(), "Speaker 1", std::nullopt);
    statement->setSpeaker(ada);
    SpeakerLibraryView& people = openPage();
    // A QPointer turns null when its widget is deleted. Comparing it later with the row found then
    // shows whether the page changed the widget or made a new one.
    const QPointer<QWidget> adaRow = rowOf(people, ada);
    const QPointer<QWidget> beaRow = rowOf(people, bea);
    ASSERT_FALSE(adaRow.isNull());
    ASSERT_FALSE(beaRow.isNull());

    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList adaTexts;
    };
    // Taken from the row itself, since the steps are to leave this text alone and its wording is
    // not what is tested.
    const QString last = rowTexts(adaRow).value(2);
    ASSERT_TRUE(last.startsWith(QStringLiteral("Last: ")));
    // The steps run in this order and each starts from the result of the one before, so the last
    // still expects the name given by the rename.
    const std::vector<Step> steps = {
        {"a click", [&] { people.selectSpeaker(bea->id()); }, {"Ada", "1 meeting", last}},
        {"a click back", [&] { people.selectSpeaker(ada->id()); }, {"Ada", "1 meeting", last}},
        {"a rename",
         [&] {
             people.setEditingName(QStringLiteral("Ada Lovelace"));
             people.renameSpeaker(ada);
         },
         {"Ada Lovelace", "1 meeting", last}},
        {"a statistics load",
         [&] {
             bool finished = false;
             QObject scope;
             QObject::connect(&people, &SpeakerLibraryView::statsLoadFinished, &scope, [&] { finished = true; });
             people.loadStats();
             test::waitUntil([&] { return finished; });
         },
         {"Ada Lovelace", "1 meeting", last}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // Lets queued work run, so that a row rebuilt a little later is caught too.
        test::settle();
        EXPECT_EQ(rowOf(people, ada), adaRow.data()) << "the row was made again";
        EXPECT_EQ(rowOf(people, bea), beaRow.data()) << "the row was made again";
        EXPECT_EQ(rowTexts(adaRow), step.adaTexts);
    }
    const auto* list = people.findChild<QListWidget*>(QStringLiteral("speakerList"));
    ASSERT_EQ(list->selectedItems().size(), 1);
    // Ada was chosen last, and the rename and the load must not have moved or doubled the
    // selection.
    EXPECT_EQ(list->itemWidget(list->selectedItems().front()), adaRow.data());

    // A speaker who arrives takes its place in its section.
    person("Cy", -1);
    save();
    test::waitUntil([&] { return people.sectionNames("Others").size() == 3; });
    EXPECT_EQ(people.sectionNames("Others"), (QStringList{"Cy", "Ada Lovelace", "Bea"}));
    // Ada's row is looked up again and judged by its text, as keeping the same widget is not asked
    // for when a person is added.
    EXPECT_EQ(rowTexts(rowOf(people, ada)).front(), QStringLiteral("Ada Lovelace"));
}

TEST_F(PeoplePage, SavesWhileThePageIsHiddenLoadTheStatisticsOnceWhenShown) {
    auto ada = person("Ada");
    SpeakerLibraryView& people = openPage();
    int loads = 0;
    QObject scope;  // the connection ends with the test, before the page does
    QObject::connect(&people, &SpeakerLibraryView::statsLoadStarted, &scope, [&] { ++loads; });
    people.hide();  // another page chosen, or the window closed
    for (int i = 1; i <= 3; ++i) {
        ada->setLastSeen(baseTime().addSecs(i));
        save();
        // More than the one second after which a visible page would load, so the three rounds give
        // three chances for a load that must not happen.
        clock->advance(1.5);
        people.tick();
    }
    test::settle();
    EXPECT_EQ(loads, 0) << "a page nobody sees read the store";
    people.show();
    // Checked without waiting: show() itself starts the load, and three missed saves make one load
    // together.
    EXPECT_EQ(loads, 1);
    test::waitUntil([&] { return people.speakerStats().contains(ada->id()); });
    // Past the delay once more, to show that nothing from the hidden time is still scheduled.
    clock->advance(1.5);
    people.tick();
    test::settle();
    EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace quorix
