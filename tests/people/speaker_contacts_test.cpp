/*
 * Tests how people are linked to contact cards: by the automatic pass over names, by hand through
 * the search in a person's detail, and in the avatars that show a linked contact's picture. Cards
 * are read from a folder of .vcf files through one contacts cache, which remembers names and
 * pictures it has looked up, and its query counters show when it went to the store again. Look-ups
 * finish later, so tests wait for a signal or a future and then read the link from the store. A
 * gated store holds a look-up open, so that a rename or a closed page can fall in the middle of
 * it. The last test answers the consent question itself.
 */
#include "people/contact_link_section.h"
#include "people/speaker_avatar.h"
#include "people_page_fixture.h"
#include "shell/contacts_access_dialog.h"
#include "support/shown_text.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QSemaphore>
#include <QTimer>

namespace quorix {
namespace {

class ContactLinks : public test::PeoplePageTest {
protected:
    // A contacts folder of this test's own.
    void useContacts(const QByteArray& cards) {
        // A failed assertion here leaves this helper but not the calling test, which then goes on
        // with the folder it had before. A second call replaces the cards, since the file is
        // truncated, and they reach the disk when the QFile is destroyed at the end.
        ASSERT_TRUE(ownFolder.isValid());
        QFile file(ownFolder.filePath(QStringLiteral("contacts.vcf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(cards);
        contactsFolder = ownFolder.path();
    }

    // Connects before starting the pass, so a signal sent during the call itself is not missed.
    // The lambda writes to a local variable, and scope keeps a later pass from reaching it after
    // the return.
    void runAutoMatch(SpeakerLibraryView& people) {
        bool finished = false;
        QObject scope;  // the connection ends with this call
        QObject::connect(&people, &SpeakerLibraryView::autoMatchFinished, &scope, [&] { finished = true; });
        people.autoMatchContacts();
        test::waitUntil([&] { return finished; });
    }

    std::optional<QString> lookUp(const QString& name) {
        QFuture<std::optional<QString>> future = contactsCache().contactIdentifier(name);
        // Events keep running during this wait, whereas result() simply blocks the thread until
        // there is a value.
        test::waitUntil([&] { return future.isFinished(); });
        return future.result();
    }

    // The saved link, read through a context that is dropped again.
    std::optional<QString> linkOf(const std::shared_ptr<Speaker>& speaker) {
        // The speaker object in the test's own context could carry a link that was not saved; a
        // second context sees what the store holds. An empty result also stands for a speaker who
        // is gone or a context that could not be made, and the latter fails the test too.
        auto reader = container->makeContext();
        EXPECT_TRUE(reader.has_value());
        const auto copy = reader ? (*reader)->model<Speaker>(speaker->id()) : nullptr;
        return copy ? copy->contactIdentifier() : std::nullopt;
    }

    QTemporaryDir ownFolder;
};

TEST_F(ContactLinks, TheAutomaticPassLinksExactNamesOnce) {
    // The N field gives the family name before the given name, so "2;Remote Speaker" reads as
    // "Remote Speaker 2" and "3;Speaker" as "Speaker 3". The cards for "Speaker 3" and "Unknown"
    // would match, which shows that people with such unnamed labels are left out on purpose.
    useContacts(
        "BEGIN:VCARD\nUID:ada\nN:Lovelace;Ada;;;\nEND:VCARD\n"
        "BEGIN:VCARD\nUID:ada-twin\nN:Lovelace;Ada;;;\nEND:VCARD\n"
        "BEGIN:VCARD\nUID:plato\nN:;Plato;;;\nEND:VCARD\n"
        "BEGIN:VCARD\nUID:eloise\nN:Dupont;Éloïse;;;\nEND:VCARD\n"
        "BEGIN:VCARD\nUID:remote\nN:2;Remote Speaker;;;\nEND:VCARD\n"
        "BEGIN:VCARD\nUID:speaker3\nN:3;Speaker;;;\nEND:VCARD\n"
        "BEGIN:VCARD\nUID:unknown\nFN:Unknown\nEND:VCARD\n");
    allowContactsNow();
    auto ada = person("ada lovelace");     // case differs: linked, to the first of two
    auto adaAgain = person("Ada Lovelace");
    auto sameName = person("ada lovelace");
    auto plato = person("Plato");         // given name alone
    auto eloise = person("Eloise Dupont");  // accents differ: not the same name
    auto remote = person("Remote Speaker 2");
    auto numbered = person("Speaker 3");
    auto unknown = person("Unknown");
    auto linked = person("Plato");
    // No card has this identifier, and the "plato" card would fit the name. A link that is already
    // there must stay as it is.
    linked->setContactIdentifier(QStringLiteral("someone-else"));
    SpeakerLibraryView& people = openPage();
    // No runAutoMatch() is needed: with access allowed beforehand, opening the page starts the
    // pass.
    test::waitUntil([&] { return ada->contactIdentifier().has_value(); });

    EXPECT_EQ(linkOf(ada), QStringLiteral("ada"));
    EXPECT_EQ(linkOf(sameName), QStringLiteral("ada"));
    EXPECT_EQ(linkOf(adaAgain), QStringLiteral("ada"));
    EXPECT_EQ(linkOf(plato), QStringLiteral("plato"));
    EXPECT_EQ(linkOf(eloise), std::nullopt);
    EXPECT_EQ(linkOf(remote), QStringLiteral("remote"));
    EXPECT_EQ(linkOf(numbered), std::nullopt);
    EXPECT_EQ(linkOf(unknown), std::nullopt);
    EXPECT_EQ(linkOf(linked), QStringLiteral("someone-else"));
    // One query per distinct name looked up: "ada lovelace", "Ada Lovelace", "Plato", "Eloise Dupont",
    // "Remote Speaker 2".
    EXPECT_EQ(contactsCache().nameQueries(), 5);
    // Four of the five names find a card. "ada lovelace" stands for two people and the other three
    // for one each, which makes 2 + 1 + 1 + 1 = 5 links.
    EXPECT_TRUE(logged("Auto-matched 5 speakers to Contacts"));
    Q_UNUSED(people);
}

TEST_F(ContactLinks, NamesAreLookedUpOnlyWhileAccessIsAllowedAndMissesAreRemembered) {
    useContacts("BEGIN:VCARD\nUID:ada\nN:Lovelace;Ada;;;\nEND:VCARD\n");
    auto ada = person("Ada Lovelace");
    auto bea = person("Bea Miller");
    SpeakerLibraryView& people = openPage();
    EXPECT_EQ(people.contactSection()->buttonText(), QStringLiteral("Enable Contacts"));
    // Refused without asking the store, and not remembered as a miss: the same name is found below
    // once access is allowed.
    EXPECT_EQ(lookUp(QStringLiteral("Ada Lovelace")), std::nullopt);
    EXPECT_EQ(contactsCache().nameQueries(), 0);

    allowContactsNow();
    EXPECT_EQ(people.contactSection()->buttonText(), QStringLiteral("Link to Contact"));
    runAutoMatch(people);
    EXPECT_EQ(linkOf(ada), QStringLiteral("ada"));
    EXPECT_EQ(linkOf(bea), std::nullopt);
    // Taken after the first pass, when Bea's name has been asked for and missed. The second pass
    // must leave the number unchanged.
    const int queries = contactsCache().nameQueries();

    // Bea is added to the contacts now: not looked up again before a restart.
    useContacts("BEGIN:VCARD\nUID:ada\nN:Lovelace;Ada;;;\nEND:VCARD\nBEGIN:VCARD\nUID:bea\nN:Miller;Bea;;;\nEND:VCARD\n");
    runAutoMatch(people);
    EXPECT_EQ(linkOf(bea), std::nullopt);
    EXPECT_EQ(contactsCache().nameQueries(), queries);
    // A pass that links nobody writes no line about it.
    EXPECT_FALSE(logged("Auto-matched 0"));
}

// Holds the cache's worker inside its query until the test lets it go.
class GatedStore final : public ContactsStore {
public:
    GatedStore(QString folder, QSemaphore& entered, QSemaphore& release)
        : inner_(std::move(folder)), entered_(entered), release_(release) {}
    QString location() const override { return inner_.location(); }
    std::expected<std::vector<StoredContact>, QString> contactsMatchingName(const QString& name) override {
        // The order matters: the test is told first that the query is running, and then the worker
        // waits. Each name query uses up one permit from release, so a second query with no
        // further permit would wait for good. contact() passes straight through.
        entered_.release();
        release_.acquire();
        return inner_.contactsMatchingName(name);
    }
    std::expected<std::optional<StoredContact>, QString> contact(const QString& identifier) override {
        return inner_.contact(identifier);
    }

private:
    VCardFolderStore inner_;
    // Held by reference, so both semaphores must outlive the store and a worker still waiting on
    // them.
    QSemaphore& entered_;
    QSemaphore& release_;
};

class GatedContactLinks : public ContactLinks {
protected:
    // Puts the gate under the cache in place of the usual store, so the rest of the fixture works
    // unchanged.
    std::unique_ptr<ContactsStore> makeStore() override {
        return std::make_unique<GatedStore>(contactsFolder, entered, release);
    }
    struct PageDuringALookUp {
        std::shared_ptr<Speaker> ada;
        std::unique_ptr<SpeakerLibraryView> people;  // null when the cache's look-up never started
    };

    // Saves Ada with a matching card and opens the People page; returns once the cache's look-up
    // of her has started and waits for `release`.
    PageDuringALookUp openPageDuringALookUp() {
        useContacts("BEGIN:VCARD\nUID:ada\nN:Lovelace;Ada;;;\nEND:VCARD\n");
        allowContactsNow();
        auto ada = person("Ada Lovelace");
        // Ada and her card must be in place before the page exists, because building it starts the
        // pass that the gate is to catch.
        save();
        SpeakerLibraryEnvironment environment{[this] { return container; }, &library(), &contactsService(),
                                              &contactsCache(), {}};
        auto people = std::make_unique<SpeakerLibraryView>(environment);
        // This blocks the test's thread without running events, which works because the cache
        // queries its store on another thread. After 30 seconds the page is dropped, and the null
        // pointer tells the test that there was no look-up to interrupt.
        if (!entered.tryAcquire(1, 30000)) people.reset();
        return {std::move(ada), std::move(people)};
    }

    QSemaphore entered;
    QSemaphore release;
};

TEST_F(GatedContactLinks, ARenameDuringTheLookUpKeepsTheNewNameWithoutALink) {
    auto [ada, people] = openPageDuringALookUp();
    ASSERT_TRUE(people);
    // The look-up under way is for "Ada Lovelace". Its answer arrives when she is already "Ada
    // King", so linking her then would tie the new name to a card found for the old one.
    people->selectSpeaker(ada->id());
    people->setEditingName(QStringLiteral("Ada King"));
    people->renameSpeaker(ada);
    bool finished = false;
    // Connected before the gate opens; the other way round the signal could come first and the
    // wait would miss it.
    QObject::connect(people.get(), &SpeakerLibraryView::autoMatchFinished, [&] { finished = true; });
    release.release();
    test::waitUntil([&] { return finished; });
    EXPECT_EQ(savedCopy<Speaker>(ada->id())->name(), QStringLiteral("Ada King"));
    EXPECT_EQ(linkOf(ada), std::nullopt);
}

TEST_F(GatedContactLinks, ThePageClosedDuringALookUpWritesNothing) {
    auto [ada, people] = openPageDuringALookUp();
    ASSERT_TRUE(people);
    // The page goes while its look-up is still held. The cache does not belong to it and has to
    // finish without it.
    people.reset();
    release.release();
    test::waitUntil([&] { return contactsCache().nameQueries() == 1; });
    // Answered from what the cache remembers of that one look-up: release gave a single permit, so
    // another query would not get through.
    EXPECT_EQ(lookUp(QStringLiteral("Ada Lovelace")),
              QStringLiteral("ada"));  // the cache finished its look-up
    // Gives a late write by the closed page the time to happen, since the check below could
    // otherwise pass too early.
    test::settle();
    EXPECT_EQ(linkOf(ada), std::nullopt);
}

TEST_F(ContactLinks, TheLinkBlockSearchesFromTheSecondCharacterAndLinks) {
    auto speaker = person("Speaker 4");
    SpeakerLibraryView& people = openPage();
    people.selectSpeaker(speaker->id());
    ContactLinkSection& block = *people.contactSection();

    // Sets how the fixture answers the consent question, first with a refusal and then with a
    // grant.
    allowContacts = false;
    block.pressButton();
    test::settle();
    EXPECT_FALSE(block.showContactSearch());  // refused: nothing changes
    allowContacts = true;
    bool asked = false;
    QObject scope;  // the connection ends with the test, before the page does
    QObject::connect(&block, &ContactLinkSection::accessRequestFinished, &scope, [&] { asked = true; });
    block.pressButton();
    test::waitUntil([&] { return asked; });
    ASSERT_TRUE(block.showContactSearch());  // granted: the search opens directly

    struct Case {
        const char* typed;
        int results;
        bool noResultsText;
    };
    // "Pl" finds a contact, so "P" would too if it were searched. One character must give neither
    // rows nor the text for no results, which is kept for a search that was really made, as with
    // "zz".
    const std::vector<Case> cases = {{"P", 0, false}, {"Pl", 1, false}, {"zz", 0, true}, {"Acm", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        block.setContactSearchText(QString::fromUtf8(c.typed));
        test::waitUntil([&] { return !block.isSearching(); });
        EXPECT_EQ(static_cast<int>(block.contactResults().size()), c.results);
        EXPECT_EQ(block.showsNoResults(), c.noResultsText);
    }
    // "Acme Corp" has no picture: its row shows the symbol.
    EXPECT_FALSE(block.findChild<QWidget*>(QStringLiteral("contactSymbol")) == nullptr);

    // Just one save fails, so picking the same row again below goes through. That is why the
    // search has to stay open with its results after an error.
    context->failNextSavesForTesting(1, QStringLiteral("disk full"));
    block.pickResult(0);
    EXPECT_EQ(people.errorMessage(), QStringLiteral("Failed to link contact: save failed: disk full"));
    EXPECT_TRUE(block.showContactSearch());  // stays open with its results
    EXPECT_EQ(block.contactResults().size(), 1u);

    // Linking also takes over the contact's name in place of "Speaker 4", both in the store and in
    // the name field, and then closes and empties the search.
    block.pickResult(0);
    EXPECT_FALSE(people.errorMessage().has_value());
    const auto saved = savedCopy<Speaker>(speaker->id());
    EXPECT_EQ(saved->name(), QStringLiteral("Acme Corp"));
    EXPECT_EQ(saved->contactIdentifier(), QStringLiteral("acme-3"));
    EXPECT_EQ(people.editingName(), QStringLiteral("Acme Corp"));
    EXPECT_FALSE(block.showContactSearch());
    EXPECT_EQ(block.contactSearchText(), QString());
    EXPECT_TRUE(block.contactResults().empty());
}

TEST_F(ContactLinks, TypingFastShowsOnlyTheNewestTextsRows) {
    allowContactsNow();
    auto speaker = person("Speaker 4");
    SpeakerLibraryView& people = openPage();
    people.selectSpeaker(speaker->id());
    ContactLinkSection& block = *people.contactSection();
    block.pressButton();
    ASSERT_TRUE(block.showContactSearch());
    int shown = 0;
    QObject scope;
    QObject::connect(&block, &ContactLinkSection::contactResultsChanged, &scope, [&] { ++shown; });
    // Four texts typed before any search came back: the last one decides what shows.
    for (const char* typed : {"Ad", "Pl", "zz", "Acm"}) block.setContactSearchText(QString::fromUtf8(typed));
    EXPECT_TRUE(block.isSearching());
    EXPECT_FALSE(block.showsNoResults());  // not while searching
    test::waitUntil([&] { return !block.isSearching(); });
    // Answers to the three older texts may still be on their way. Settling lets them arrive, so
    // the count of 1 shows that they were dropped and did not just come late.
    test::settle();
    ASSERT_EQ(block.contactResults().size(), 1u);
    EXPECT_EQ(block.contactResults()[0].name, QStringLiteral("Acme Corp"));
    EXPECT_EQ(shown, 1);
}

TEST_F(ContactLinks, AvatarsShowTheLinkedContactsPicture) {
    allowContactsNow();
    struct Case {
        const char* contact;
        bool picture;
    };
    // The signal comes for contacts without a picture too; otherwise the wait would not end for
    // the last two. They count as queries as well, which gives the 4 below.
    const std::vector<Case> cases = {{"ada-1", true}, {"urn:uuid:grace-6", true}, {"linus-7", false}, {"plato-5", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contact);
        SpeakerAvatar avatar(48, 28, &contactsCache());
        bool loaded = false;
        QObject::connect(&avatar, &SpeakerAvatar::thumbnailLoaded, [&] { loaded = true; });
        avatar.setSpeaker(false, QString::fromUtf8(c.contact));
        test::waitUntil([&] { return loaded; });
        EXPECT_EQ(avatar.showsPicture(), c.picture);
        EXPECT_EQ(avatar.symbol(), QStringLiteral("person.circle"));
    }
    // Each contact's picture is read once: a second avatar of the same contact asks nobody.
    EXPECT_EQ(contactsCache().pictureQueries(), 4);
    // Built with other measurements than the first avatars, and still served from the picture
    // already read.
    SpeakerAvatar again(32, 18, &contactsCache());
    bool loaded = false;
    QObject::connect(&again, &SpeakerAvatar::thumbnailLoaded, [&] { loaded = true; });
    again.setSpeaker(false, QStringLiteral("ada-1"));
    test::waitUntil([&] { return loaded; });
    EXPECT_TRUE(again.showsPicture());
    EXPECT_EQ(contactsCache().pictureQueries(), 4);

    SpeakerAvatar user(32, 18, &contactsCache());
    // The user gets the filled symbol, and with no contact there is nothing to load or wait for.
    user.setSpeaker(true, std::nullopt);
    EXPECT_FALSE(user.showsPicture());
    EXPECT_EQ(user.symbol(), QStringLiteral("person.circle.fill"));
}

// A contact's picture shows only when it is in a raster format: a drawing that declares a small
// size is never drawn, the avatar keeps its symbol.
TEST_F(ContactLinks, AnAvatarShowsRasterPicturesOnly) {
    // A real JPEG made by Qt, so that its card differs from the SVG one in the format of the
    // picture and not in whether the picture can be read.
    QImage photo(300, 300, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(photo.save(&buffer, "JPEG"));
    const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)"
                           R"(<rect width="64" height="64" fill="teal"/></svg>)";
    useContacts("BEGIN:VCARD\nVERSION:3.0\nUID:photo-1\nN:Photo;Ada;;;\nPHOTO;ENCODING=b;TYPE=JPEG:" + jpeg.toBase64() +
                "\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nUID:drawn-2\nN:Drawn;Grace;;;\nPHOTO;ENCODING=b;TYPE=SVG:" +
                svg.toBase64() + "\nEND:VCARD\n");
    allowContactsNow();
    for (const auto& [contact, picture] : {std::pair{"photo-1", true}, std::pair{"drawn-2", false}}) {
        SCOPED_TRACE(contact);
        SpeakerAvatar avatar(48, 28, &contactsCache());
        bool loaded = false;
        QObject::connect(&avatar, &SpeakerAvatar::thumbnailLoaded, [&] { loaded = true; });
        avatar.setSpeaker(false, QString::fromUtf8(contact));
        // An avatar shows no picture before loading either. Without this assertion the case of the
        // drawing would pass without having tested anything.
        ASSERT_TRUE(test::waitUntil([&] { return loaded; }));
        EXPECT_EQ(avatar.showsPicture(), picture);
    }
}

// The consent question itself, answered "Don't Allow": a folder whose name holds markup is
// shown as written.
TEST(ContactsAccessQuestion, ShowsTheFolderAsWritten) {
    for (const QString& name : test::namesWithMarkup()) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = QStringLiteral("/home/ada/") + name;
        QString shown;
        // The question is modal and holds up the test, so the answer has to come from a timer that
        // fires in the dialog's event loop. It must be running before the question is asked.
        QTimer answering;
        QObject::connect(&answering, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            // The name Qt gives to the informative text's label inside a QMessageBox. If the label
            // is not found, the text stays empty and the comparison fails, but the box is still
            // closed.
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            shown = label != nullptr ? test::shownText(*label) : QString();
            box->reject();
        });
        answering.start(20);
        auto asking = askForContactsAccess(folder, false);
        EXPECT_EQ(QCoro::waitFor(asking), std::nullopt);
        EXPECT_EQ(shown, QStringLiteral("No contacts folder was found at %1. Choose the folder where your contact "
                                        "cards (.vcf files) are kept to link people to your contacts and show their "
                                        "pictures. Nothing is changed or sent anywhere.")
                             .arg(folder));
    }
}

}  // namespace
}  // namespace quorix
