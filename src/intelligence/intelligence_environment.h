#pragma once

#include "intelligence/prompt_date_format.h"
#include "intelligence/provider_resolution.h"
#include "intelligence/summarization_error.h"

#include <QList>
#include <QSettings>
#include <QSslCertificate>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace quorix {

class ModelContainer;
class ModelContext;

// What the summary and digest services take from the rest of the application. Start-up fills
// the store accessors; everything else has the application's own default (KeychainHelper,
// AppSettings, AppConfig, the error reporter, AppPaths::contextDirectory()).
struct IntelligenceEnvironment {
    // The store's main context (main thread), or null before start-up has opened the store.
    std::function<std::shared_ptr<ModelContext>()> mainContext;
    // The store's container, for the digests' background contexts.
    std::function<std::shared_ptr<ModelContainer>()> container;
    // The folder of soul.md and preferences.md; empty means AppPaths::contextDirectory().
    QString contextDirectory;
    // How instants are written into prompts.
    PromptDateFormat dates = PromptDateFormat::system();
    // Extra certificate authorities for provider requests (a loopback test server); empty in the app.
    QList<QSslCertificate> additionalCaCertificates;

    // Replacements of the application defaults; null uses the default.
    KeychainRead keychain;
    std::function<void(const SummarizationError& error, const QString& category, const QVariantMap& extras)> reportError;

    // The defaults applied.
    QString contextFolder() const;
    std::optional<QByteArray> readKeychain(const QString& account) const;
    KeychainRead keychainReader() const;
    static std::unique_ptr<QSettings> openSettings();
    // The model chosen for a provider id (validated against the provider's catalogue).
    static QString selectedModel(const QString& providerId);
    // Only provider ids, model ids, kinds and statuses travel in `error` and `extras`.
    void report(const SummarizationError& error, const QString& category, const QVariantMap& extras) const;
};

}  // namespace quorix
