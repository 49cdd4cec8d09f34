#include "app/service_bindings.h"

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

}  // namespace

ServiceBindings liveServiceBindings() {
    ServiceBindings bindings;
    bindings.status = std::make_shared<LiveStatusSource>();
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
