/*
 * Checks how CalendarService loads, recovers and saves its account list, using keyring items under
 * a tag private to each IsolatedKeychain. The tests seed the main, backup or older-grant item,
 * build the service with makeService(), then compare what it holds in memory with what is left in
 * the keychain. Seeding has to come first, because recovery and migration are already done when
 * makeService() returns. Write failures come from failAddsOf(), which refuses adds to one account
 * name while reads and removals still go through.
 */
#include "calendar_fixture.h"

#include "core/settings_keys.h"
#include "support/message_capture.h"

namespace quorix {
namespace {

using Json = nlohmann::ordered_json;
using test::CalendarProxyServer;
using test::RecordedRequest;
using test::ScriptedReply;
using test::runTask;

// The 7 is the default status of failAddsOf(); the error tests append this text to the service's
// own prefix, so the two must change together.
const QString kKeychainRefusal = QStringLiteral("Keyring save failed with status 7");

// The accounts store: creation, backup recovery, the older grant and the save protocol.
class CalendarAccountsStore : public test::CalendarFixture {};

TEST_F(CalendarAccountsStore, StartsEmptyWithoutItems) {
    CalendarService& calendars = makeService();
    EXPECT_TRUE(calendars.accounts().empty());
    EXPECT_EQ(calendars.errorMessage(), std::nullopt);
    EXPECT_FALSE(calendars.hasAccess());
    EXPECT_EQ(calendars.connectedEmail(), std::nullopt);
}

TEST_F(CalendarAccountsStore, RestoresFromTheBackupWhenTheMainItemIsMissing) {
    const std::vector<CalendarAccount> accounts = {storedAccount("g1", "ada@example.com")};
    // Only the backup item is written, so the main item is missing rather than empty or damaged.
    ASSERT_TRUE(KeychainHelper::saveData(encodeAccounts(accounts), CalendarService::kAccountsBackupItem));
    CalendarService& calendars = makeService();
    EXPECT_EQ(calendars.accounts(), accounts);
    EXPECT_EQ(savedAccounts(), accounts);
    // The backup goes once the list is back in the main item; the next test shows it staying when
    // that write fails.
    EXPECT_FALSE(KeychainHelper::read(CalendarService::kAccountsBackupItem).has_value());
    EXPECT_TRUE(calendars.hasAccess());
    EXPECT_EQ(calendars.connectedEmail(), QString("ada@example.com"));
}

TEST_F(CalendarAccountsStore, ARestoreThatCannotBeSavedKeepsTheBackup) {
    const std::vector<CalendarAccount> accounts = {storedAccount("g1", "ada@example.com")};
    ASSERT_TRUE(KeychainHelper::saveData(encodeAccounts(accounts), CalendarService::kAccountsBackupItem));
    // Armed before makeService(), since the restore writes the main item while the service is
    // being made.
    keychain->failAddsOf(CalendarService::kAccountsItem);
    CalendarService& calendars = makeService();
    // The recovered account is usable in memory even though the main item could not be written.
    EXPECT_EQ(calendars.accounts(), accounts);
    EXPECT_EQ(calendars.errorMessage(), "Calendar account recovery could not be saved: " + kKeychainRefusal);
    EXPECT_TRUE(KeychainHelper::read(CalendarService::kAccountsBackupItem).has_value());
}

TEST_F(CalendarAccountsStore, UnreadableAccountsArePreservedAndNeverOverwritten) {
    // The JSON stops after a key, so the item exists but cannot be parsed, which must not be
    // treated like a missing item.
    ASSERT_TRUE(KeychainHelper::saveData("[{\"grantId\":", CalendarService::kAccountsItem));
    const QByteArray backup = encodeAccounts({storedAccount("b1", "bob@example.com")});
    ASSERT_TRUE(KeychainHelper::saveData(backup, CalendarService::kAccountsBackupItem));
    ASSERT_TRUE(KeychainHelper::save("legacy", CalendarService::kLegacyGrantItem));

    CalendarService& calendars = makeService();
    EXPECT_EQ(calendars.errorMessage(),
              "Saved calendar accounts could not be read. Existing connections were preserved.");
    EXPECT_TRUE(calendars.accounts().empty()) << "the backup is not consulted and nothing is migrated";

    // A later change must not replace the unreadable list with a one-account list.
    const auto refused = calendars.saveAccounts();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().description().startsWith("Calendar accounts were not saved"));
    EXPECT_EQ(KeychainHelper::read(CalendarService::kAccountsItem), QByteArray("[{\"grantId\":"));
    EXPECT_EQ(KeychainHelper::read(CalendarService::kAccountsBackupItem), backup);
    EXPECT_EQ(KeychainHelper::read(CalendarService::kLegacyGrantItem), QByteArray("legacy"));
}

TEST_F(CalendarAccountsStore, TheOlderSingleGrantIsFoldedInOnce) {
    struct Case {
        const char* name;
        std::vector<CalendarAccount> stored;
        QString grantId;
        std::optional<QString> email;
        bool failSave;
        std::vector<CalendarAccount> expected;
        // Covers the grant item and, where the case stored one, the connected address in the
        // settings.
        bool olderItemsRemain;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {"a new grant with its address", {}, "old", QString("ada@example.com"), false,
         {{"old", "ada@example.com", "unknown", {}, std::nullopt}}, false, std::nullopt},
        {"no stored address", {}, "old", std::nullopt, false, {{"old", "Connected calendar", "unknown", {}, std::nullopt}},
         false, std::nullopt},
        {"already among the accounts", {storedAccount("old", "ada@example.com")}, "old", QString("x@example.com"), false,
         {storedAccount("old", "ada@example.com")}, true, std::nullopt},
        {"an empty identifier", {}, "", QString("ada@example.com"), false, {}, true, std::nullopt},
        {"the save fails", {}, "old", QString("ada@example.com"), true,
         {{"old", "ada@example.com", "unknown", {}, std::nullopt}}, true,
         "Calendar migration could not be saved: " + kKeychainRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        // A new instance has a fresh prefix and no armed failure, so the items of earlier cases
        // are out of sight.
        keychain = std::make_shared<test::IsolatedKeychain>();
        KeychainHelper::setBackend(keychain);
        if (!c.stored.empty()) storeAccounts(c.stored);
        ASSERT_TRUE(KeychainHelper::save(c.grantId, CalendarService::kLegacyGrantItem));
        if (c.email) {
            AppSettings::setValue(SettingsKeys::nylasConnectedEmail, *c.email);
        } else {
            // The settings are not replaced with the keychain, so an address left by an earlier
            // case has to be cleared here.
            AppSettings::remove(SettingsKeys::nylasConnectedEmail);
        }
        if (c.failSave) keychain->failAddsOf(CalendarService::kAccountsItem);

        CalendarService& calendars = makeService();
        EXPECT_EQ(calendars.accounts(), c.expected);
        EXPECT_EQ(calendars.errorMessage(), c.error);
        EXPECT_EQ(KeychainHelper::read(CalendarService::kLegacyGrantItem).has_value(), c.olderItemsRemain);
        EXPECT_EQ(AppSettings::value(SettingsKeys::nylasConnectedEmail).has_value(), c.olderItemsRemain && c.email);
        // The main item is compared only where folding added an account and the save went through;
        // the other cases have no new list to find there.
        if (!c.failSave && c.expected.size() > c.stored.size()) {
            EXPECT_EQ(savedAccounts(), c.expected);
        }
    }
}

// The cases follow the save order: the old list goes to the backup, the new list to the main item,
// then the backup is removed. Whichever write fails, one item still holds a complete list.
TEST_F(CalendarAccountsStore, EachSaveStepThatFailsLeavesTheItemsRecoverable) {
    // The change saved is a calendar selection; a failed save puts the account back.
    const std::vector<CalendarAccount> before = {storedAccount("g1", "ada@example.com")};
    // Turning on "c9" keeps "primary" selected, so the saved set holds both.
    const std::vector<CalendarAccount> after = {storedAccount("g1", "ada@example.com", {}, QSet<QString>{"primary", "c9"})};
    struct Case {
        const char* name;
        QString failingAccount;
        std::optional<QString> error;
        std::vector<CalendarAccount> mainItem;
        bool backupRemains;
    };
    const std::vector<Case> cases = {
        {"the backup write fails: the main item is untouched", CalendarService::kAccountsBackupItem,
         "Calendar selection could not be saved: " + kKeychainRefusal, before, false},
        {"the main write fails: the backup keeps the old list", CalendarService::kAccountsItem,
         "Calendar selection could not be saved: " + kKeychainRefusal, before, true},
        {"nothing fails: the new list and no backup", QString(), std::nullopt, after, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        keychain = std::make_shared<test::IsolatedKeychain>();
        KeychainHelper::setBackend(keychain);
        storeAccounts(before);
        CalendarService& calendars = makeService();
        // Armed only after the seeding and the load, so the first write it can hit belongs to the
        // selection change. The empty name of the last case matches no item.
        keychain->failAddsOf(c.failingAccount);
        calendars.setEnabledCalendars("c9", "g1", true);
        // A failed selection is reported under its grant, and a missing entry is turned into
        // nullopt so that it can be compared with the case.
        EXPECT_EQ(calendars.accountErrors().contains("g1") ? std::optional(calendars.accountErrors().value("g1"))
                                                           : std::nullopt,
                  c.error);
        EXPECT_EQ(calendars.accounts(), c.error ? before : after);
        EXPECT_EQ(savedAccounts(), c.mainItem);
        const auto backup = KeychainHelper::read(CalendarService::kAccountsBackupItem);
        EXPECT_EQ(backup.has_value(), c.backupRemains);
        // The surviving backup must hold the list from before the change, not the one that failed
        // to save.
        if (backup) {
            EXPECT_EQ(decodeAccounts(*backup), before);
        }
    }
}

}  // namespace
}  // namespace quorix
