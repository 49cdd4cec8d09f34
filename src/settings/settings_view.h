#pragma once

#include "settings/settings_state.h"
#include "shell/app_tab.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QScrollArea;

namespace quorix {

class IntegrationService;
class QxLabel;
class TranscriptionService;
class WhisperModelSwitch;

// The services a settings view calls. A member left null is the process-wide instance.
struct SettingsEnvironment {
    IntegrationService* integrations = nullptr;
    TranscriptionService* transcription = nullptr;
    WhisperModelSwitch* whisperModels = nullptr;
};

// A confirmation the view asks for: an alert with "Cancel" and one destructive button.
struct SettingsConfirmation {
    QString title;
    QString message;
    QString confirmLabel;
    // The destructive button was pressed.
    std::function<void()> confirmed;
    // The alert closed, whichever way (after `confirmed` when that was pressed).
    std::function<void()> dismissed;
};

// The one view behind the six settings pages of the main window. The window builds a new one each
// time a settings page is selected, so its view state (SettingsState) starts anew every time.
//
// It holds the view state and the services the pages call, shows the page chosen by `page` in a
// scrolling column (the page's builder from settings_pages.h), shows `settingsError` in the error
// bar under it, and presents the confirmation alerts. When first shown it runs the appearance
// task: on the AI and Connections pages it fills the model fields and the provider selection,
// loads the stored keys or tokens off the main thread (dropping what it read when a credential
// was written meanwhile), and on the Connections page checks each stored token.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(AppTab page, SettingsEnvironment environment = {}, QWidget* parent = nullptr);
    ~SettingsView() override;

    AppTab page() const { return page_; }
    SettingsState& state() const { return *state_; }
    IntegrationService& integrationService() const;
    TranscriptionService& transcriptionService() const;
    WhisperModelSwitch& whisperModels() const;

    // What the page's builder built (null for a page without one).
    QWidget* pageContent() const { return content_; }
    // The error bar (hidden while `settingsError` is empty) and its text.
    QWidget* errorBar() const { return errorBar_; }
    QxLabel* errorLabel() const { return errorLabel_; }

    // Presents an alert; one at a time (a second waits until the first has closed).
    void presentConfirmation(SettingsConfirmation confirmation);
    // The alert shown now, or null.
    QMessageBox* presentedAlert() const { return alert_; }

    // The appearance task (started when the view is first shown).
    QCoro::Task<> runAppearanceTask();
    bool hasFinishedAppearanceTask() const { return appearanceFinished_; }

    // Steps of the appearance task, public for the pages that repeat them.
    QCoro::Task<> loadStoredCredentials();
    QCoro::Task<> verifyStoredTokens();

    static QString wrongSlackTokenFormMessage();

signals:
    void appearanceTaskFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshErrorBar();
    void presentPendingDisconnection();
    void presentNext();
    void disconnect(IntegrationPlatform platform);

    AppTab page_;
    SettingsEnvironment environment_;
    SettingsState* state_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* errorBar_ = nullptr;
    QxLabel* errorLabel_ = nullptr;
    QPointer<QMessageBox> alert_;
    QList<SettingsConfirmation> waitingAlerts_;
    bool disconnectionPresented_ = false;
    bool appearanceStarted_ = false;
    bool appearanceFinished_ = false;
};

}  // namespace quorix
