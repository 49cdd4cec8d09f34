/*
 * Builds one settings page inside a scroll area with an error bar below it, then loads and checks
 * credentials when first shown. Changes flow through the state object: its changed signal
 * refreshes the error bar and may raise the disconnect alert. Keychain reads run on a pool and
 * resume here as coroutines, which test that the view still exists before touching a member.
 * Alerts pass through a queue, so one closes before the next opens, and their callbacks carry out
 * the confirmed action.
 */
#include "settings/settings_view.h"

#include "core/app_config.h"
#include "core/app_settings.h"
#include "core/pool_task.h"
#include "integrations/integration_service.h"
#include "settings/settings_pages.h"
#include "settings/settings_store.h"
#include "settings/settings_widgets.h"
#include "settings/stored_credentials.h"
#include "settings/whisper_model_switch.h"
#include "shell/plain_text.h"
#include "shell/qx_page_header.h"
#include "speech/transcription_service.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace quorix {

SettingsView::SettingsView(AppTab page, SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), page_(page), environment_(environment), state_(new SettingsState(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setMinimumHeight(400);

    auto* background = new ThemedFill(QxColor::background, this);
    auto* backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(background);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    backgroundLayout->addWidget(scroll_);

    auto* pageColumn = new QWidget();
    auto* pageLayout = new QVBoxLayout(pageColumn);
    pageLayout->setContentsMargins(QxPageHeader::pageMargins());
    pageLayout->setSpacing(24);
    if (isSettingsTab(page_)) {
        // The builder gets a view whose state and services are ready but whose error bar does not
        // exist yet. The changed signal is connected further down, so nothing the builder sets can
        // reach refreshErrorBar() too early.
        if (const SettingsPageBuilder build = settingsPageBuilder(page_)) {
            content_ = build(*this);
        }
    }
    if (content_ != nullptr) pageLayout->addWidget(content_);
    pageLayout->addStretch(1);
    scroll_->setWidget(pageColumn);
    pageColumn->setAutoFillBackground(false);  // setWidget() turns it on; the page background shows through
    column->addWidget(background, 1);

    errorBar_ = new ThemedFill(QxColor::surface, this);
    auto* barLayout = new QVBoxLayout(errorBar_);
    barLayout->setContentsMargins(20, 12, 20, 12);
    errorLabel_ = new QxLabel(QString(), QxFont::caption, QxColor::error, errorBar_);
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    barLayout->addWidget(errorLabel_);
    column->addWidget(errorBar_);

    connect(state_, &SettingsState::changed, this, [this] {
        refreshErrorBar();
        presentPendingDisconnection();
    });
    // Picks up an error that was set before the connection above was made, and hides the bar when
    // there is none.
    refreshErrorBar();
}

SettingsView::~SettingsView() = default;

IntegrationService& SettingsView::integrationService() const {
    return environment_.integrations ? *environment_.integrations : IntegrationService::shared();
}

TranscriptionService& SettingsView::transcriptionService() const {
    return environment_.transcription ? *environment_.transcription : TranscriptionService::shared();
}

WhisperModelSwitch& SettingsView::whisperModels() const {
    return environment_.whisperModels ? *environment_.whisperModels : WhisperModelSwitch::shared();
}

QString SettingsView::wrongSlackTokenFormMessage() {
    return QStringLiteral("Stored Slack token has the wrong format. Connect with a Bot User OAuth Token.");
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the widget is hidden and shown, so the flag keeps the task
    // to one start per view.
    if (appearanceStarted_) return;
    appearanceStarted_ = true;
    // Not kept: the task ends on its own and checks that the view still exists after each wait.
    QCoro::Task<> task = runAppearanceTask();
}

QCoro::Task<> SettingsView::runAppearanceTask() {
    // The view can be deleted while the coroutine is suspended, and the frame does not keep it
    // alive. Each wait is therefore followed by a test of this pointer, before any member is used.
    QPointer<SettingsView> self(this);
    if (page_ == AppTab::aiTranscription || page_ == AppTab::connections) {
        QCoro::Task<> loading = loadStoredCredentials();
        co_await loading;
        if (!self) co_return;
        if (page_ == AppTab::connections) {
            QCoro::Task<> checking = verifyStoredTokens();
            co_await checking;
            if (!self) co_return;
        }
    }
    appearanceFinished_ = true;
    emit appearanceTaskFinished();
}

QCoro::Task<> SettingsView::loadStoredCredentials() {
    QPointer<SettingsView> self(this);
    state_->setSelectedProvider(SettingsStore::llmProvider());
    {
        // The inner block ends the life of the opened settings store before the coroutine first
        // suspends.
        const auto defaults = AppSettings::openStore();
        for (const QString& provider : SettingsStore::providerIDs()) {
            state_->setModel(provider, AppConfig::selectedModel(provider, *defaults));
        }
    }
    // Taken before the read starts and compared after it. If the numbers differ, a credential was
    // written during the read, and the whole result is dropped so that old values do not replace
    // the newer ones in the state.
    const int generation = state_->credentialWriteGeneration();

    if (page_ == AppTab::aiTranscription) {
        QFuture<QStringList> reading = runOnPool([] { return loadProviderKeys(); });
        const QStringList keys = co_await reading;
        if (!self || state_->credentialWriteGeneration() != generation) co_return;
        const QStringList& providers = SettingsStore::providerIDs();
        // Keys are matched to providers by position, so loadProviderKeys() must keep the order of
        // providerIDs() and give an entry even for a missing key. The double bound stops at the
        // shorter list.
        for (qsizetype i = 0; i < providers.size() && i < keys.size(); ++i) state_->setKey(providers[i], keys[i]);
    } else if (page_ == AppTab::connections) {
        QStringList raws;
        for (const IntegrationPlatform platform : allIntegrationPlatforms()) raws.append(rawValue(platform));
        // The list is captured by value because the lambda runs on another thread and must not
        // reach into this coroutine's frame.
        QFuture<QHash<QString, QString>> reading = runOnPool([raws] { return loadIntegrationTokens(raws); });
        const QHash<QString, QString> tokens = co_await reading;
        if (!self || state_->credentialWriteGeneration() != generation) co_return;
        // Only these three platforms have their token copied into the state. The connected set
        // below is built from every platform that was read, and a platform counts as connected
        // when its token is not empty.
        for (const IntegrationPlatform platform :
             {IntegrationPlatform::slack, IntegrationPlatform::notion, IntegrationPlatform::linear}) {
            state_->setToken(platform, tokens.value(rawValue(platform)));
        }
        QSet<QString> connected;
        for (auto it = tokens.cbegin(); it != tokens.cend(); ++it) {
            if (!it.value().isEmpty()) connected.insert(it.key());
        }
        integrationService().setConnectedPlatforms(connected);
    }
}

QCoro::Task<> SettingsView::verifyStoredTokens() {
    QPointer<SettingsView> self(this);
    // The tokens as they are now, whether or not the load applied what it read.
    const QList<std::pair<IntegrationPlatform, QString>> pairs = {
        {IntegrationPlatform::slack, state_->token(IntegrationPlatform::slack)},
        {IntegrationPlatform::notion, state_->token(IntegrationPlatform::notion)},
        {IntegrationPlatform::linear, state_->token(IntegrationPlatform::linear)},
    };
    // Checks run one after another, each starting when the previous answer is in. The list lives
    // in the coroutine frame, so the references into it stay valid across the wait. A platform
    // without a token keeps the status it had.
    for (const auto& [platform, token] : pairs) {
        if (token.isEmpty()) continue;
        // A Slack token with neither prefix is failed at once, without calling the service:
        // "xoxb-1" goes on to the check, "abc" does not. The loop then continues with the next
        // platform.
        if (platform == IntegrationPlatform::slack && !token.startsWith(QLatin1String("xoxb-")) &&
            !token.startsWith(QLatin1String("xoxp-"))) {
            state_->setVerifyStatus(platform, VerifyStatus::failed(wrongSlackTokenFormMessage()));
            continue;
        }
        state_->setVerifyStatus(platform, VerifyStatus::verifying());
        auto checking = integrationService().verifyToken(token, platform);
        const auto outcome = co_await checking;
        if (!self) co_return;
        state_->setVerifyStatus(platform, outcome ? VerifyStatus::verified(*outcome)
                                                  : VerifyStatus::failed(outcome.error().errorDescription()));
    }
}

void SettingsView::refreshErrorBar() {
    const std::optional<QString> error = state_->settingsError();
    errorLabel_->setText(error.value_or(QString()));
    // Visibility follows whether an error is set, not whether its text is empty.
    errorBar_->setVisible(error.has_value());
}

void SettingsView::presentConfirmation(SettingsConfirmation confirmation) {
    waitingAlerts_.append(std::move(confirmation));
    // While an alert is up the request stays in the queue; the finished handler of that alert
    // takes it from there.
    if (!alert_) presentNext();
}

void SettingsView::presentNext() {
    if (waitingAlerts_.isEmpty()) return;
    const SettingsConfirmation confirmation = waitingAlerts_.takeFirst();
    auto* alert = new QMessageBox(this);
    alert->setWindowTitle(confirmation.title);
    alert->setText(confirmation.title);
    setPlainInformativeText(*alert, confirmation.message);  // it may name an account
    alert->setTextFormat(Qt::PlainText);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowModality(Qt::WindowModal);
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* destroy = alert->addButton(confirmation.confirmLabel, QMessageBox::DestructiveRole);
    // Cancel is both the default and the escape button, so neither Return nor Escape on a fresh
    // alert can trigger the destructive action.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert_ = alert;
    // The order matters: alert_ is still set while the two callbacks run, so a confirmation
    // requested from inside them is queued instead of opening on top of this one. Only then is
    // alert_ cleared and the next one shown. Closing without pressing the destructive button skips
    // `confirmed` but still calls `dismissed`.
    connect(alert, &QMessageBox::finished, this, [this, alert, destroy, confirmation] {
        const bool confirmed = alert->clickedButton() == destroy;
        if (confirmed && confirmation.confirmed) confirmation.confirmed();
        if (confirmation.dismissed) confirmation.dismissed();
        if (alert_ == alert) alert_ = nullptr;
        presentNext();
    });
    // open() returns at once, which is why the handler above holds its own copy of the
    // confirmation.
    alert->open();
}

void SettingsView::presentPendingDisconnection() {
    const std::optional<IntegrationPlatform> pending = state_->connectionPendingRemoval();
    // This runs on every state change, and the request stays pending while its alert is open or
    // queued. Without the flag each further change would queue the same question again.
    if (!pending || disconnectionPresented_) return;
    disconnectionPresented_ = true;
    // Copied now, so the alert disconnects the platform it was raised for even if the pending
    // value changes before the user answers.
    const IntegrationPlatform platform = *pending;
    presentConfirmation({
        QStringLiteral("Disconnect integration?"),
        QStringLiteral("The stored connection will be removed. Existing meeting records remain."),
        QStringLiteral("Disconnect"),
        [this, platform] { disconnect(platform); },
        [this] {
            // Runs after disconnect() when that was confirmed, so the flag still holds back a
            // second alert while disconnect() changes the state with the request pending. Clearing
            // the request here also covers Cancel; otherwise the next state change would ask
            // again.
            disconnectionPresented_ = false;
            state_->setConnectionPendingRemoval(std::nullopt);
        },
    });
}

void SettingsView::disconnect(IntegrationPlatform platform) {
    // Comes before the removal so that a credential load still in progress sees a new write and
    // drops the token it read, instead of marking the platform as connected again.
    state_->beginCredentialWrite();
    integrationService().disconnect(platform);
    state_->setVerifyStatus(platform, VerifyStatus::idle());
    state_->setConnectionPendingRemoval(std::nullopt);
}

}  // namespace quorix
