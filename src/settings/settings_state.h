#pragma once

#include "core/settings_keys.h"
#include "model/integration_platform.h"
#include "settings/verify_status.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace quorix {

// The view state of one settings view: what its pages show and edit while the view lives. It starts
// anew with every view (moving to another settings page and back starts from these values again).
// Main thread only. Every setter that changes a value emits changed() once; pages redraw from it.
// Stored settings are not here: they live in AppSettings (settings_store.h).
class SettingsState : public QObject {
    Q_OBJECT
public:
    explicit SettingsState(QObject* parent = nullptr);

    // The key field of a provider ("claude", "openai", "gemini", "grok"; any other id is Grok's).
    QString key(const QString& provider) const;
    void setKey(const QString& provider, const QString& text);
    // The model picker of a provider (each provider's first model at the start).
    QString model(const QString& provider) const;
    void setModel(const QString& provider, const QString& model);

    // Which provider's card the AI page shows ("claude" at the start).
    QString selectedProvider() const { return selectedProvider_; }
    void setSelectedProvider(const QString& provider);

    // Counts credential writes started from this view. A keychain load applies what it read only
    // when this is unchanged since the load began. Every write adds 1 first.
    int credentialWriteGeneration() const { return credentialWriteGeneration_; }
    void beginCredentialWrite();

    // The token field of a tool (Slack, Notion, Linear; the others have none and read empty).
    QString token(IntegrationPlatform platform) const;
    void setToken(IntegrationPlatform platform, const QString& text);

    // A missing entry reads as idle.
    VerifyStatus verifyStatus(IntegrationPlatform platform) const;
    bool hasVerifyStatus(IntegrationPlatform platform) const { return verifyStatus_.contains(platform); }
    void setVerifyStatus(IntegrationPlatform platform, const VerifyStatus& status);

    // The tools whose token field is open for a new token.
    bool isEditingConnection(IntegrationPlatform platform) const { return editingConnections_.contains(platform); }
    void setEditingConnection(IntegrationPlatform platform, bool editing);

    // The tool whose disconnection waits for the user's confirmation.
    std::optional<IntegrationPlatform> connectionPendingRemoval() const { return connectionPendingRemoval_; }
    void setConnectionPendingRemoval(std::optional<IntegrationPlatform> platform);

    // The "Saved" confirmation of a Save control: visible, and beside which label.
    bool showingSaved() const { return showingSaved_; }
    QString savedLabel() const { return savedLabel_; }
    void setShowingSaved(bool showing);
    void setSavedLabel(const QString& label);
    // A Save action runs (it disables every Save control of the view).
    bool isSaving() const { return isSaving_; }
    void setSaving(bool saving);

    // The last settings failure, shown in the error bar under the page.
    std::optional<QString> settingsError() const { return settingsError_; }
    void setSettingsError(const std::optional<QString>& text);

    // The microphone may be recorded (the Recording page reads it).
    bool micPermission() const { return micPermission_; }
    void setMicPermission(bool granted);

signals:
    void changed();

private:
    template <typename T>
    void assign(T& member, const T& value) {
        if (member == value) return;
        member = value;
        emit changed();
    }

    QHash<QString, QString> keys_;
    QHash<QString, QString> models_;
    QString selectedProvider_ = SettingsKeys::llmProvider.defaultValue;
    int credentialWriteGeneration_ = 0;
    QHash<IntegrationPlatform, QString> tokens_;
    QHash<IntegrationPlatform, VerifyStatus> verifyStatus_;
    QSet<IntegrationPlatform> editingConnections_;
    std::optional<IntegrationPlatform> connectionPendingRemoval_;
    bool showingSaved_ = false;
    QString savedLabel_;
    bool isSaving_ = false;
    std::optional<QString> settingsError_;
    bool micPermission_ = false;
};

}  // namespace quorix
