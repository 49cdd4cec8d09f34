/*
 * Checks the contacts service from the consent question to the search results, then the
 * downscaling of contact pictures and its cache by themselves. A service test builds a service
 * over a folder of vCards, sets the scripted answer, requests access, and compares the matches a
 * search gives. Consent is written to a settings file, so that file has to be chosen before a
 * service is made, and two services in one test share it. Failures reach the caller as an empty
 * result or a refusal, which is why several tests also capture the log to tell the causes apart.
 */
#include "platform/contacts/contacts_service.h"

#include "core/app_settings.h"
#include "platform/contacts/contact_picture.h"
#include "platform/contacts/vcard_folder_store.h"
#include "support/flat_png.h"
#include "support/message_capture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// The path is a string macro supplied by the build. Expectations below name people from this
// folder, so a card changed, added or removed there can alter the results here.
const QString kFixture = QStringLiteral(QUORIX_CONTACTS_FIXTURE_DIR);

// Encodes a plain picture with the writer Qt has for the named format. Should Qt have no such
// writer, the save fails and the returned array is empty, so a caller relying on a plug-in format
// has to check for that.
QByteArray encoded(QSize size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling them makes the encoded bytes the same on each
    // call.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray png(QSize size) { return encoded(size, "PNG"); }

// A drawing that declares 64×64 pixels: its header passes for a small picture.
const QByteArray kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)"
                        R"(<circle cx="32" cy="32" r="30" fill="teal"/></svg>)";

// The folder store, noting the threads it is read on and how many cards it parsed.
class NotingStore final : public ContactsStore {
public:
    explicit NotingStore(const QString& folder) : inner_(folder) {}
    QString location() const override { return inner_.location(); }
    std::expected<std::vector<StoredContact>, QString> contactsMatchingName(const QString& name) override {
        // Once set, the flag stays set until a test clears it, so a single read on the
        // application's thread among many others is still noticed.
        readOnCallingThread = readOnCallingThread || QThread::currentThread() == qApp->thread();
        ++reads;
        return inner_.contactsMatchingName(name);
    }
    // Passed on without being noted: the counter covers searches by name only.
    std::expected<std::optional<StoredContact>, QString> contact(const QString& identifier) override {
        return inner_.contact(identifier);
    }
    // Static because the service's factory makes the store, leaving the test no pointer to ask;
    // atomic because searches may write from another thread. The values outlast a store, so a test
    // resets them before it counts.
    static inline std::atomic<bool> readOnCallingThread{false};
    static inline std::atomic<int> reads{0};

private:
    VCardFolderStore inner_;
};

// The service over the fixture folder with a scripted consent answer, on a settings file of its own.
class ContactsServiceTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so each gets its own directory, and
    // consent given in one test does not carry over to the next. A failed assertion here keeps the
    // test body from running.
    void SetUp() override {
        ASSERT_TRUE(settingsDir_.isValid());
        AppSettings::useStoreFile(settingsDir_.filePath(QStringLiteral("settings.ini")));
    }
    // Runs before settingsDir_ is destroyed, so the settings stop pointing at the test's file
    // while its directory still exists.
    void TearDown() override { AppSettings::useStoreFile(QString()); }

    // Both lambdas hold the fixture by pointer and read or count when called, not when the service
    // is made. So a test may set the answer after this returns, and the counters add up over the
    // services made in one test. The service must not outlive the fixture.
    std::unique_ptr<ContactsService> makeService(QString defaultFolder = kFixture) {
        ContactsEnvironment environment;
        environment.defaultFolder = std::move(defaultFolder);
        // The folder is taken by value so that it lives in the coroutine's frame. The captured
        // pointer does not: it stays in the lambda object, which therefore has to exist for as
        // long as the coroutine runs.
        environment.prompt = [this](QString folder, bool exists) -> QCoro::Task<std::optional<QString>> {
            ++prompts;
            promptedFolder = folder;
            promptedFolderExists = exists;
            co_return answer;
        };
        environment.makeStore = [this](const QString& folder) -> std::unique_ptr<ContactsStore> {
            ++storesMade;
            return std::make_unique<VCardFolderStore>(folder);
        };
        return std::make_unique<ContactsService>(std::move(environment));
    }

    // A service that has been asked and allowed, so prompts is already 1 when it returns. It
    // checks with EXPECT because GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    std::unique_ptr<ContactsService> authorizedService() {
        auto service = makeService();
        answer = kFixture;
        EXPECT_TRUE(QCoro::waitFor(service->requestAccess()));
        return service;
    }

    // The search's results, waited for.
    static std::vector<ContactMatch> found(ContactsService& service, const QString& name) {
        // Waiting blocks this thread without running its event loop, so a search has to finish
        // without an event being handled here. Taking the result also requires that one was
        // reported: a search that finds nothing must deliver an empty vector, not just end.
        QFuture<std::vector<ContactMatch>> searching = service.search(name);
        searching.waitForFinished();
        return searching.result();
    }

    // Keeps the order of the matches, so comparing these lists also checks the order and any
    // duplicates.
    static QStringList names(const std::vector<ContactMatch>& matches) {
        QStringList out;
        for (const ContactMatch& match : matches) out << match.name;
        return out;
    }

    QTemporaryDir settingsDir_;
    // What the next prompt returns: a folder allows access to that folder, no value refuses. It
    // starts out as a refusal.
    std::optional<QString> answer;
    int prompts = 0;
    int storesMade = 0;
    // The arguments of the latest prompt only; an earlier prompt's values are overwritten.
    QString promptedFolder;
    bool promptedFolderExists = false;
};

// An unauthorised search gives an empty result without error. The zero count shows that neither
// making the service nor searching it reached the store factory.
TEST_F(ContactsServiceTest, WithoutAccessNothingIsSearched) {
    auto service = makeService();
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_TRUE(found(*service, QStringLiteral("Ada")).empty());
    EXPECT_EQ(storesMade, 0);
}

TEST_F(ContactsServiceTest, SearchFollowsTheNameRuleAndTheCap) {
    auto service = authorizedService();
    struct Case {
        const char* query;
        QStringList names;
    };
    // Blank queries give nothing instead of every contact. Words may come in any order and be cut
    // short, and accents do not count: "jose garc" finds "José García". The last case has twelve
    // matching cards, of which exactly Crowd01 to Crowd08 must come back, in that order.
    const std::vector<Case> cases = {
        {"   ", {}},
        {" \t", {}},
        {"  Ada  ", {"Ada Lovelace"}},          // searched with its spaces
        {"lovelace ada", {"Ada Lovelace"}},
        {"eloise", {"Éloïse Dupont"}},
        {"lou", {"Éloïse Dupont"}},             // nickname
        {"acme", {"Acme Corp"}},                // organisation only
        {"analytical", {"Ada Lovelace"}},       // organisation of a named contact
        {"jose garc", {"José García"}},        // vCard 2.1
        {"margaret", {"Margaret Hamilton"}},    // formatted name alone
        {"nobody", {}},
        // Twelve match; the first eight in the store's order are kept.
        {"sam crowd",
         {"Sam Crowd01", "Sam Crowd02", "Sam Crowd03", "Sam Crowd04", "Sam Crowd05", "Sam Crowd06", "Sam Crowd07",
          "Sam Crowd08"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(names(found(*service, QString::fromUtf8(c.query))), c.names);
    }
}

// Finds the same card by its given name and by its family name. The contact identifier names the
// card and must agree between the searches, while the match's id belongs to one result and must
// differ.
TEST_F(ContactsServiceTest, EachSearchGivesNewMatchIdentities) {
    auto service = authorizedService();
    const auto first = found(*service, QStringLiteral("Grace"));
    const auto second = found(*service, QStringLiteral("Hopper"));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].contactIdentifier, second[0].contactIdentifier);
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_TRUE(first[0].thumbnailData.has_value());
}

TEST_F(ContactsServiceTest, AllowingIsStoredAndAskedOnce) {
    {
        auto service = makeService();
        int changes = 0;
        QObject::connect(service.get(), &ContactsService::isAuthorizedChanged, [&] { ++changes; });
        answer = kFixture;
        EXPECT_TRUE(QCoro::waitFor(service->requestAccess()));
        EXPECT_TRUE(service->isAuthorized());
        // Checked before the second request, so the signal is tied to the change from off to on.
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(promptedFolder, kFixture);
        EXPECT_TRUE(promptedFolderExists);
        // Already allowed, so this answers true at once and the prompt count stays at one.
        EXPECT_TRUE(QCoro::waitFor(service->requestAccess()));
        EXPECT_EQ(prompts, 1);
    }
    // A later run starts authorised, without asking.
    auto again = makeService();
    // The first service was destroyed with the block above, so this one can know of the consent
    // only through the settings file. The prompt counter is shared by both, and still reading 1
    // proves that nobody was asked again.
    EXPECT_TRUE(again->isAuthorized());
    EXPECT_EQ(found(*again, QStringLiteral("Ada")).size(), 1u);
    EXPECT_EQ(prompts, 1);
}

TEST_F(ContactsServiceTest, RefusalLeavesAccessOffAndCanBeAskedAgain) {
    auto service = makeService();
    answer = std::nullopt;
    EXPECT_FALSE(QCoro::waitFor(service->requestAccess()));
    EXPECT_FALSE(service->isAuthorized());
    // A second service on the same settings file is unauthorised too, so the refusal was not
    // stored as consent. Making it does not prompt, which keeps the count below at two.
    EXPECT_FALSE(makeService()->isAuthorized());
    EXPECT_FALSE(QCoro::waitFor(service->requestAccess()));
    EXPECT_EQ(prompts, 2);
}

TEST_F(ContactsServiceTest, WithoutAPromptAccessIsRefusedUntilOneIsSet) {
    test::MessageCapture log;
    // The first two members, the prompt and the store factory, are left empty. The search at the
    // end still finds Ada, so the service must supply a store of its own when no factory is given.
    ContactsService service(ContactsEnvironment{{}, {}, kFixture});
    EXPECT_FALSE(QCoro::waitFor(service.requestAccess()));
    EXPECT_FALSE(service.isAuthorized());
    EXPECT_TRUE(log.contains(QStringLiteral("com.quorix.app.contacts: Access request failed: nothing can ask the user")));

    // Agrees to whatever folder is offered, which here is the default one. The same service that
    // refused a moment ago now succeeds, so a missing prompt is not a lasting refusal.
    service.setAccessPrompt([](QString folder, bool) -> QCoro::Task<std::optional<QString>> { co_return folder; });
    EXPECT_TRUE(QCoro::waitFor(service.requestAccess()));
    EXPECT_EQ(found(service, QStringLiteral("Ada")).size(), 1u);
}

// The prompt is offered the missing default and told that it does not exist. The folder in the
// answer then replaces it, both in what folder() reports and in what is searched.
TEST_F(ContactsServiceTest, AMissingDefaultFolderOffersAChoiceAndKeepsTheChosenOne) {
    auto service = makeService(QStringLiteral("/nonexistent/contacts"));
    answer = kFixture;
    EXPECT_TRUE(QCoro::waitFor(service->requestAccess()));
    EXPECT_FALSE(promptedFolderExists);
    EXPECT_EQ(service->folder(), kFixture);
    EXPECT_EQ(found(*service, QStringLiteral("Plato")).size(), 1u);
}

TEST_F(ContactsServiceTest, FailuresAreLoggedAndGiveNothing) {
    test::MessageCapture log;
    auto service = makeService(QStringLiteral("/nonexistent/contacts"));
    answer = QStringLiteral("/nonexistent/contacts");
    // The user agreed, yet the request fails because the folder cannot be read: consent alone does
    // not authorise.
    EXPECT_FALSE(QCoro::waitFor(service->requestAccess()));
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_TRUE(log.contains(QStringLiteral("com.quorix.app.contacts: Access request failed: The contacts folder "
                                            "/nonexistent/contacts cannot be read")));

    // Allowed, then the folder goes away.
    QTemporaryDir folder;
    answer = folder.path();
    // The earlier failure left the service unauthorised, so it prompts again and takes the new
    // answer. The folder is empty, which is accepted: having no cards is not an error, unlike a
    // folder that cannot be read.
    ASSERT_TRUE(QCoro::waitFor(service->requestAccess()));
    folder.remove();
    // To the caller this looks the same as a search without matches; only the log tells them
    // apart. The text checked below stops before the path, as the temporary folder's name differs
    // from run to run.
    EXPECT_TRUE(found(*service, QStringLiteral("Ada")).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("com.quorix.app.contacts: Search error: The contacts folder")));
}

TEST_F(ContactsServiceTest, TheFolderIsSearchedOffTheCallingThreadByOneKeptStore) {
    ContactsEnvironment environment;
    environment.defaultFolder = kFixture;
    environment.prompt = [](QString folder, bool) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(folder);
    };
    // Declared ahead of the service, so it outlives the factory that refers to it.
    int made = 0;
    environment.makeStore = [&made](const QString& folder) -> std::unique_ptr<ContactsStore> {
        ++made;
        return std::make_unique<NotingStore>(folder);
    };
    ContactsService service(std::move(environment));
    ASSERT_TRUE(QCoro::waitFor(service.requestAccess()));
    // Cleared after access is granted, so whatever the request itself did is left out and only the
    // three searches are counted.
    NotingStore::readOnCallingThread = false;
    NotingStore::reads = 0;
    for (const char* query : {"Ada", "Grace", "Plato"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(found(service, QString::fromUtf8(query)).size(), 1u);
    }
    // Three searches give three reads, none on the application's thread. The store count was not
    // reset, so it also covers the access request: that and the searches together made one store.
    EXPECT_EQ(NotingStore::reads.load(), 3);
    EXPECT_FALSE(NotingStore::readOnCallingThread.load());
    EXPECT_EQ(made, 1);  // the parsed cards are kept between searches
}

TEST_F(ContactsServiceTest, MatchesCarryPicturesScaledDownToTheRow) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char* uid;
        QSize photo;
        QSize shown;
    };
    // The longer side is brought to 64 and the other follows in proportion: 4000×2000 gives 64×32,
    // and 300×900 gives 300 × 64 / 900 = 21.3, so 21×64. A picture already within 64 on both sides
    // keeps its size.
    const std::vector<Case> cases = {
        {"wide", {4000, 2000}, {64, 32}},
        {"tall", {300, 900}, {21, 64}},
        {"small", {40, 30}, {40, 30}},  // never enlarged
    };
    // All cards go into one file and share the family name "Pictured", so a single search returns
    // them together.
    QByteArray cards;
    for (const Case& c : cases) {
        cards += QByteArray("BEGIN:VCARD\nVERSION:3.0\nUID:") + c.uid + "\nN:Pictured;" + c.uid +
                 ";;;\nPHOTO;ENCODING=b;TYPE=PNG:" + png(c.photo).toBase64() + "\nEND:VCARD\n";
    }
    QFile file(folder.filePath(QStringLiteral("pictured.vcf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(cards);
    // Closing writes out what is still buffered; the service reads the file by its path and would
    // otherwise see it cut short.
    file.close();
    auto service = makeService(folder.path());
    answer = folder.path();
    ASSERT_TRUE(QCoro::waitFor(service->requestAccess()));
    const auto matches = found(*service, QStringLiteral("Pictured"));
    // Checked first because the loop pairs matches and cases by index. That pairing relies on the
    // cards coming back in file order, which here is not alphabetical.
    ASSERT_EQ(matches.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].uid);
        ASSERT_TRUE(matches[i].thumbnailData.has_value());
        EXPECT_EQ(QImage::fromData(*matches[i].thumbnailData).size(), cases[i].shown);
    }
}

TEST_F(ContactsServiceTest, PicturesOfTooManyPixelsOrNotInARasterFormatAreSkippedOnceAndTheContactsStillFound) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // 36 million pixels in 110 KB.
    const QByteArray huge = test::flatPng({6000, 6000}, Qt::darkCyan);
    QFile file(folder.filePath(QStringLiteral("pictured.vcf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("BEGIN:VCARD\nVERSION:3.0\nUID:drawn\nN:Pictured;Drawn;;;\nPHOTO;ENCODING=b;TYPE=SVG:" + kSvg.toBase64() +
               "\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nUID:huge\nN:Pictured;Huge;;;\nPHOTO;ENCODING=b;TYPE=PNG:" +
               huge.toBase64() + "\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nUID:small\nN:Pictured;Small;;;\nPHOTO;ENCODING=b;TYPE=PNG:" +
               png({300, 300}).toBase64() + "\nEND:VCARD\n");
    file.close();
    auto service = makeService(folder.path());
    answer = folder.path();
    ASSERT_TRUE(QCoro::waitFor(service->requestAccess()));

    // Capturing starts once access is granted, so the counts below cover the searches alone.
    test::MessageCapture log;
    // A refused picture has to be remembered just like a scaled one. If it were examined again on
    // each search, the two messages would appear three times each instead of once.
    for (int search = 0; search < 3; ++search) {
        SCOPED_TRACE(search);
        const auto matches = found(*service, QStringLiteral("Pictured"));
        // All three contacts are found, though two lose their picture. The indexes used next
        // depend on this order.
        ASSERT_EQ(names(matches), (QStringList{"Drawn Pictured", "Huge Pictured", "Small Pictured"}));
        EXPECT_FALSE(matches[0].thumbnailData.has_value());
        EXPECT_FALSE(matches[1].thumbnailData.has_value());
        ASSERT_TRUE(matches[2].thumbnailData.has_value());
        EXPECT_EQ(QImage::fromData(*matches[2].thumbnailData).size(), QSize(64, 64));
    }
    // Read once, however often they are found.
    EXPECT_EQ(log.lines().filter(QStringLiteral("A contact picture of 6000×6000 pixels was skipped")).size(), 1)
        << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(log.lines().filter(QStringLiteral("A contact picture in SVG format was skipped")).size(), 1)
        << log.lines().join(u'\n').toStdString();
}

// Only the raster formats a vCard carries are decoded, told from the bytes whatever the card says.
TEST(ContactPicture, OnlyRasterFormatsAreDecoded) {
    // The smallest GIF: one pixel.
    const QByteArray gif = QByteArray::fromHex("47494638396101000100800000ffffff0000002c00000000010001000002024401003b");
    struct Case {
        const char* name;
        QByteArray data;
        std::optional<QSize> shown;  // none: skipped
        const char* logged;          // what the log says of a skipped one; empty: nothing
    };
    // A format is accepted by name, not because Qt can read it: ICO and XPM at 16×16 are raster
    // pictures well within 64, yet they are skipped with a message. Accepted pictures of 300×150
    // become 64×32, and the one-pixel GIF stays as it is. Plain text has no recognisable format
    // and is passed over silently.
    const std::vector<Case> cases = {
        {"JPEG", encoded({300, 150}, "JPEG"), QSize(64, 32), ""},
        {"PNG", encoded({300, 150}, "PNG"), QSize(64, 32), ""},
        {"GIF", gif, QSize(1, 1), ""},
        {"BMP", encoded({300, 150}, "BMP"), QSize(64, 32), ""},
        {"SVG declaring 64×64", kSvg, std::nullopt, "A contact picture in SVG format was skipped"},
        {"SVG with an XML declaration", "<?xml version=\"1.0\"?>\n" + kSvg, std::nullopt,
         "A contact picture in SVG format was skipped"},
        {"XPM", encoded({16, 16}, "XPM"), std::nullopt, "A contact picture in XPM format was skipped"},
        {"ICO", encoded({16, 16}, "ICO"), std::nullopt, "A contact picture in ICO format was skipped"},
        {"text", "not a picture", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards against an encoder missing from this Qt: with no bytes, a case that expects a
        // skip could pass without testing its format.
        ASSERT_FALSE(c.data.isEmpty());
        // A new capture for each case, so a message from an earlier format cannot count towards
        // this one.
        test::MessageCapture log;
        const auto picture = downscaledPicture(c.data, 64);
        ASSERT_EQ(picture.has_value(), c.shown.has_value());
        if (picture) {
            EXPECT_EQ(QImage::fromData(*picture).size(), *c.shown);
        }
        const QStringList warned = log.lines().filter(QStringLiteral("contact picture"));
        // Tests the first character: an empty string means the case expects no message about a
        // contact picture.
        if (*c.logged) {
            ASSERT_EQ(warned.size(), 1) << warned.join(u'\n').toStdString();
            EXPECT_TRUE(warned.front().contains(QLatin1String(c.logged))) << warned.front().toStdString();
        } else {
            EXPECT_TRUE(warned.isEmpty()) << warned.join(u'\n').toStdString();
        }
    }
}

TEST(ContactPicture, ThePixelCountIsReadFromTheHeaderBeforeDecoding) {
    struct Case {
        const char* name;
        QSize size;
        std::optional<QSize> shown;  // none: skipped
    };
    // The limit is on the product of the sides, 4096 × 4096 = 16,777,216 pixels, and is inclusive.
    // 4096×4097 is over it by one row of 4096, while 8192×2048 comes to exactly the limit and
    // passes despite its longer side. One pixel by 20 million fails although it is so narrow. For
    // the strip, 2 × 64 / 1000 would round to zero, so the short side is held at 1.
    const std::vector<Case> cases = {
        {"20000x20000", {20000, 20000}, std::nullopt},
        {"one row over the limit", {4096, 4097}, std::nullopt},
        {"one pixel wide and very long", {1, 20'000'000}, std::nullopt},
        {"at the limit", {4096, 4096}, QSize(64, 64)},
        {"wide, at the limit", {8192, 2048}, QSize(64, 16)},
        {"a thin strip", {1000, 2}, QSize(64, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = downscaledPicture(test::flatPng(c.size, Qt::black, true), 64);
        ASSERT_EQ(picture.has_value(), c.shown.has_value());
        if (picture) {
            EXPECT_EQ(QImage::fromData(*picture).size(), *c.shown);
        }
    }
}

TEST(ContactPicture, TheCacheKeepsEachPictureOnceUpToItsBound) {
    ContactPictureCache cache;
    const QByteArray picture = png({300, 150});
    const auto first = cache.downscaled(picture, 64);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(QImage::fromData(*first).size(), QSize(64, 32));
    // Equal bytes alone would not show a cache hit, since scaling again could give the same
    // picture; the size staying at 1 shows that no second entry was added.
    EXPECT_EQ(cache.downscaled(picture, 64), first);
    EXPECT_EQ(cache.size(), 1);
    // Another side, or other bytes, are other entries.
    EXPECT_EQ(QImage::fromData(*cache.downscaled(picture, 32)).size(), QSize(32, 16));
    EXPECT_EQ(QImage::fromData(*cache.downscaled(png({300, 100}), 64)).size(), QSize(64, 21));
    EXPECT_EQ(cache.size(), 3);
    // Each width differs, so each picture has its own bytes and needs its own entry. With the
    // three already held, an unbounded cache would end 23 over the limit. Calls made once it is
    // full must still return a picture.
    for (int i = 0; i < ContactPictureCache::kMostEntries + 20; ++i) {
        EXPECT_TRUE(cache.downscaled(test::flatPng({1 + i, 1}, Qt::black, true), 64).has_value());
    }
    EXPECT_EQ(cache.size(), ContactPictureCache::kMostEntries);
}

TEST(ContactPicture, ShrinksLargePicturesAndLeavesTheProcessWideLimitAlone) {
    // Qt keeps this limit in a static, shared by every image reader in the process. It is read
    // before and after one successful and one failed call, as either path could leave it changed.
    const int limitBefore = QImageReader::allocationLimit();
    const auto small = downscaledPicture(png({1000, 500}), 128);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(QImage::fromData(*small).size(), QSize(128, 64));
    EXPECT_FALSE(downscaledPicture(QByteArray("not a picture"), 128).has_value());
    // Other threads decode other pictures meanwhile: the limit they see is not ours to change.
    EXPECT_EQ(QImageReader::allocationLimit(), limitBefore);
}

}  // namespace
}  // namespace quorix
