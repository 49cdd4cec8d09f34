#include "platform/contacts/contacts_service.h"

#include "core/app_settings.h"
#include "platform/contacts/vcard_folder_store.h"
#include "support/message_capture.h"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace quorix {
namespace {

const QString kFixture = QStringLiteral(QUORIX_CONTACTS_FIXTURE_DIR);

// The service over the fixture folder with a scripted consent answer, on a settings file of its own.
class ContactsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settingsDir_.isValid());
        AppSettings::useStoreFile(settingsDir_.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override { AppSettings::useStoreFile(QString()); }

    std::unique_ptr<ContactsService> makeService(QString defaultFolder = kFixture) {
        ContactsEnvironment environment;
        environment.defaultFolder = std::move(defaultFolder);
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

    std::unique_ptr<ContactsService> authorizedService() {
        auto service = makeService();
        answer = kFixture;
        EXPECT_TRUE(QCoro::waitFor(service->requestAccess()));
        return service;
    }

    static QStringList names(const std::vector<ContactMatch>& matches) {
        QStringList out;
        for (const ContactMatch& match : matches) out << match.name;
        return out;
    }

    QTemporaryDir settingsDir_;
    std::optional<QString> answer;
    int prompts = 0;
    int storesMade = 0;
    QString promptedFolder;
    bool promptedFolderExists = false;
};

TEST_F(ContactsServiceTest, WithoutAccessNothingIsSearched) {
    auto service = makeService();
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_TRUE(service->search(QStringLiteral("Ada")).empty());
    EXPECT_EQ(storesMade, 0);
}

TEST_F(ContactsServiceTest, SearchFollowsTheNameRuleAndTheCap) {
    auto service = authorizedService();
    struct Case {
        const char* query;
        QStringList names;
    };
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
        EXPECT_EQ(names(service->search(QString::fromUtf8(c.query))), c.names);
    }
}

TEST_F(ContactsServiceTest, EachSearchGivesNewMatchIdentities) {
    auto service = authorizedService();
    const auto first = service->search(QStringLiteral("Grace"));
    const auto second = service->search(QStringLiteral("Hopper"));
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
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(promptedFolder, kFixture);
        EXPECT_TRUE(promptedFolderExists);
        EXPECT_TRUE(QCoro::waitFor(service->requestAccess()));
        EXPECT_EQ(prompts, 1);
    }
    // A later run starts authorised, without asking.
    auto again = makeService();
    EXPECT_TRUE(again->isAuthorized());
    EXPECT_EQ(again->search(QStringLiteral("Ada")).size(), 1u);
    EXPECT_EQ(prompts, 1);
}

TEST_F(ContactsServiceTest, RefusalLeavesAccessOffAndCanBeAskedAgain) {
    auto service = makeService();
    answer = std::nullopt;
    EXPECT_FALSE(QCoro::waitFor(service->requestAccess()));
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_FALSE(makeService()->isAuthorized());
    EXPECT_FALSE(QCoro::waitFor(service->requestAccess()));
    EXPECT_EQ(prompts, 2);
}

TEST_F(ContactsServiceTest, AMissingDefaultFolderOffersAChoiceAndKeepsTheChosenOne) {
    auto service = makeService(QStringLiteral("/nonexistent/contacts"));
    answer = kFixture;
    EXPECT_TRUE(QCoro::waitFor(service->requestAccess()));
    EXPECT_FALSE(promptedFolderExists);
    EXPECT_EQ(service->folder(), kFixture);
    EXPECT_EQ(service->search(QStringLiteral("Plato")).size(), 1u);
}

TEST_F(ContactsServiceTest, FailuresAreLoggedAndGiveNothing) {
    test::MessageCapture log;
    auto service = makeService(QStringLiteral("/nonexistent/contacts"));
    answer = QStringLiteral("/nonexistent/contacts");
    EXPECT_FALSE(QCoro::waitFor(service->requestAccess()));
    EXPECT_FALSE(service->isAuthorized());
    EXPECT_TRUE(log.contains(QStringLiteral("com.quorix.app.contacts: Access request failed: The contacts folder "
                                            "/nonexistent/contacts cannot be read")));

    // Allowed, then the folder goes away.
    QTemporaryDir folder;
    answer = folder.path();
    ASSERT_TRUE(QCoro::waitFor(service->requestAccess()));
    folder.remove();
    EXPECT_TRUE(service->search(QStringLiteral("Ada")).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("com.quorix.app.contacts: Search error: The contacts folder")));
}

}  // namespace
}  // namespace quorix
