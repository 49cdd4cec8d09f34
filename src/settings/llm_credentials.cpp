/*
 * Makes a provider active in two steps: pool-thread keychain writes first, then
 * storeActiveProvider() for the app settings. A failed keychain write ends either coroutine early,
 * so the app settings keep naming the previous provider. The view state is touched before the
 * write when saving, and after it when switching.
 */
#include "settings/llm_credentials.h"

#include "core/app_settings.h"
#include "core/credential_check.h"
#include "core/pool_task.h"
#include "platform/keychain/keychain_helper.h"
#include "settings/settings_state.h"
#include "settings/settings_store.h"
#include "settings/stored_credentials.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace quorix {
namespace {

// The model goes in before the provider switches, so the new provider is not active with an
// outdated model.
void storeActiveProvider(const QString& provider, const QString& model) {
    AppSettings::setValue(SettingsKeys::llmModel(provider), model);
    SettingsStore::setLLMProvider(provider);
}

}  // namespace

QCoro::Task<std::expected<void, QString>> saveLLMCredentials(SettingsState& state, QString provider, QString key,
                                                             QString model) {
    if (const auto problem = apiKeyProblem(key)) co_return std::unexpected(*problem);
    state.beginCredentialWrite();
    QFuture<std::expected<void, KeychainError>> writing = runOnPool([provider, key] {
        // The key goes first, so a failure here returns before the keychain names a provider whose
        // key was not stored.
        if (auto saved = KeychainHelper::save(key, providerKeyAccount(provider)); !saved) return saved;
        return KeychainHelper::save(provider, activeProviderAccount());
    });
    const std::expected<void, KeychainError> written = co_await writing;
    if (!written) co_return std::unexpected(written.error().localizedDescription());
    storeActiveProvider(provider, model);
    co_return {};
}

QCoro::Task<> setActiveProvider(SettingsState& state, QString provider, QString model) {
    // The state may be destroyed during the write; the settings are still stored then, and just
    // the message is skipped.
    QPointer<SettingsState> guard(&state);
    QFuture<std::expected<void, KeychainError>> writing =
        runOnPool([provider] { return KeychainHelper::save(provider, activeProviderAccount()); });
    const std::expected<void, KeychainError> written = co_await writing;
    if (!written) {
        if (guard) guard->setSettingsError(QStringLiteral("Failed to set active provider: ") + written.error().localizedDescription());
        co_return;
    }
    storeActiveProvider(provider, model);
    if (guard) guard->setSettingsError(std::nullopt);
}

}  // namespace quorix
