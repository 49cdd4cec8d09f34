/*
 * Settles each optional hook when it is asked for: a filled one wins and an empty one falls back
 * to the application's default, except the store, which has no default and comes back as null.
 */
#include "chat/chat_environment.h"

#include "core/error_reporter.h"
#include "intelligence/context_files_service.h"
#include "platform/keychain/keychain_helper.h"

namespace quorix {

std::shared_ptr<ModelContext> ChatEnvironment::context() const { return mainContext ? mainContext() : nullptr; }

const ContextFilesService& ChatEnvironment::files() const {
    return contextFiles ? contextFiles() : ContextFilesService::shared();
}

KeychainRead ChatEnvironment::keychainReader() const {
    if (keychain) return keychain;
    return [](const QString& account) { return KeychainHelper::read(account); };
}

void ChatEnvironment::report(const ReportableError& error, const QString& category, const QVariantMap& extras) const {
    if (reportError) {
        reportError(error, category, extras);
        return;
    }
    // Qualified, because the bare name would find the member of the same name, which is empty
    // here.
    quorix::reportError(error, category, extras);
}

}  // namespace quorix
