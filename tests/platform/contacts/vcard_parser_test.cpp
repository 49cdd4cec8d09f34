/*
 * Checks how vCard text becomes stored contacts, how a name query is matched against them, and how
 * a contact turns into the match shown to the user. Some tests read cards from the shared folder
 * through a new store, while others hand text straight to the parser, which lets them set limits
 * or use broken input. A theme throughout is that damage stays local: a bad picture, an oversized
 * card or a stray line is dropped and the cards around it survive. The last tests keep one store
 * while the files beneath it change.
 */
#include "platform/contacts/contact_match.h"
#include "platform/contacts/contact_name_match.h"
#include "platform/contacts/vcard_folder_store.h"
#include "platform/contacts/vcard_parser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

const QString kFixture = QStringLiteral(QUORIX_CONTACTS_FIXTURE_DIR);

// Makes a new store on each call, so nothing carries over between cases. An unreadable folder is
// recorded as a failure here, whereas an unknown identifier just gives no value and is left for
// the caller to assert on.
std::optional<StoredContact> fixtureContact(const QString& identifier) {
    VCardFolderStore store(kFixture);
    auto found = store.contact(identifier);
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::nullopt;
}

TEST(VCardParsing, ReadsTheFieldsOfEachVersion) {
    struct Case {
        const char* identifier;
        const char* given;
        const char* family;
        const char* formatted;
        const char* organization;
        QStringList emails;
        QStringList phones;
    };
    // Absent properties come out as empty strings and lists, not as errors. The company card has
    // no formatted name, and the parser leaves it empty instead of filling in the organisation. A
    // UID is kept whole, with its "urn:uuid:" prefix. Emails and phones stay in card order, which
    // matters because the first of each is shown later.
    const std::vector<Case> cases = {
        {"ada-1", "Ada", "Lovelace", "Ada Lovelace", "Analytical Engines", {"ada@engines.example", "ada@home.example"},
         {"+44 20 7946 0001", "+44 20 7946 0002"}},
        {"eloise-2", "Éloïse", "Dupont", "Éloïse Dupont", "", {}, {}},
        {"acme-3", "", "", "", "Acme Corp", {}, {"555-0100"}},
        {"urn:uuid:grace-6", "Grace", "Hopper", "Grace Hopper", "", {"grace@navy.example"}, {}},
        // vCard 2.1 quoted-printable across a soft line break, in UTF-8.
        {"jose-8", "José", "García", "José García", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const auto contact = fixtureContact(QString::fromUtf8(c.identifier));
        ASSERT_TRUE(contact.has_value());
        EXPECT_EQ(contact->givenName, QString::fromUtf8(c.given));
        EXPECT_EQ(contact->familyName, QString::fromUtf8(c.family));
        EXPECT_EQ(contact->formattedName, QString::fromUtf8(c.formatted));
        EXPECT_EQ(contact->organization, QString::fromUtf8(c.organization));
        EXPECT_EQ(contact->emails, c.emails);
        EXPECT_EQ(contact->phones, c.phones);
    }
    // Read without checking for a value: the loop has already found both cards, and a failed
    // assertion there would have ended the test. Several nicknames or middle names in one property
    // become separate entries, in order.
    EXPECT_EQ(fixtureContact(QStringLiteral("eloise-2"))->nicknames, (QStringList{"Lou", "Lulu"}));
    EXPECT_EQ(fixtureContact(QStringLiteral("urn:uuid:grace-6"))->additionalNames,
              (QStringList{"Brewster", "Rear Admiral"}));
}

TEST(VCardParsing, KeepsOnlyInlinePicturesThatDecode) {
    struct Case {
        const char* identifier;
        bool hasPicture;
    };
    const std::vector<Case> cases = {
        {"ada-1", true},              // base64 folded over two lines (3.0)
        {"urn:uuid:grace-6", true},   // data: address (4.0)
        {"linus-7", false},           // a remote address: never fetched
        {"jose-8", false},            // broken base64
        {"plato-5", false},           // no picture at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const auto contact = fixtureContact(QString::fromUtf8(c.identifier));
        // The card itself must be found in each case, including those whose picture is unusable: a
        // bad picture costs the contact only its picture.
        ASSERT_TRUE(contact.has_value());
        ASSERT_EQ(contact->thumbnailData.has_value(), c.hasPicture);
        if (c.hasPicture) {
            EXPECT_FALSE(QImage::fromData(*contact->thumbnailData).isNull());
        }
    }
}

TEST(VCardParsing, DropsPicturesOverTheLimitAndKeepsTheCard) {
    QFile file(kFixture + QStringLiteral("/team.vcf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only the picture limit is lowered, to 16 bytes against the picture's 73; the other limits
    // keep their defaults, so nothing else can cause the drop.
    VCardLimits limits;
    limits.maxPictureBytes = 16;  // the fixture's picture has 73 bytes
    const auto contacts = parseVCards(file.readAll(), QStringLiteral("team.vcf"), limits);
    ASSERT_FALSE(contacts.empty());
    EXPECT_EQ(contacts.front().identifier, QStringLiteral("ada-1"));
    EXPECT_FALSE(contacts.front().thumbnailData.has_value());
}

TEST(VCardParsing, SurvivesMalformedText) {
    // Traced through: the line without a colon and the stray END are ignored. The inner card does
    // not replace the outer FN, and its END closes only itself, so the email after it still
    // belongs to the outer card. The last card has no END and is dropped, which leaves one
    // contact. The "\," in its name is an escaped comma.
    const QByteArray text =
        "garbage line without colon\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\r\nFN:Kept\\, Escaped\r\nBEGIN:VCARD\r\nFN:Embedded agent\r\nEND:VCARD\r\nEMAIL:kept@x.example\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\r\nFN:Never closed\r\n";
    const auto contacts = parseVCards(text, QStringLiteral("broken.vcf"));
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].formattedName, QStringLiteral("Kept, Escaped"));
    EXPECT_EQ(contacts[0].emails, QStringList{QStringLiteral("kept@x.example")});
}

TEST(VCardParsing, ASoftLineBreakContinuesOnlyAQuotedPrintableProperty) {
    // Each text holds one card whose FN (or a line before it) ends a physical line, then a second
    // card "Next". A line ending in "=" continues only when its own property is quoted-printable.
    struct Case {
        const char* what;
        QByteArray lines;
        QStringList names;
    };
    // In "Jos=" followed by "=C3=A9", the trailing "=" is removed, the lines are joined to
    // "Jos=C3=A9", and decoding gives "José". Folding is separate: a line starting with a blank
    // continues the one before and loses just that blank, so "Ada" and "  Lovelace" give "Ada
    // Lovelace" with one space left. In the plain "Ada=" case the next line stands alone, has no
    // colon, and is ignored.
    const std::vector<Case> cases = {
        {"a note that only mentions the encoding", "FN:Ada\r\nNOTE:send it as QUOTED-PRINTABLE=\r\n", {"Ada", "Next"}},
        {"the encoding named in the group", "QUOTED-PRINTABLE.FN:Ada=\r\n", {"Ada=", "Next"}},
        {"the encoding as a type, not an encoding", "FN:Ada\r\nEMAIL;TYPE=QUOTED-PRINTABLE:ada@x.example=\r\n",
         {"Ada", "Next"}},
        {"a plain value ending in =", "FN:Ada=\r\nLovelace\r\n", {"Ada=", "Next"}},
        {"ENCODING=QUOTED-PRINTABLE", "FN;ENCODING=QUOTED-PRINTABLE:Jos=\r\n=C3=A9\r\n", {"José", "Next"}},
        {"the bare 2.1 parameter", "FN;CHARSET=UTF-8;QUOTED-PRINTABLE:Jo=\r\ns=C3=A9 Garc=\r\n=C3=ADa\r\n",
         {"José García", "Next"}},
        {"a soft break and a folded line", "FN;ENCODING=QUOTED-PRINTABLE:Ad=\r\na\r\n  Lovelace\r\n",
         {"Ada Lovelace", "Next"}},
        {"a folded line (one blank removed)", "FN:Ada\r\n\t Lovelace\r\n", {"Ada Lovelace", "Next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second card is there to reveal a wrong continuation. If a line ending in "=" were
        // joined by mistake just before END:VCARD, the first card would not close and "Next" would
        // be taken for a card embedded in it, so its name would be missing from the list.
        const QByteArray text = "BEGIN:VCARD\r\nVERSION:2.1\r\n" + c.lines +
                                "END:VCARD\r\nBEGIN:VCARD\r\nFN:Next\r\nEND:VCARD\r\n";
        QStringList names;
        for (const StoredContact& contact : parseVCards(text, QStringLiteral("folds.vcf"))) {
            names.append(contact.formattedName);
        }
        EXPECT_EQ(names, c.names);
    }
}

TEST(VCardParsing, ReadsSoftLineBreaksInOnePass) {
    // 2 MB of quoted-printable soft line breaks: read line by line with the value rescanned at
    // every break, this took minutes. The bound only tells a finished read from a hung one;
    // bench/contacts measures the speed.
    QByteArray text = "BEGIN:VCARD\r\nFN:Ada\r\nNOTE;ENCODING=QUOTED-PRINTABLE:";
    while (text.size() < 2 * 1024 * 1024) text += "a=\r\n";
    // The loop adds four bytes at a time, so about 524,000 breaks come before this. The final line
    // has no "=" at its end, which ends the property and lets END:VCARD be read as a line of its
    // own.
    text += "b\r\nEND:VCARD\r\n";
    QElapsedTimer timer;
    timer.start();
    const auto contacts = parseVCards(text, QStringLiteral("long.vcf"));
    EXPECT_LT(timer.elapsed(), 20000) << "not finished within 20 s";
    // Getting the contact back also shows that a card of just over 2 MB fits within the default
    // limits.
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].formattedName, QStringLiteral("Ada"));
}

TEST(VCardParsing, DropsACardOverTheSizeLimitAndKeepsTheOthersAndTheirIdentifiers) {
    const QByteArray text = "BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nFN:Two\r\nNOTE:" + QByteArray(300, 'x') + "\r\nEMAIL:two@x.example\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nFN:Three\r\nEND:VCARD\r\n";
    // The second card's note alone has 300 characters, over the 200 allowed, while its neighbours
    // are far below it.
    VCardLimits limits;
    limits.maxCardBytes = 200;
    const auto limited = parseVCards(text, QStringLiteral("big.vcf"), limits);
    const auto whole = parseVCards(text, QStringLiteral("big.vcf"));
    ASSERT_EQ(whole.size(), 3u);
    ASSERT_EQ(limited.size(), 2u);
    EXPECT_EQ(limited[0].formattedName, QStringLiteral("One"));
    EXPECT_EQ(limited[1].formattedName, QStringLiteral("Three"));
    // None of these cards has a UID, so identifiers depend on position. A dropped card must still
    // be counted: "Three" is second in the limited list but keeps the identifier of the third
    // card. Otherwise a change of limit would rename every such card that follows a dropped one.
    EXPECT_EQ(limited[1].identifier, whole[2].identifier);
}

// Without a UID the identifier depends on both the file and the card's place in it. The same text
// under another path must give other identifiers, and two cards in one file must differ, while a
// repeated read must agree. The text uses bare line feeds, which the parser accepts as well as
// CRLF.
TEST(VCardParsing, IdentifiesCardsWithoutUidStablyByFileAndPosition) {
    const QByteArray text = "BEGIN:VCARD\nFN:One\nEND:VCARD\nBEGIN:VCARD\nFN:Two\nEND:VCARD\n";
    const auto first = parseVCards(text, QStringLiteral("/a/cards.vcf"));
    const auto again = parseVCards(text, QStringLiteral("/a/cards.vcf"));
    const auto elsewhere = parseVCards(text, QStringLiteral("/b/cards.vcf"));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].identifier, again[0].identifier);
    EXPECT_NE(first[0].identifier, first[1].identifier);
    EXPECT_NE(first[0].identifier, elsewhere[0].identifier);
    EXPECT_TRUE(first[0].identifier.startsWith(QStringLiteral("vcf-")));
}

TEST(ContactNameMatching, EveryTokenStartsAWordOfAName) {
    StoredContact contact;
    contact.formattedName = QStringLiteral("Éloïse Dupont");
    contact.givenName = QStringLiteral("Éloïse");
    contact.familyName = QStringLiteral("Dupont");
    contact.nicknames = {QStringLiteral("Lulu")};
    contact.organization = QStringLiteral("Acme Corp");
    struct Case {
        const char* query;
        bool matches;
    };
    // Each word of the query has to begin some word of the names or the organisation, in any
    // order, ignoring case and accents. "dup elo" fits Dupont and Éloïse; "pont" fails because it
    // only occurs inside a word; "eloise x" fails on its second word. A tab separates words like a
    // space. A query without words matches nobody, although "every word fits" would be true of it.
    const std::vector<Case> cases = {
        {"eloise", true},  {"ÉLO", true},       {"dup elo", true}, {"  Dupont  ", true}, {"lulu", true},
        {"corp", true},    {"pont", false},     {"eloise x", false}, {"", false},        {" \t ", false},
        {"Dupont\tÉloïse", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(matchesContactName(QString::fromUtf8(c.query), contact), c.matches);
    }
}

TEST(MakeContactMatch, FillsEachFieldByItsRule) {
    struct Case {
        const char* identifier;
        const char* name;
        std::optional<QString> email;
        std::optional<QString> phone;
        std::optional<QString> organization;
        bool picture;
    };
    // The name falls back in steps: the person's name, then the organisation, then "Unknown", even
    // when an email is known. Ada has two emails and two phones, and the first of each is used. A
    // field the card lacks becomes no value instead of an empty string, so the view can tell it is
    // absent. Plato has a single name, which must not bring along the space that would join a
    // second.
    const std::vector<Case> cases = {
        {"ada-1", "Ada Lovelace", "ada@engines.example", "+44 20 7946 0001", "Analytical Engines", true},
        {"acme-3", "Acme Corp", std::nullopt, "555-0100", "Acme Corp", false},
        {"nameless-4", "Unknown", "someone@nowhere.example", std::nullopt, std::nullopt, false},
        {"plato-5", "Plato", std::nullopt, std::nullopt, std::nullopt, false},  // no trailing space
        {"linus-7", "Linus Remote", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const auto contact = fixtureContact(QString::fromUtf8(c.identifier));
        ASSERT_TRUE(contact.has_value());
        const ContactMatch match = makeContactMatch(*contact);
        EXPECT_EQ(match.contactIdentifier, QString::fromUtf8(c.identifier));
        EXPECT_EQ(match.name, QString::fromUtf8(c.name));
        EXPECT_EQ(match.email, c.email);
        EXPECT_EQ(match.phone, c.phone);
        EXPECT_EQ(match.organization, c.organization);
        EXPECT_EQ(match.thumbnailData.has_value(), c.picture);
    }
}

TEST(VCardFolderStore, SeesFilesChangedAddedAndRemovedSinceTheLastRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is closed when the lambda returns, so its text is on disk before the store looks. A
    // failed assertion leaves only the lambda, not the test.
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    write(QStringLiteral("a.vcf"), "BEGIN:VCARD\nUID:1\nFN:Ann Old\nEND:VCARD\n");
    // One store serves the whole test; a new one for each read would see the changes anyway and
    // prove nothing.
    VCardFolderStore store(dir.path());
    ASSERT_EQ(store.contactsMatchingName(QStringLiteral("ann"))->size(), 1u);

    // The new text is longer than the old, so the file's size changes even if both writes fall
    // within one tick of its modification time.
    write(QStringLiteral("a.vcf"), "BEGIN:VCARD\nUID:1\nFN:Ann Newname and more text\nEND:VCARD\n");
    QDir(dir.path()).mkdir(QStringLiteral("work"));
    // This file lies in a subfolder, so finding its card also shows that the store looks below the
    // top folder.
    write(QStringLiteral("work/b.vcf"), "BEGIN:VCARD\nUID:2\nFN:Ann Second\nEND:VCARD\n");
    auto names = [&] {
        QStringList out;
        const auto found = store.contactsMatchingName(QStringLiteral("ann"));
        EXPECT_TRUE(found.has_value());
        if (found) {
            for (const StoredContact& c : *found) out << c.formattedName;
        }
        return out;
    };
    // The old name must be gone as well as the new one present, and the top folder's file comes
    // before the subfolder's.
    EXPECT_EQ(names(), (QStringList{"Ann Newname and more text", "Ann Second"}));
    QFile::remove(dir.filePath(QStringLiteral("a.vcf")));
    // With the file removed, cards read from it earlier must not be returned any more.
    EXPECT_EQ(names(), QStringList{QStringLiteral("Ann Second")});
}

// A missing folder is reported as an error and not as an empty list, so that a caller can tell it
// from a folder where nobody matches.
TEST(VCardFolderStore, AMissingFolderIsAnError) {
    VCardFolderStore store(QStringLiteral("/nonexistent/contacts"));
    EXPECT_FALSE(store.contactsMatchingName(QStringLiteral("ann")).has_value());
}

}  // namespace
}  // namespace quorix
