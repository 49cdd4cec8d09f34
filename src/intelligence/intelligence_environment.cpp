/*
 * Resolves each dependency at the moment of use: the contextFolder, readKeychain, keychainReader
 * and report methods take the environment's own member when it is set and fall back to the
 * application's helper otherwise. The settings and model lookups are static and go straight to the
 * application's store.
 */
#include "intelligence/intelligence_environment.h"

#include "core/app_config.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/error_reporter.h"
#include "platform/keychain/keychain_helper.h"

namespace quorix {

namespace {

// The case number of each kind as the error reporter groups them.
qint64 reportCode(SummarizationError::Kind kind) { return static_cast<qint64>(kind); }

}  // namespace

QString IntelligenceEnvironment::contextFolder() const {
    return contextDirectory.isEmpty() ? AppPaths::contextDirectory() : contextDirectory;
}

std::optional<QByteArray> IntelligenceEnvironment::readKeychain(const QString& account) const {
    return keychain ? keychain(account) : KeychainHelper::read(account);
}

// The result is either a copy of the member or a lambda that captures nothing, so it does not
// point back into this environment object.
KeychainRead IntelligenceEnvironment::keychainReader() const {
    if (keychain) {
        return keychain;
    }
    return [](const QString& account) { return KeychainHelper::read(account); };
}

std::unique_ptr<QSettings> IntelligenceEnvironment::openSettings() { return AppSettings::openStore(); }

QString IntelligenceEnvironment::selectedModel(const QString& providerId) {
    // The temporary store returned by openSettings() lives until the full expression ends, so the
    // reference stays valid throughout the lookup.
    return AppConfig::selectedModel(providerId, *openSettings());
}

void IntelligenceEnvironment::report(const SummarizationError& error, const QString& category,
                                     const QVariantMap& extras) const {
    const SummarizationError reportable = error.reportable();
    if (reportError) {
        reportError(reportable, category, extras);
        return;
    }
    // The namespace qualifier is needed because, inside this struct, plain reportError names the
    // member, which is empty on this path.
    quorix::reportError(ReportableError{QStringLiteral("SummarizationError"), reportCode(reportable.kind()),
                                        reportable.localizedDescription()},
                        category, extras);
}

}  // namespace quorix
