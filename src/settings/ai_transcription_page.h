#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QComboBox;
class QProgressBar;
class QStackedWidget;
class QTimer;

namespace quorix {

class QxBadge;
class QxButton;
class QxLabel;
class QxTextField;
class SettingsCard;
class SettingsLink;
class SettingsView;

// The "AI & Transcription" page: the provider picker with one card per provider (key, model,
// Save with its "Saved" confirmation, "Set as Active"), and the Whisper model card. It draws from
// the view's state and the stored settings and redraws when either changes.
QWidget* buildAITranscriptionPage(SettingsView& view);

// The page where the user creates an API key for a provider (https).
QUrl providerKeyPage(const QString& provider);

class ProviderCard;
class WhisperCard;

class AITranscriptionPage : public QWidget {
    Q_OBJECT
public:
    explicit AITranscriptionPage(SettingsView& view, QWidget* parent = nullptr);

    QComboBox* providerPicker() const { return providerPicker_; }
    // The card shown now, and each provider's card.
    ProviderCard* shownCard() const;
    ProviderCard* card(const QString& provider) const { return cards_.value(provider); }
    WhisperCard* whisperCard() const { return whisperCard_; }

    // The Save control's action for a provider card, with the fields as they are now.
    void save(const QString& provider);

private:
    void refresh();
    void hideSavedLater();

    SettingsView& view_;
    QComboBox* providerPicker_;
    QStackedWidget* cardStack_;
    QHash<QString, ProviderCard*> cards_;
    WhisperCard* whisperCard_;
    QTimer* savedTimer_;
};

// One provider's card.
class ProviderCard : public QWidget {
    Q_OBJECT
public:
    ProviderCard(SettingsView& view, AITranscriptionPage& page, const QString& provider, QWidget* parent = nullptr);

    QString provider() const { return provider_; }
    bool isActive() const;
    SettingsCard* card() const { return card_; }
    QxBadge* activeBadge() const { return activeBadge_; }
    QComboBox* modelPicker() const { return modelPicker_; }
    QxTextField* keyField() const { return keyField_; }
    QxButton* saveButton() const { return saveButton_; }
    QxLabel* savedLabel() const { return savedLabel_; }
    QxButton* setActiveButton() const { return setActiveButton_; }
    SettingsLink* keyLink() const { return keyLink_; }

    void refresh();

private:
    SettingsView& view_;
    QString provider_;
    SettingsCard* card_;
    QxBadge* activeBadge_;
    QComboBox* modelPicker_;
    QxTextField* keyField_;
    QxButton* saveButton_;
    QxLabel* savedLabel_;
    QxButton* setActiveButton_;
    SettingsLink* keyLink_;
};

// The on-device speech model card: what it is for, the model picker and its line, and the download
// of a newly chosen model (progress, or why it failed).
class WhisperCard : public QWidget {
    Q_OBJECT
public:
    WhisperCard(SettingsView& view, QWidget* parent = nullptr);

    QComboBox* modelPicker() const { return modelPicker_; }
    QxLabel* description() const { return description_; }
    QxLabel* modelLine() const { return modelLine_; }
    QProgressBar* progress() const { return progress_; }
    QxLabel* progressLabel() const { return progressLabel_; }
    QxLabel* errorLabel() const { return errorLabel_; }

    void refresh();

private:
    SettingsView& view_;
    QComboBox* modelPicker_;
    QxLabel* description_;
    QxLabel* modelLine_;
    QWidget* progressRow_;
    QProgressBar* progress_;
    QxLabel* progressLabel_;
    QxLabel* errorLabel_;
};

}  // namespace quorix
