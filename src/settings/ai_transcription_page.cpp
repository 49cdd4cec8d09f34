/*
 * Shows a card of summary settings for each provider and one card for the local Whisper model.
 * User input goes into the view's state or the model switch, whose change signals call refresh,
 * and refresh writes the values back into the widgets. That loop ends because the widgets are
 * connected by signals that only user input emits, not setters. Storing happens in coroutines
 * started by Save and Set as Active. The confirmation after a save is taken down by a single-shot
 * timer on the page.
 */
#include "settings/ai_transcription_page.h"

#include "core/app_config.h"
#include "core/app_settings.h"
#include "settings/llm_credentials.h"
#include "settings/settings_store.h"
#include "settings/settings_view.h"
#include "settings/settings_widgets.h"
#include "settings/whisper_model_switch.h"
#include "shell/qx_badge.h"
#include "shell/qx_button.h"
#include "shell/qx_page_header.h"
#include "shell/qx_section_header.h"
#include "shell/qx_text_field.h"
#include "speech/whisper_model_names.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quorix {
namespace {

// Takes the provider's ID, not its label; an ID not listed here gets the neutral grey.
QColor providerMarkColor(const QString& provider) {
    if (provider == QLatin1String("claude")) return QColor(0x9a, 0x6b, 0x52);
    if (provider == QLatin1String("openai")) return QColor(0x3f, 0x5f, 0x5a);
    if (provider == QLatin1String("gemini")) return QColor(0x4d, 0x64, 0x9c);
    return QColor(0x4a, 0x4a, 0x52);
}

// The line under the Whisper picker for each model.
QString whisperModelLine(AppConfig::WhisperModel model) {
    switch (model) {
    case AppConfig::WhisperModel::small: return QStringLiteral("Fastest, lowest battery. ~12–15% word error rate.");
    case AppConfig::WhisperModel::medium: return QStringLiteral("Balanced. ~7–10% word error rate.");
    case AppConfig::WhisperModel::largeV3Turbo:
        return QStringLiteral("Near-large accuracy at ~half the battery cost. ~5–7% word error rate.");
    case AppConfig::WhisperModel::largeV3:
        return QStringLiteral("Highest accuracy. ~4–6% word error rate. ~3× the battery of Small.");
    }
    // Reached only for a value that is none of the enumerators. With no default case above,
    // compilers can warn when a new model lacks a line.
    return {};
}

// QLineEdit::setText moves the cursor to the end and drops the selection and the undo history.
// refresh runs after each keystroke that changes the state, so writing an equal text would disturb
// someone editing in the middle of a key.
void setTextIfChanged(QxTextField* field, const QString& text) {
    if (field->text() != text) field->setText(text);
}

// Finds the entry by its stored ID, not by the text shown. An unknown value gives index -1, which
// leaves the picker with nothing selected.
void selectData(QComboBox* picker, const QString& value) {
    const int index = picker->findData(value);
    if (picker->currentIndex() != index) picker->setCurrentIndex(index);
}

}  // namespace

QWidget* buildAITranscriptionPage(SettingsView& view) { return new AITranscriptionPage(view); }

// The ID is first mapped to the provider whose card is shown, so the link fits that card. The last
// line answers for an ID that none of the tests match.
QUrl providerKeyPage(const QString& provider) {
    const QString id = SettingsStore::cardProvider(provider);
    if (id == QLatin1String("claude")) return QUrl(QStringLiteral("https://console.anthropic.com/settings/keys"));
    if (id == QLatin1String("openai")) return QUrl(QStringLiteral("https://platform.openai.com/api-keys"));
    if (id == QLatin1String("gemini")) return QUrl(QStringLiteral("https://aistudio.google.com/app/apikey"));
    return QUrl(QStringLiteral("https://console.x.ai/"));
}

// ---------------------------------------------------------------- page

AITranscriptionPage::AITranscriptionPage(SettingsView& view, QWidget* parent)
    : QWidget(parent), view_(view), savedTimer_(new QTimer(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(new QxPageHeader(QStringLiteral("AI & Transcription"),
                                       QStringLiteral("Choose summary and transcription models."), nullptr, this));
    column->addWidget(new QxSectionHeader(QStringLiteral("Summaries"), this));

    auto* pickerRow = new QHBoxLayout();
    pickerRow->setSpacing(8);
    providerPicker_ = addLabelledPicker(pickerRow, QStringLiteral("Provider"), 320, this);
    // The label is for display; the ID is kept as item data, and the handlers read only that.
    for (const QString& provider : SettingsStore::providerIDs()) {
        providerPicker_->addItem(SettingsStore::providerLabel(provider), provider);
    }
    pickerRow->addStretch(1);
    column->addLayout(pickerRow);

    cardStack_ = new QStackedWidget(this);
    // The cards are all built up front and stay alive, so switching provider only changes the
    // stack's current widget. What was typed is in the view's state, not in a card.
    for (const QString& provider : SettingsStore::providerIDs()) {
        auto* card = new ProviderCard(view, *this, provider, cardStack_);
        cards_.insert(provider, card);
        cardStack_->addWidget(card);
    }
    column->addWidget(cardStack_);

    column->addWidget(new QxSectionHeader(QStringLiteral("Transcription"), this));
    whisperCard_ = new WhisperCard(view, this);
    column->addWidget(whisperCard_);

    // Choosing a provider only switches the card; it stores nothing.
    connect(providerPicker_, &QComboBox::activated, this, [this](int index) {
        view_.state().setSelectedProvider(providerPicker_->itemData(index).toString());
    });
    savedTimer_->setSingleShot(true);
    savedTimer_->setInterval(2000);
    connect(savedTimer_, &QTimer::timeout, this, [this] { view_.state().setShowingSaved(false); });
    // The page draws on both the view's state and the stored settings, so a change in either
    // refreshes it. The last call fills the widgets for the first time.
    connect(&view_.state(), &SettingsState::changed, this, &AITranscriptionPage::refresh);
    connect(&AppSettings::shared(), &AppSettings::changed, this, &AITranscriptionPage::refresh);
    refresh();
}

ProviderCard* AITranscriptionPage::shownCard() const { return qobject_cast<ProviderCard*>(cardStack_->currentWidget()); }

// The picker shows the selected provider as it stands, while the stack shows the card that
// cardProvider maps it to. Hidden cards are refreshed too, so a switch never brings up old values.
void AITranscriptionPage::refresh() {
    const QString shown = SettingsStore::cardProvider(view_.state().selectedProvider());
    selectData(providerPicker_, view_.state().selectedProvider());
    cardStack_->setCurrentWidget(cards_.value(shown));
    for (ProviderCard* card : std::as_const(cards_)) card->refresh();
    whisperCard_->refresh();
    hideSavedLater();
}

void AITranscriptionPage::hideSavedLater() {
    // Two seconds from when the confirmation appears; a further Save while it shows does not
    // restart them.
    if (view_.state().showingSaved()) {
        // Because refresh runs on every change, restarting an active timer here would keep the
        // confirmation up for as long as changes arrive.
        if (!savedTimer_->isActive()) savedTimer_->start();
    } else {
        // The confirmation was taken down by other means; a timer left running could cut the next
        // one short.
        savedTimer_->stop();
    }
}

// Stores the provider's key and model as they are at the press; both are copied into the task, so
// typing during the wait does not alter what is saved. One save runs at a time across the provider
// cards, as they share the saving flag.
void AITranscriptionPage::save(const QString& provider) {
    SettingsState& state = view_.state();
    if (state.isSaving()) return;
    // Has to match the text of the card's Save button, since ProviderCard::refresh compares the
    // two to decide whether to show "Saved".
    const QString label = QStringLiteral("Save");
    state.setSaving(true);
    // The task below gets its values as parameters, not captures. A coroutine keeps copies of its
    // parameters, whereas captures live in the lambda object, which is gone once this statement
    // ends while the task may still be waiting.
    QPointer<AITranscriptionPage> self(this);
    // Not kept: the task ends on its own and checks that the page still exists after its wait.
    QCoro::Task<> task = [](QPointer<AITranscriptionPage> self, SettingsState* state, QString provider, QString key, QString model,
       QString label) -> QCoro::Task<> {
        QCoro::Task<std::expected<void, QString>> saving = saveLLMCredentials(*state, provider, key, model);
        const std::expected<void, QString> saved = co_await saving;
        // The page may have been closed during the wait. `state` is a raw pointer, so after the
        // wait it is touched only past this check.
        if (!self) co_return;
        if (saved) {
            // A success also removes the message of an earlier failure. The label is set before
            // the confirmation is switched on, so a refresh in between does not show it for the
            // wrong button.
            state->setSettingsError(std::nullopt);
            state->setSavedLabel(label);
            state->setShowingSaved(true);
        } else {
            state->setSettingsError(saved.error());
        }
        state->setSaving(false);
    }(self, &state, provider, state.key(provider), state.model(provider), label);
}

// ---------------------------------------------------------------- provider card

ProviderCard::ProviderCard(SettingsView& view, AITranscriptionPage& page, const QString& provider, QWidget* parent)
    : QWidget(parent), view_(view), provider_(provider) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new SettingsCard(this);
    outer->addWidget(card_);
    QVBoxLayout* column = card_->contentLayout();

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    const QString label = SettingsStore::providerLabel(provider);
    header->addWidget(new ServiceMark(label, providerMarkColor(provider), 20, card_), 0, Qt::AlignVCenter);
    header->addWidget(new QxLabel(label, QxFont::subheading, QxColor::textPrimary, card_), 0, Qt::AlignVCenter);
    activeBadge_ = new QxBadge(QStringLiteral("Active"), QxBadge::Variant::ready, card_);
    header->addWidget(activeBadge_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    keyLink_ = new SettingsLink(QStringLiteral("Get API Key →"), providerKeyPage(provider), card_);
    header->addWidget(keyLink_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* fields = new QHBoxLayout();
    fields->setSpacing(8);
    modelPicker_ = addLabelledPicker(fields, QStringLiteral("Model"), 220, card_);
    for (const QString& model : AppConfig::availableModels(provider)) {
        modelPicker_->addItem(AppConfig::displayName(model), model);
    }
    keyField_ = new QxTextField(card_);
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setPlaceholderText(QStringLiteral("API key"));
    // The placeholder is the same on every card, so the accessible name adds the provider.
    keyField_->setAccessibleName(label + QStringLiteral(" API key"));
    fields->addWidget(keyField_, 2);
    column->addLayout(fields);

    auto* actions = new QHBoxLayout();
    auto* saveRow = new QHBoxLayout();
    saveRow->setSpacing(8);
    saveButton_ = new QxButton(QStringLiteral("Save"), QxButton::Style::secondary, card_);
    savedLabel_ = new QxLabel(QStringLiteral("Saved"), QxFont::caption, QxColor::success, card_);
    saveRow->addWidget(saveButton_);
    saveRow->addWidget(savedLabel_);
    actions->addLayout(saveRow);
    setActiveButton_ = new QxButton(QStringLiteral("Set as Active"), QxButton::Style::ghost, card_);
    actions->addWidget(setActiveButton_);
    actions->addStretch(1);
    column->addLayout(actions);

    // Typing and choosing a model change the view state only; Save and Set as Active store.
    connect(keyField_, &QLineEdit::textEdited, this, [this](const QString& text) { view_.state().setKey(provider_, text); });
    connect(modelPicker_, &QComboBox::activated, this,
            [this](int index) { view_.state().setModel(provider_, modelPicker_->itemData(index).toString()); });
    // The page does the saving, so it is the connection's context and the captured reference is
    // not used after it is gone. `provider` is captured by value because the parameter is only a
    // reference.
    connect(saveButton_, &QAbstractButton::clicked, &page, [&page, provider] { page.save(provider); });
    // The model is read from the view's state at the click, so a choice not yet saved is the one
    // made active.
    connect(setActiveButton_, &QAbstractButton::clicked, this, [this] {
        QCoro::Task<> task = setActiveProvider(view_.state(), provider_, view_.state().model(provider_));
    });
}

// Asks the store each time instead of keeping a copy, so the card follows a change made from
// another card once it is refreshed.
bool ProviderCard::isActive() const { return SettingsStore::llmProvider() == provider_; }

void ProviderCard::refresh() {
    const SettingsState& state = view_.state();
    const bool active = isActive();
    // Looks at the view's state, so a key that is typed but not yet saved counts: it enables Save
    // and, on an inactive card, brings up Set as Active.
    const bool hasKey = !state.key(provider_).isEmpty();
    card_->setHighlighted(active);
    activeBadge_->setVisible(active);
    setTextIfChanged(keyField_, state.key(provider_));
    selectData(modelPicker_, state.model(provider_));
    saveButton_->setEnabled(hasKey && !state.isSaving());
    savedLabel_->setVisible(state.showingSaved() && state.savedLabel() == saveButton_->text());
    setActiveButton_->setVisible(!active && hasKey);
}

// ---------------------------------------------------------------- Whisper card

WhisperCard::WhisperCard(SettingsView& view, QWidget* parent) : QWidget(parent), view_(view) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new SettingsCard(this);
    outer->addWidget(card);
    QVBoxLayout* column = card->contentLayout();

    description_ = new QxLabel(
        QStringLiteral("Local Whisper model that converts your meeting audio to text. Larger models are more accurate, "
                       "smaller models use less battery. Switching downloads the new model right away and uses it as "
                       "soon as the download is complete."),
        QxFont::caption, QxColor::textSecondary, card);
    description_->setWordWrap(true);
    column->addWidget(description_);

    auto* pickerRow = new QHBoxLayout();
    pickerRow->setSpacing(8);
    modelPicker_ = addLabelledPicker(pickerRow, QStringLiteral("Model"), 320, card);
    // The raw value is kept as item data. refresh rewrites the item texts, so an entry must be
    // identified by its data.
    for (const AppConfig::WhisperModel model : AppConfig::allWhisperModels()) {
        modelPicker_->addItem(whisperModelDisplayName(model), AppConfig::rawValue(model));
    }
    pickerRow->addStretch(1);
    column->addLayout(pickerRow);

    modelLine_ = new QxLabel(QString(), QxFont::caption, QxColor::textTertiary, card);
    modelLine_->setWordWrap(true);
    column->addWidget(modelLine_);

    progressRow_ = new QWidget(card);
    auto* progressLayout = new QHBoxLayout(progressRow_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    progress_ = new QProgressBar(progressRow_);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    progress_->setMaximumWidth(220);
    progressLabel_ = new QxLabel(QString(), QxFont::caption, QxColor::textSecondary, progressRow_);
    progressLayout->addWidget(progress_, 1);
    progressLayout->addWidget(progressLabel_, 2);
    column->addWidget(progressRow_);

    errorLabel_ = new QxLabel(QString(), QxFont::caption, QxColor::error, card);
    errorLabel_->setWordWrap(true);
    column->addWidget(errorLabel_);

    WhisperModelSwitch& models = view_.whisperModels();
    connect(modelPicker_, &QComboBox::activated, this,
            [this](int index) { view_.whisperModels().choose(modelPicker_->itemData(index).toString()); });
    connect(&models, &WhisperModelSwitch::changed, this, &WhisperCard::refresh);
    refresh();
    // Comes after the connection and the first refresh, so a change reported by this look reaches
    // a card that is already filled in.
    models.lookForModelsOnDisk();
}

// Brings the picker, the model's line, the progress row and the error into step with the model
// switch and the stored setting. It runs on every change the switch reports, so it sets each part
// outright and does not build on what was shown before.
void WhisperCard::refresh() {
    const WhisperModelSwitch& models = view_.whisperModels();
    const QString stored = SettingsStore::whisperModelRaw();
    const std::optional<QString> downloading = models.downloadingModel();
    // Models already in the models folder are marked: choosing one loads it without a download.
    for (int index = 0; index < modelPicker_->count(); ++index) {
        const QString raw = modelPicker_->itemData(index).toString();
        const auto model = AppConfig::whisperModelFromRawValue(raw);
        if (!model) continue;
        const QString name = whisperModelDisplayName(*model);
        // The text is built from the plain name each time, so the suffix is never added twice and
        // goes away when the model is no longer on disk.
        modelPicker_->setItemText(index, models.modelsOnDisk().contains(raw) ? name + QStringLiteral(" — downloaded") : name);
    }
    // During a download the picker shows the model being fetched, while the line below still
    // describes the stored one. If the download ends without changing the stored model, the picker
    // falls back to that one.
    selectData(modelPicker_, downloading.value_or(stored));

    const auto model = AppConfig::whisperModelFromRawValue(stored);
    modelLine_->setText(model ? whisperModelLine(*model) : QString());
    modelLine_->setVisible(model.has_value());

    progressRow_->setVisible(downloading.has_value());
    if (downloading) {
        const auto target = AppConfig::whisperModelFromRawValue(*downloading);
        // A raw value that matches no known model is shown as it is.
        const QString name = target ? whisperModelDisplayName(*target) : *downloading;
        const QLocale locale;
        // Without a known total there is no share to show. This test also keeps the division below
        // from dividing by zero; the other branch sets a range of 0 to 0, which QProgressBar draws
        // as a busy animation.
        if (models.totalBytes() > 0) {
            progress_->setRange(0, 1000);
            // Progress in thousandths: 50 MB received of 200 MB gives 250 out of 1000. Multiplying
            // before dividing keeps the fraction that an integer division would lose.
            progress_->setValue(static_cast<int>(models.receivedBytes() * 1000 / models.totalBytes()));
            progressLabel_->setText(QStringLiteral("Downloading %1… %2 of %3")
                                        .arg(name, locale.formattedDataSize(models.receivedBytes()),
                                             locale.formattedDataSize(models.totalBytes())));
        } else {
            progress_->setRange(0, 0);
            progressLabel_->setText(QStringLiteral("Downloading %1…").arg(name));
        }
    }
    // Set apart from the download state, so a message can stay up after the progress row has gone.
    errorLabel_->setText(models.errorMessage().value_or(QString()));
    errorLabel_->setVisible(models.errorMessage().has_value());
}

}  // namespace quorix
