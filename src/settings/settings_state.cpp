/*
 * Holds one settings view's unsaved fields and flags in memory and reports changes through a
 * single signal. Setters compare before they store, so writing the same value again causes no
 * redraw; beginCredentialWrite() is the exception and always signals. Provider ids pass through
 * cardProvider() on reading and writing, so "grok" and an unknown id share one entry.
 */
#include "settings/settings_state.h"

#include "settings/settings_store.h"

namespace quorix {

SettingsState::SettingsState(QObject* parent) : QObject(parent) {
    for (const QString& provider : SettingsStore::providerIDs()) {
        models_.insert(provider, SettingsStore::initialModel(provider));
    }
}

QString SettingsState::key(const QString& provider) const {
    return keys_.value(SettingsStore::cardProvider(provider));
}

void SettingsState::setKey(const QString& provider, const QString& text) {
    const QString id = SettingsStore::cardProvider(provider);
    // A missing entry reads as an empty string, so setting empty text on an untouched field stores
    // nothing and stays silent.
    if (keys_.value(id) == text) return;
    keys_.insert(id, text);
    emit changed();
}

QString SettingsState::model(const QString& provider) const {
    return models_.value(SettingsStore::cardProvider(provider));
}

void SettingsState::setModel(const QString& provider, const QString& model) {
    const QString id = SettingsStore::cardProvider(provider);
    if (models_.value(id) == model) return;
    models_.insert(id, model);
    emit changed();
}

void SettingsState::setSelectedProvider(const QString& provider) { assign(selectedProvider_, provider); }

void SettingsState::beginCredentialWrite() {
    // Raised without a comparison: each call must make the number differ from the one a running
    // load remembered.
    ++credentialWriteGeneration_;
    emit changed();
}

QString SettingsState::token(IntegrationPlatform platform) const { return tokens_.value(platform); }

void SettingsState::setToken(IntegrationPlatform platform, const QString& text) {
    if (tokens_.value(platform) == text) return;
    tokens_.insert(platform, text);
    emit changed();
}

VerifyStatus SettingsState::verifyStatus(IntegrationPlatform platform) const {
    return verifyStatus_.value(platform, VerifyStatus::idle());
}

void SettingsState::setVerifyStatus(IntegrationPlatform platform, const VerifyStatus& status) {
    // Looks for the entry itself, not verifyStatus(), which reads a missing one as idle. Setting
    // idle for the first time is therefore stored and signalled, and hasVerifyStatus() becomes
    // true.
    const auto found = verifyStatus_.constFind(platform);
    if (found != verifyStatus_.cend() && *found == status) return;
    verifyStatus_.insert(platform, status);
    emit changed();
}

void SettingsState::setEditingConnection(IntegrationPlatform platform, bool editing) {
    if (editingConnections_.contains(platform) == editing) return;
    if (editing) {
        editingConnections_.insert(platform);
    } else {
        editingConnections_.remove(platform);
    }
    emit changed();
}

void SettingsState::setConnectionPendingRemoval(std::optional<IntegrationPlatform> platform) {
    assign(connectionPendingRemoval_, platform);
}

void SettingsState::setShowingSaved(bool showing) { assign(showingSaved_, showing); }
void SettingsState::setSavedLabel(const QString& label) { assign(savedLabel_, label); }
void SettingsState::setSaving(bool saving) { assign(isSaving_, saving); }
void SettingsState::setSettingsError(const std::optional<QString>& text) { assign(settingsError_, text); }
void SettingsState::setMicPermission(bool granted) { assign(micPermission_, granted); }

}  // namespace quorix
