/*
 * Gives store-backed tests a complete private environment and a hooks object that records calls.
 * SetUp redirects settings and keychain, starts the loopback server, opens the store and then
 * fills the environment with callbacks onto the fixture's members; TearDown takes the redirects
 * back. Errors passed to the environment collect in reports. The fixture creates no
 * RecordingHooks, so a test that needs one makes its own and can make its cascade wait or fail.
 */
#pragma once

#include "core/app_settings.h"
#include "intelligence/intelligence_environment.h"
#include "intelligence/provider_endpoints.h"
#include "intelligence/summarization_hooks.h"
#include "intelligence_test_support.h"
#include "model/action_item.h"
#include "model/external_link.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "platform/keychain/in_memory_keychain.h"
#include "platform/keychain/keychain_helper.h"
#include "support/provider_server.h"
#include "support/store_sql.h"

#include <QCoreApplication>
#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

namespace quorix::test {

// Records what summarization hands to the other subsystems. The summary cascade here does what
// meeting lifecycle's does for a summary (external links of its items, the items, the summary).
class RecordingHooks final : public SummarizationHooks {
public:
    std::expected<void, QString> deleteSummaryCascade(const std::shared_ptr<MeetingSummary>& summary,
                                                      ModelContext& context) override {
        // Counted before the wait and the forced failure, so cascades is the number of attempts,
        // including those that fail.
        ++cascades;
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++cascadesOffMainThread;
        if (heldCascade != nullptr) {
            // Set before blocking, so a test can wait for this flag, act while the cascade stands
            // still, and then release the semaphore. The release must come from another thread or
            // be made beforehand, because acquire() blocks the calling one. The flag is not reset
            // here.
            cascadeHeld = true;
            heldCascade->acquire();
        }
        // Fails before anything is removed, so a forced failure leaves the context as it was.
        if (failCascade) {
            return std::unexpected(QStringLiteral("links could not be read"));
        }
        // Links are found through the ids of the items, so the ids are collected and the links
        // fetched before the first removal. A failed fetch therefore returns with nothing removed.
        // Removal then goes from links to items to the summary, and saving is left to the caller.
        QList<QUuid> itemIDs;
        for (const auto& item : summary->actionItems()) itemIDs.append(item->id());
        const auto links = context.fetch(FetchDescriptor<ExternalLink>(ExternalLink::Fields::sourceID.in(itemIDs)));
        if (!links) return std::unexpected(links.error().description());
        for (const auto& link : *links) context.remove(link);
        for (const auto& item : summary->actionItems()) context.remove(item);
        context.remove(summary);
        return {};
    }
    void writeTranscriptFile(const std::shared_ptr<Meeting>& meeting) override { transcriptFiles.append(meeting->id()); }
    void processKnowledgeGraph(const QUuid& meetingID) override { knowledgeGraph.append(meetingID); }
    void showSpeakerConfirmation(const std::shared_ptr<Meeting>& meeting) override {
        confirmations.append(meeting->id());
    }

    bool failCascade = false;
    // When set, a cascade waits for this before it runs (and says so in cascadeHeld).
    QSemaphore* heldCascade = nullptr;
    // Atomic because a test may poll it from one thread while the cascade sets it on another. The
    // counters and lists are plain, so read them once the work is done.
    std::atomic<bool> cascadeHeld{false};
    int cascades = 0;
    int cascadesOffMainThread = 0;  // run where the save ran
    QList<QUuid> transcriptFiles;
    QList<QUuid> knowledgeGraph;
    QList<QUuid> confirmations;
};

// One call of the environment's reportError, kept with its arguments in order of arrival.
struct ReportedError {
    SummarizationError error;
    QString category;
    QVariantMap extras;
};

// A real store in a temporary folder, settings in a file of their own, an in-memory keychain and
// a loopback provider that every provider base address points at.
class IntelligenceStoreFixture : public ::testing::Test, private CoreApplicationGuard {
public:
    void SetUp() override {
        // Does nothing by now: the guard base created the application before the members were
        // built.
        ensureCoreApplication();
        ASSERT_TRUE(folder.isValid());
        // Must come before the setValue calls below, so that the provider addresses land in the
        // temporary file.
        AppSettings::useStoreFile(folder.filePath("settings.ini"));
        keychain = std::make_shared<InMemoryKeychain>();
        KeychainHelper::setBackend(keychain);
        // The address is read only after a successful start. A fatal failure in SetUp skips the
        // test body, but TearDown still runs.
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        for (const LlmProvider provider : {LlmProvider::claude, LlmProvider::openai, LlmProvider::grok, LlmProvider::gemini}) {
            AppSettings::setValue(SettingsKeys::llmBaseURL(llmProviderId(provider)), server.baseUrl().toString());
        }
        auto opened = ModelContainer::open({.storePath = folder.filePath("Quorix.store")});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        context = container->mainContext();
        QDir().mkpath(folder.filePath("context"));

        // These callbacks read the members at each call, so a test that replaces context or
        // container is followed by the environment. They capture this and must not be called after
        // the fixture is gone.
        environment.mainContext = [this] { return context; };
        environment.container = [this] { return container; };
        environment.contextDirectory = folder.filePath("context");
        environment.dates = PromptDateFormat(QStringLiteral("en_US"), QByteArrayLiteral("UTC"));
        environment.additionalCaCertificates = server.caCertificates();
        environment.reportError = [this](const SummarizationError& error, const QString& category,
                                         const QVariantMap& extras) { reports.append({error, category, extras}); };
    }

    void TearDown() override {
        // Both redirects are static state shared by the whole process. They are undone here, while
        // the keychain and the folder still exist, so they do not carry over into the next test.
        KeychainHelper::setBackend(nullptr);
        AppSettings::useStoreFile(QString());
    }

    // Changes the store file behind the contexts' backs (a table renamed makes its reads fail).
    void alterStore(const char* sql) {
        runSqlOnStoreFile(folder.filePath("Quorix.store"), sql);
    }

    // Writes two entries: the chosen provider under "llm_provider" and its key under
    // "llm_api_key." plus the provider, such as "llm_api_key.claude". Call it after SetUp has
    // installed the keychain. A failed assertion leaves only this helper, not the test that called
    // it.
    void storeKey(const QString& provider, const QByteArray& key) {
        ASSERT_TRUE(KeychainHelper::saveData(provider.toUtf8(), "llm_provider").has_value());
        ASSERT_TRUE(KeychainHelper::saveData(key, "llm_api_key." + provider).has_value());
    }

    // Declared first so that it is destroyed last: the fixture lets go of the context and
    // container before the folder with the store file is deleted.
    QTemporaryDir folder;
    std::shared_ptr<InMemoryKeychain> keychain;
    ProviderTestServer server;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
    IntelligenceEnvironment environment;
    QList<ReportedError> reports;
};

}  // namespace quorix::test
