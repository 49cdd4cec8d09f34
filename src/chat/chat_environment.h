#pragma once

#include "core/reportable_error.h"
#include "intelligence/provider_resolution.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace quorix {

class ContextFilesService;
class ModelContext;

// What the chat takes from the rest of the application. Start-up fills the store accessor;
// everything else has the application's default when left empty (ContextFilesService::shared(),
// KeychainHelper, the error reporter).
struct ChatEnvironment {
    // The store's main context (main thread), or null when there is no store.
    std::function<std::shared_ptr<ModelContext>()> mainContext;
    // The context files the tools read and write.
    std::function<const ContextFilesService&()> contextFiles;
    // Reads one keychain item; called on the thread pool.
    KeychainRead keychain;
    // Extra certificate authorities for provider requests (a loopback test server); empty in the app.
    QList<QSslCertificate> additionalCaCertificates;
    std::function<void(const ReportableError& error, const QString& category, const QVariantMap& extras)> reportError;

    std::shared_ptr<ModelContext> context() const;
    const ContextFilesService& files() const;
    KeychainRead keychainReader() const;
    void report(const ReportableError& error, const QString& category, const QVariantMap& extras) const;
};

}  // namespace quorix
