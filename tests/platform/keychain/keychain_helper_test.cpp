/*
 * Checks KeychainHelper's save, read and delete against interchangeable backends, then the Secret
 * Service backend on its own. The helper is static and sends its calls to one process-wide
 * backend, so the parameterized fixture installs a backend before each test and resets it
 * afterwards. Items are written under the app's real service name, and random account names keep
 * them apart from others. A wrapper whose writes fail covers the error path.
 */
#include "platform/keychain/keychain_helper.h"

#include "platform/keychain/in_memory_keychain.h"
#include "platform/keychain/secret_service_keychain.h"
#include "support/components.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quorix {
namespace {

// The service name is fixed and only the account varies, so the account name alone tells the app's
// items apart.
TEST(KeychainQueries, NameTheAppServiceAndTheAccount) {
    EXPECT_EQ(KeychainHelper::baseQuery("llm_api_key.openai"), (KeychainQuery{"com.quorix.app", "llm_api_key.openai"}));
}

TEST(KeychainErrors, DescribeTheStatusInDecimal) {
    EXPECT_EQ(KeychainError::saveFailed(-25299).localizedDescription(), "Keyring save failed with status -25299");
    EXPECT_EQ(KeychainError::saveFailed(2).localizedDescription(), "Keyring save failed with status 2");
}

struct BackendCase {
    const char* name;
    bool needsSecretService;
    // A factory rather than an instance, so each test gets its own backend, made only after the
    // component check.
    std::function<std::shared_ptr<KeychainBackend>()> make;
};

// The same behaviour holds on the real Secret Service and on the in-memory store that other
// code's tests rely on.
class KeychainHelperOnBackend : public ::testing::TestWithParam<BackendCase> {
protected:
    void SetUp() override {
        if (GetParam().needsSecretService) {
            QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
        }
        KeychainHelper::setBackend(GetParam().make());
        // A new random prefix per test prevents clashes with real items and with leftovers from a
        // run that was cut short.
        prefix_ = "quorix-test-" + QUuid::createUuid().toString(QUuid::Id128) + ".";
    }
    void TearDown() override {
        // Delete first, reset second: deleteItem works through the installed backend, so after the
        // reset these items would be out of its reach.
        for (const QString& account : used_) KeychainHelper::deleteItem(account);
        KeychainHelper::setBackend(nullptr);
    }

    QString account(const QString& name) {
        // The name is recorded before anything is stored, so cleanup covers it even if the test
        // stops at a failed assertion.
        used_.append(prefix_ + name);
        return used_.last();
    }

    QString prefix_;
    QStringList used_;
};

TEST_P(KeychainHelperOnBackend, ReadsBackExactlyWhatWasSaved) {
    struct Case {
        const char* name;
        QByteArray data;
    };
    const std::vector<Case> cases = {
        {"token", "eyJhbGciOiJIUzI1NiJ9.payload.signature"},
        {"binary", QByteArray("\x00\x01\xff\xfe\x00 end", 9)},
        {"json", R"([{"id":"acc-1","email":"a@example.com"}])"},
        {"large", QByteArray(64 * 1024, 'k')},
    };
    for (const Case& c : cases) {
        const QString name = account(c.name);
        ASSERT_TRUE(KeychainHelper::saveData(c.data, name).has_value()) << c.name;
        EXPECT_EQ(KeychainHelper::read(name), c.data) << c.name;
    }
}

// The value first grows, then shrinks to one byte, so leftovers of a longer value or a second item
// under the same name would show.
TEST_P(KeychainHelperOnBackend, SavingAgainReplacesTheValue) {
    const QString name = account("supabase_access_token");
    ASSERT_TRUE(KeychainHelper::save("first", name).has_value());
    ASSERT_TRUE(KeychainHelper::save("second, longer value", name).has_value());
    EXPECT_EQ(KeychainHelper::read(name), QByteArray("second, longer value"));
    ASSERT_TRUE(KeychainHelper::save("3", name).has_value());
    EXPECT_EQ(KeychainHelper::read(name), QByteArray("3"));
}

// The optional carries the difference: no value means no item, while an empty array means an item
// with nothing in it.
TEST_P(KeychainHelperOnBackend, AnEmptyValueIsStoredAndDiffersFromNoItem) {
    const QString empty = account("empty");
    EXPECT_FALSE(KeychainHelper::read(account("never-written")).has_value());
    ASSERT_TRUE(KeychainHelper::save("", empty).has_value());
    const auto value = KeychainHelper::read(empty);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->isEmpty());
}

TEST_P(KeychainHelperOnBackend, TextRoundTripsThroughUtf8) {
    const QString text = QString::fromUtf8("Grüße, 東京 — 🎙️ key=ä&b");
    const QString name = account("llm_api_key.claude");
    ASSERT_TRUE(KeychainHelper::save(text, name).has_value());
    const auto value = KeychainHelper::read(name);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(QString::fromUtf8(*value), text);
}

// One account name is the beginning of the other, so matching by prefix would read or delete the
// wrong item.
TEST_P(KeychainHelperOnBackend, AccountsAreKeptApartAndDeletedOneByOne) {
    const QString a = account("integration_slack");
    const QString b = account("integration_slack_backup");
    ASSERT_TRUE(KeychainHelper::save("slack", a).has_value());
    ASSERT_TRUE(KeychainHelper::save("backup", b).has_value());
    KeychainHelper::deleteItem(a);
    EXPECT_FALSE(KeychainHelper::read(a).has_value());
    EXPECT_EQ(KeychainHelper::read(b), QByteArray("backup"));
    KeychainHelper::deleteItem(a);  // deleting nothing is harmless
    EXPECT_EQ(KeychainHelper::read(b), QByteArray("backup"));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, KeychainHelperOnBackend,
    ::testing::Values(BackendCase{"InMemory", false, [] { return std::make_shared<InMemoryKeychain>(); }},
                      BackendCase{"SecretService", true, [] { return std::make_shared<SecretServiceKeychain>(); }}),
    [](const ::testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

// The backend under test, except that every write fails with the given status.
class FailingWrites : public KeychainBackend {
public:
    FailingWrites(std::shared_ptr<KeychainBackend> store, Status status) : store_(std::move(store)), status_(status) {}
    std::optional<QByteArray> copyMatching(const KeychainQuery& query) override { return store_->copyMatching(query); }
    // Nothing reaches the wrapped store, while reads and removals still do, so the old value can
    // be read back and TearDown can delete it.
    Status add(const KeychainQuery&, const QByteArray&) override { return status_; }
    Status remove(const KeychainQuery& query) override { return store_->remove(query); }

private:
    std::shared_ptr<KeychainBackend> store_;
    Status status_;
};

TEST_P(KeychainHelperOnBackend, AFailedSaveKeepsTheOldValue) {
    const QString name = account("nylas_accounts_v1");
    ASSERT_TRUE(KeychainHelper::save("old value", name).has_value());
    // The argument is evaluated before the new backend is installed, so the wrapper holds the real
    // store and not itself.
    KeychainHelper::setBackend(std::make_shared<FailingWrites>(KeychainHelper::backend(), -25299));
    const auto saved = KeychainHelper::save("new value", name);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().status, -25299);
    EXPECT_EQ(saved.error().localizedDescription(), "Keyring save failed with status -25299");
    // Since removal still works in the wrapper, a save that deleted the old item before adding the
    // new one would lose it and fail here.
    EXPECT_EQ(KeychainHelper::read(name), QByteArray("old value"));
}

// Calls the backend directly instead of through KeychainHelper, which fixes the service name, so
// that queries can vary the service as well.
class SecretServiceItems : public ::testing::Test {
protected:
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
        account_ = "quorix-test-" + QUuid::createUuid().toString(QUuid::Id128);
    }
    // Clears both service names whether or not the test got as far as using them.
    void TearDown() override {
        keychain_.remove({"com.quorix.app", account_});
        keychain_.remove({"com.quorix.app.other", account_});
    }

    SecretServiceKeychain keychain_;
    QString account_;
};

TEST_F(SecretServiceItems, AreFoundByServiceAndAccountOnly) {
    ASSERT_EQ(keychain_.add({"com.quorix.app", account_}, "for the app"), 0);
    EXPECT_FALSE(keychain_.copyMatching({"com.quorix.app.other", account_}).has_value());
    // "com.quorix" is only the beginning of the stored service name and must not match.
    EXPECT_FALSE(keychain_.copyMatching({"com.quorix", account_}).has_value());
    ASSERT_EQ(keychain_.add({"com.quorix.app.other", account_}, "for another service"), 0);
    EXPECT_EQ(keychain_.copyMatching({"com.quorix.app", account_}), QByteArray("for the app"));
    // Both items share the account, so removing one and still reading the other shows that removal
    // looks at the service too.
    EXPECT_EQ(keychain_.remove({"com.quorix.app.other", account_}), 0);
    EXPECT_EQ(keychain_.copyMatching({"com.quorix.app", account_}), QByteArray("for the app"));
}

TEST_F(SecretServiceItems, AreOrdinarySecretServiceItemsOtherToolsCanFind) {
    ASSERT_EQ(keychain_.add({"com.quorix.app", account_}, "visible to secret-tool"), 0);
    QProcess tool;
    // The lookup relies on the attribute names "service" and "account", so renaming them in the
    // backend would hide items from outside tools and break this test.
    tool.start("secret-tool", {"lookup", "service", "com.quorix.app", "account", account_});
    // Also false when the tool could not be started, so the exit code below is read only from a
    // process that ran.
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(tool.readAllStandardOutput(), QByteArray("visible to secret-tool"));
}

}  // namespace
}  // namespace quorix
