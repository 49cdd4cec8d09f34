/*
 * Brings the process up in one constructor whose order matters: file permissions and crash
 * reporting come first, the voice-profile backup runs while the store is still closed, then the
 * store opens and the profiles are cleared. A failed backup or clearing is logged and reported but
 * lets the launch go on. A failed open ends the constructor early with the shared slots still
 * empty. The static getters read those slots, so callers must be ready for null.
 */
#include "app/quorix_app.h"

#include "app/app_delegate.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/error_reporter.h"
#include "platform/crash/crash_client.h"
#include "platform/crash/crash_reporting.h"
#include "core/file_manager.h"
#include "app/legacy_voice_profile_migration.h"
#include "app/store_opening.h"
#include "core/settings_keys.h"
#include "core/test_harness.h"
#include "model/model_container.h"
#include "model/model_context.h"

#include <QDir>

#include <sys/stat.h>

#include <cstdio>
#include <optional>

namespace quorix {

namespace {

constexpr const char* kConfigurationName = "Quorix";

// The slot is a function-local static, so it exists from its first use whatever the order of
// static initialization. The destructor does not empty it, so the store can outlive the QuorixApp
// object.
std::shared_ptr<ModelContainer>& containerSlot() {
    static std::shared_ptr<ModelContainer> container;
    return container;
}

std::shared_ptr<ModelContext>& contextSlot() {
    static std::shared_ptr<ModelContext> context;
    return context;
}

std::shared_ptr<ModelContext>& statementContextSlot() {
    static std::shared_ptr<ModelContext> context;
    return context;
}

// The numeric value of the error's kind becomes the report's code, so renumbering the kinds
// changes how later reports read.
ReportableError reportable(const LegacyVoiceProfileMigration::MigrationError& error) {
    return ReportableError{QStringLiteral("LegacyVoiceProfileMigration.MigrationError"),
                           static_cast<qint64>(error.kind), error.errorDescription()};
}

}  // namespace

QString QuorixApp::storeLocation() {
    return QDir(AppPaths::dataDirectory()).filePath(QString::fromLatin1(kConfigurationName) + QStringLiteral(".store"));
}

QuorixApp::QuorixApp(const QProcessEnvironment& environment, ServiceBindings bindings)
    : appDelegate_(std::make_unique<AppDelegate>(std::move(bindings))) {
    // Recordings, transcripts and notes are the user's alone: nothing the process creates is
    // readable by others (files 0600, folders 0700).
    ::umask(077);
    appDelegate_->makeCurrent();

    // Unbuffered output reaches the terminal or log at once, so the last lines before a crash are
    // not lost in a buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    startCrashReporting(environment);
    setCrashReportTag(QStringLiteral("llm_provider"),
                      AppSettings::value(SettingsKeys::llmProvider).value_or(QStringLiteral("none")));

    // Under a harness the store stays in memory, and the backup step that would touch the user's
    // real files is skipped.
    const bool underTestHarness = !isOutsideTestHarness(environment);
    ModelConfiguration configuration;
    configuration.name = QString::fromLatin1(kConfigurationName);
    // On disk the container picks its default place, storeLocation(), in a private folder.
    configuration.inMemoryOnly = underTestHarness;

    using namespace LegacyVoiceProfileMigration;
    // Stays empty under a harness or after a failed backup, and the clearing step below then does
    // not run: no profile is cleared without a prepared backup.
    std::optional<BackupPreparation> preparation;
    if (!underTestHarness) {
        // The umask covers only files made from now on; store files left by earlier runs need
        // their permissions set here.
        makeStoreFilesPrivate(storeLocation());
        // Before the store opens, so no connection of ours holds its files while they are copied.
        const auto defaults = AppSettings::openStore();
        auto prepared = prepareBackup(storeLocation(), *defaults, FileManager::defaultManager());
        if (prepared) {
            preparation = *prepared;
        } else {
            qCCritical(AppLog::speaker()).noquote()
                << QStringLiteral("Legacy voice profile backup failed: %1").arg(prepared.error().errorDescription());
            reportError(reportable(prepared.error()), QStringLiteral("speaker.migration.backup"));
        }
    }

    auto opened = openStoreAtLaunch(configuration, storeLocation(), QDateTime::currentDateTime());
    if (!opened) {
        qCCritical(AppLog::app()).noquote()
            << QStringLiteral("Failed to create ModelContainer: %1 (%2)").arg(opened.error().detail, opened.error().path);
        // Returning here leaves all three slots null and the migration undone; the container
        // member stays null as well.
        startFailure_ = opened.error().userMessage();
        return;
    }
    modelContainer_ = opened->container;
    contextSlot() = modelContainer_->mainContext();
    containerSlot() = modelContainer_;
    // Statements get a context of their own so that their no-wait setting does not affect the main
    // context.
    if (auto statements = modelContainer_->makeContext()) {
        (*statements)->setWaitsForLocks(false);
        statementContextSlot() = *statements;
    } else {
        qCCritical(AppLog::app()).noquote()
            << "Statements are saved through the main context:" << statements.error().description();
        // Without a second context, statements share the main one, so saving goes on but without
        // the no-wait setting.
        statementContextSlot() = modelContainer_->mainContext();
    }
    if (opened->setAsidePath) {
        storeNotice_ = storeSetAsideMessage(*opened->setAsidePath);
        // Shown over the main window once it opens: shown before it, the window would cover it.
        appDelegate_->showNoticeOverMainWindow(*storeNotice_);
    }

    // Only a preparation of kind ready leads to clearing; with another kind the profiles stay as
    // they are.
    if (preparation && preparation->kind == BackupPreparation::Kind::ready) {
        const auto defaults = AppSettings::openStore();
        auto cleared = resetVoiceProfiles(modelContainer_->mainContext(), *defaults);
        if (!cleared) {
            qCCritical(AppLog::speaker()).noquote()
                << QStringLiteral("Legacy voice profile reset failed: %1").arg(cleared.error().errorDescription());
            reportError(reportable(cleared.error()), QStringLiteral("speaker.migration.reset"));
            // Leaves before the snapshot is marked, so a failed reset is never recorded as done.
            return;
        }
        qCInfo(AppLog::speaker()).noquote()
            << QStringLiteral("Legacy voice profile migration cleared %1 profile(s)").arg(*cleared);
        // Comes last because the mark records a finished clearing. With three profiles cleared,
        // the log says 3 and then the snapshot folder is marked.
        markProfilesCleared(preparation->snapshotFolder, FileManager::defaultManager());
    }
}

QuorixApp::~QuorixApp() {
    // Whatever way the process ends, the watchdog's thread must not outlive the objects it calls.
    CrashClient::shared().stopHangWatchdog();
}

std::shared_ptr<ModelContainer> QuorixApp::sharedModelContainer() {
    return containerSlot();
}

std::shared_ptr<ModelContext> QuorixApp::sharedModelContext() {
    return contextSlot();
}

std::shared_ptr<ModelContext> QuorixApp::sharedStatementContext() {
    return statementContextSlot();
}

}  // namespace quorix
