/*
 * Builds the People page and the objects it reads from on first use, so a test can set the folder,
 * the consent and the answers before anything depends on them. Opening the page saves the store,
 * hands the library, contacts service and contacts cache to the page, and waits until its
 * statistics have loaded. Questions from the page are recorded and answered from a flag, unless
 * the test asks for real message boxes.
 */
#pragma once

#include "core/app_settings.h"
#include "people/speaker_contacts_cache.h"
#include "people/speaker_library_view.h"
#include "platform/contacts/contacts_service.h"
#include "platform/contacts/vcard_folder_store.h"
#include "speakers/speaker_store_fixture.h"

#include <QTemporaryDir>

namespace quorix::test {

// The People page on a real store file, the real voice library and contacts read from a vCard
// folder (the shared fixture unless a test writes its own), with scripted answers to the page's
// questions and to the contacts consent.
class PeoplePageTest : public SpeakerStoreTest {
protected:
    void SetUp() override {
        SpeakerStoreTest::SetUp();
        ASSERT_TRUE(settingsDir.isValid());
        AppSettings::useStoreFile(settingsDir.filePath(QStringLiteral("settings.ini")));
        contactsFolder = QStringLiteral(QUORIX_CONTACTS_FIXTURE_DIR);
    }

    void TearDown() override {
        // The order matters. The page holds pointers to the cache and the contacts service, so it
        // goes first and its queued work is let run. The cache asks the contacts service about
        // authorization, so it goes before that service, and the store underneath goes last.
        page.reset();
        settle();
        cache.reset();
        contacts.reset();
        AppSettings::useStoreFile(QString());
        SpeakerStoreTest::TearDown();
    }

    // The folder is copied into the service on the first call, so a test that uses its own must
    // set contactsFolder before that. The consent flag is read each time the prompt runs.
    ContactsService& contactsService() {
        if (!contacts) {
            ContactsEnvironment environment;
            environment.defaultFolder = contactsFolder;
            environment.prompt = [this](QString folder, bool) -> QCoro::Task<std::optional<QString>> {
                co_return allowContacts ? std::optional<QString>(folder) : std::nullopt;
            };
            contacts = std::make_unique<ContactsService>(std::move(environment));
        }
        return *contacts;
    }

    void allowContactsNow() {
        allowContacts = true;
        ASSERT_TRUE(QCoro::waitFor(contactsService().requestAccess()));
    }

    SpeakerContactsCache& contactsCache() {
        if (!cache) {
            // Both callbacks go back to the fixture when called, so consent given after the cache
            // was built still counts, and an overridden makeStore is used.
            cache = std::make_unique<SpeakerContactsCache>(
                [this]() -> std::unique_ptr<ContactsStore> { return makeStore(); },
                [this] { return contactsService().isAuthorized(); });
        }
        return *cache;
    }

    // The store the cache reads through (tests may put a gate in front of it).
    virtual std::unique_ptr<ContactsStore> makeStore() { return std::make_unique<VCardFolderStore>(contactsFolder); }

    SpeakerLibraryView& openPage() {
        // Rows that a test has only inserted are written before the page loads.
        save();
        SpeakerLibraryEnvironment environment{[this] { return container; }, &library(), &contactsService(),
                                              &contactsCache(),
                                              [this](QWidget*, const PeopleQuestion& question) {
                                                  questions.push_back(question);
                                                  return answerDestructively;
                                              }};
        if (askWithMessageBoxes) environment.ask = nullptr;  // the page's own message boxes
        // Replaces a page opened earlier, so a reference from a previous call is no longer valid.
        page = std::make_unique<SpeakerLibraryView>(std::move(environment));
        page->resize(900, 700);
        page->show();
        waitUntil([&] { return page->hasLoadedSpeakerStats(); });
        return *page;
    }

    // Inserts without saving; openPage does that. A value of 90 puts the last sighting 5400
    // seconds before the base time.
    std::shared_ptr<Speaker> person(const QString& name, int minutesAgo = 0, bool isCurrentUser = false) {
        auto speaker = Speaker::create(name, isCurrentUser);
        speaker->setLastSeen(baseTime().addSecs(-60 * minutesAgo));
        context->insert(speaker);
        return speaker;
    }

    QTemporaryDir settingsDir;
    QString contactsFolder;
    bool allowContacts = false;
    bool answerDestructively = true;
    bool askWithMessageBoxes = false;
    std::vector<PeopleQuestion> questions;
    std::unique_ptr<ContactsService> contacts;
    std::unique_ptr<SpeakerContactsCache> cache;
    std::unique_ptr<SpeakerLibraryView> page;
};

}  // namespace quorix::test
