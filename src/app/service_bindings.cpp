#include "app/service_bindings.h"

#include "app/quorix_app.h"
#include "intelligence/context_files_service.h"
#include "intelligence/digest_service.h"
#include "intelligence/intelligence_environment.h"
#include "intelligence/summarization_service.h"
#include "platform/keychain/keychain_helper.h"
#include "shell/main_app_view.h"
#include "shell/main_window_state.h"

#include <QLabel>

namespace quorix {

namespace {

// The state of the services this build contains; what a missing service would tell reads as
// its resting value (not paused, not recording, no meeting, nothing to attend to).
class LiveStatusSource final : public StatusSource {
public:
    StatusSnapshot read() const override { return StatusSnapshot{}; }
};

QWidget* messageView(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMargin(24);
    return label;
}

// What the main window shows of the services, for the life of the process.
MainWindowState& mainWindowState() {
    static MainWindowState* state = [] {
        auto* made = new MainWindowState();
        made->setKeychainReader([](const QString& account) { return KeychainHelper::read(account); });
        return made;
    }();
    return *state;
}

// The summary and digest services reach the store through the application's shared slots; they
// are set up before the context files are first touched.
void installIntelligence() {
    IntelligenceEnvironment environment;
    environment.mainContext = [] { return QuorixApp::sharedModelContext(); };
    environment.container = [] { return QuorixApp::sharedModelContainer(); };
    SummarizationService::install(environment);
    DigestService::install(environment);
}

}  // namespace

ServiceBindings liveServiceBindings() {
    ServiceBindings bindings;
    bindings.status = std::make_shared<LiveStatusSource>();
    bindings.installContextFiles = [] {
        installIntelligence();
        ContextFilesService::shared();
    };
    bindings.makeMainView = [] { return new MainAppView(&mainWindowState()); };
    // No account service is configured in this build: the launch starts the services as for a
    // restored session, and the sign-in window says why it offers nothing.
    bindings.accountServiceConfigured = [] { return false; };
    bindings.makeSignInView = [](std::function<void()>) {
        return messageView(QStringLiteral("No account service is configured. Quorix records and transcribes "
                                          "without an account; sign-in and calendar features are unavailable."));
    };
    return bindings;
}

}  // namespace quorix
