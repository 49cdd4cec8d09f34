/*
 * Checks what remains in the keychain after saves that succeed, fail or leave a token pair
 * incomplete. Two separate sets of items are covered: the session the auth client keeps through
 * its storage adapter, and the access and refresh tokens the service stores itself. Tests write
 * through those classes, make chosen accounts fail with failAddsOf(), and read back through
 * KeychainHelper or the classes' own loaders. saveTokens() works asynchronously, so
 * waitForTokenWrites() has to come before a read.
 */
#include "auth_fixture.h"

#include "support/message_capture.h"

namespace quorix {
namespace {

using test::AuthFixture;

class SessionStorage : public AuthFixture {};

TEST_F(SessionStorage, KeepsTheClientsValuesUnderItsOwnKeychainItems) {
    QuorixAuthLocalStorage storage;
    // The adapter puts "supabase.auth." in front of the client's key, which already starts that
    // way, so the doubled prefix is the real account name. Changing it would lose sessions already
    // stored.
    EXPECT_EQ(QuorixAuthLocalStorage::accountFor(AuthClient::kSessionKey), "supabase.auth.supabase.auth.token");

    ASSERT_TRUE(storage.saveValue("first", "supabase.auth.token").has_value());
    // A second save under the same key replaces the value.
    ASSERT_TRUE(storage.saveValue("second", "supabase.auth.token").has_value());
    EXPECT_EQ(storage.value("supabase.auth.token"), QByteArray("second"));
    EXPECT_EQ(KeychainHelper::read("supabase.auth.supabase.auth.token"), QByteArray("second"));
    // The program's own token copies are other items.
    EXPECT_EQ(KeychainHelper::read(AuthService::kAccessTokenAccount), std::nullopt);

    EXPECT_EQ(storage.value("never-stored"), std::nullopt);
    // Removing a key that was never stored must do no harm; the next removal still works.
    storage.removeValue("never-stored");
    storage.removeValue("supabase.auth.token");
    EXPECT_EQ(storage.value("supabase.auth.token"), std::nullopt);
}

TEST_F(SessionStorage, AFailedSaveKeepsTheSessionItHad) {
    QuorixAuthLocalStorage storage;
    ASSERT_TRUE(storage.saveValue("working session", "supabase.auth.token").has_value());
    // Set after the first save, which has to succeed. A save that deleted the old item before a
    // failing add would leave no session at all.
    keychain->failAddsOf("supabase.auth.supabase.auth.token");
    const auto saved = storage.saveValue("new session", "supabase.auth.token");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Keyring save failed with status 7");
    EXPECT_EQ(storage.value("supabase.auth.token"), QByteArray("working session"));
}

class TokenPairWrites : public AuthFixture {};

TEST_F(TokenPairWrites, AFailedWriteKeepsTheOldTokens) {
    struct Case {
        const char* failingAccount;
        const char* access;   // expected after the failed save of ("new-access", "new-refresh")
        const char* refresh;
    };
    // The access token is written first. If that fails, the refresh token is not written either
    // and both stay old. If the second write fails, the new access token remains beside the old
    // refresh token.
    const std::vector<Case> cases = {
        {AuthService::kAccessTokenAccount, "old-access", "old-refresh"},   // the pair stays whole
        {AuthService::kRefreshTokenAccount, "new-access", "old-refresh"},  // the first write went through
    };
    AuthService& auth = makeService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingAccount);
        // Clears the failure set by the previous case, so that the old pair can be stored again.
        keychain->failAddsOf({});
        storeTokenPair("old-access", "old-refresh");
        keychain->failAddsOf(c.failingAccount);
        test::MessageCapture messages;
        auth.saveTokens("new-access", "new-refresh");
        auth.waitForTokenWrites();
        EXPECT_EQ(KeychainHelper::read(AuthService::kAccessTokenAccount), QByteArray(c.access));
        EXPECT_EQ(KeychainHelper::read(AuthService::kRefreshTokenAccount), QByteArray(c.refresh));
        // The log names the platform's store by its own word.
        EXPECT_TRUE(messages.contains("Failed to store tokens in the keyring: Keyring save failed with status 7"))
            << messages.lines().join('\n').toStdString();
    }
}

TEST_F(TokenPairWrites, PairsSavedInARowNeverMix) {
    AuthService& auth = makeService();
    // Twelve saves are queued without waiting in between. Both halves must come from the last
    // call, number 11, so writes may neither overlap nor change order.
    for (int i = 0; i < 12; ++i) auth.saveTokens(QStringLiteral("access-%1").arg(i), QStringLiteral("refresh-%1").arg(i));
    auth.waitForTokenWrites();
    EXPECT_EQ(AuthService::loadStoredTokens(), (StoredSessionTokens{"access-11", "refresh-11"}));
}

TEST_F(TokenPairWrites, OnlyACompletePairCounts) {
    struct Case {
        const char* name;
        std::optional<QByteArray> access;
        std::optional<QByteArray> refresh;
        std::optional<StoredSessionTokens> expected;
    };
    // An empty refresh token is an item that exists but holds nothing, which differs from a
    // missing one, yet neither makes a pair. The bytes ff and fe cannot occur in UTF-8, so that
    // access token cannot be read as text.
    const std::vector<Case> cases = {
        {"both", QByteArray("a"), QByteArray("r"), StoredSessionTokens{"a", "r"}},
        {"refresh missing", QByteArray("a"), std::nullopt, std::nullopt},
        {"refresh empty", QByteArray("a"), QByteArray(""), std::nullopt},
        {"access not UTF-8", QByteArray("\xff\xfe"), QByteArray("r"), std::nullopt},
    };
    for (const Case& c : cases) {
        // Both items are deleted first, or a token left by the previous case would fill the gap
        // this case is about.
        KeychainHelper::deleteItem(AuthService::kAccessTokenAccount);
        KeychainHelper::deleteItem(AuthService::kRefreshTokenAccount);
        if (c.access) {
            ASSERT_TRUE(KeychainHelper::saveData(*c.access, AuthService::kAccessTokenAccount).has_value());
        }
        if (c.refresh) {
            ASSERT_TRUE(KeychainHelper::saveData(*c.refresh, AuthService::kRefreshTokenAccount).has_value());
        }
        EXPECT_EQ(AuthService::loadStoredTokens(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorix
