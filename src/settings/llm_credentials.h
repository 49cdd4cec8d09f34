#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>

namespace quorix {

class SettingsState;

// What the AI page stores for a provider. Keychain writes run off the main thread; settings and
// view state change on the main thread only after they succeed.

// Save: refuses a key with apiKeyProblem() (core/credential_check.h) (nothing stored, the state untouched); otherwise adds 1 to the
// state's credential-write generation, stores the key as typed under "llm_api_key." + provider and
// the provider under "llm_provider", then "llmModel." + provider and "llmProvider". The error is
// the text to show ("Keyring save failed with status N"); after a failed key write nothing is
// stored, after a failed provider write only the key is.
QCoro::Task<std::expected<void, QString>> saveLLMCredentials(SettingsState& state, QString provider, QString key,
                                                             QString model);

// Set as Active: stores the provider under "llm_provider", then "llmModel." + provider and
// "llmProvider", and clears the state's settings error; on failure the error reads "Failed to set
// active provider: " and the keychain's text. Stores no key.
QCoro::Task<> setActiveProvider(SettingsState& state, QString provider, QString model);

}  // namespace quorix
