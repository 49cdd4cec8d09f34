/*
 * Builds the page where Slack, Notion and Linear are linked by token. The page only creates the
 * cards; each card works with two shared sources, the token, check status and editing flag in
 * SettingsState and the connected platforms in IntegrationService. Its controls write to the state
 * or start a coroutine that calls the service, and change signals from both sources lead back to
 * refresh(). A check travels as a VerifyStatus, first verifying and then verified or failed, from
 * which the badge, the visible controls and the detail rows are derived.
 */
#include "settings/connections_page.h"

#include "integrations/integration_error.h"
#include "integrations/integration_service.h"
#include "settings/settings_view.h"
#include "settings/settings_widgets.h"
#include "shell/qx_button.h"
#include "shell/qx_page_header.h"
#include "shell/qx_spinner.h"
#include "shell/qx_symbol.h"
#include "shell/qx_text_field.h"
#include "shell/qx_wrapped_label.h"
#include "shell/shown_text.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace quorix {
namespace {

// Sets which cards exist and their order on the page. Linear is served by the default branches of
// the switches here, so a platform added to this list without cases of its own would get Linear's
// placeholder, colour and token page.
constexpr IntegrationPlatform kCardPlatforms[] = {IntegrationPlatform::slack, IntegrationPlatform::notion,
                                                  IntegrationPlatform::linear};

QString placeholder(IntegrationPlatform platform) {
    switch (platform) {
    case IntegrationPlatform::slack: return QStringLiteral("Bot User OAuth Token");
    case IntegrationPlatform::notion: return QStringLiteral("Internal Integration Token");
    default: return QStringLiteral("Personal API Key");
    }
}

QColor markColor(IntegrationPlatform platform) {
    switch (platform) {
    case IntegrationPlatform::slack: return QColor(0x6b, 0x4f, 0x7a);
    case IntegrationPlatform::notion: return QColor(0x44, 0x44, 0x44);
    default: return QColor(0x52, 0x5a, 0x94);
    }
}

// A workspace address worth a link: one that parses and is https.
std::optional<QUrl> workspaceLink(const std::optional<QString>& address) {
    if (!address) return std::nullopt;
    // Strict mode rejects a malformed address instead of repairing it. An http address, or an
    // https one without a host, also gives no value, and makeDetail() then shows the workspace
    // name without a link.
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QHBoxLayout* indentedRow(QVBoxLayout* column) {
    auto* row = new QHBoxLayout();
    // The indent of 20 brings the row close to the text of the line above, which starts at 22: a
    // glyph of 14 plus a spacing of 8.
    row->setContentsMargins(20, 0, 0, 0);
    row->setSpacing(8);
    column->addLayout(row);
    return row;
}

}  // namespace

// The page is returned without a parent, so the caller has to give it one or delete it.
QWidget* buildConnectionsPage(SettingsView& view) { return new ConnectionsPage(view); }

QUrl toolTokenPage(IntegrationPlatform platform) {
    switch (platform) {
    case IntegrationPlatform::slack: return QUrl(QStringLiteral("https://api.slack.com/apps"));
    case IntegrationPlatform::notion: return QUrl(QStringLiteral("https://www.notion.so/my-integrations"));
    default: return QUrl(QStringLiteral("https://linear.app/settings/api"));
    }
}

ConnectionBadge connectionBadge(const VerifyStatus& status, bool connected) {
    // A finished or running check decides alone; failed and idle leave it to the connected flag. A
    // failed check of a connected platform gives "Needs attention", while a failed first attempt
    // gives "Not connected".
    switch (status.kind) {
    case VerifyStatus::Kind::verified: return {QStringLiteral("Connected"), QxBadge::Variant::ready};
    case VerifyStatus::Kind::verifying: return {QStringLiteral("Verifying"), QxBadge::Variant::standard};
    case VerifyStatus::Kind::failed:
    case VerifyStatus::Kind::idle: break;
    }
    return connected ? ConnectionBadge{QStringLiteral("Needs attention"), QxBadge::Variant::error}
                     : ConnectionBadge{QStringLiteral("Not connected"), QxBadge::Variant::standard};
}

bool showsTokenField(bool editing, bool connected, const VerifyStatus& status) {
    // A failed check brings the field back even for a connected platform, so a new token can be
    // typed without pressing "Change token". Connected, not editing and verified gives false, and
    // the card shows "Verify" instead.
    return editing || !connected || status.kind == VerifyStatus::Kind::failed;
}

// ---------------------------------------------------------------- page

ConnectionsPage::ConnectionsPage(SettingsView& view, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(new QxPageHeader(QStringLiteral("Connections"), QStringLiteral("Link Slack, Notion, and Linear."),
                                       nullptr, this));
    // Each card is a child of the page and keeps a reference to the view, which therefore has to
    // outlive the page.
    for (const IntegrationPlatform platform : kCardPlatforms) {
        auto* card = new IntegrationCard(view, platform, this);
        cards_.insert(platform, card);
        column->addWidget(card);
    }
}

// ---------------------------------------------------------------- card

IntegrationCard::IntegrationCard(SettingsView& view, IntegrationPlatform platform, QWidget* parent)
    : QWidget(parent), view_(view), platform_(platform) {
    // All controls are created once here, and refresh() later shows, hides or updates them; only
    // the detail below the buttons is built anew. The token link is not touched by refresh() and
    // stays visible in every state.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new SettingsCard(this);
    outer->addWidget(card);
    QVBoxLayout* column = card->contentLayout();
    const QString name = platformDisplayName(platform);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new ServiceMark(name, markColor(platform), 20, card), 0, Qt::AlignVCenter);
    header->addWidget(new QxLabel(name, QxFont::subheading, QxColor::textPrimary, card), 0, Qt::AlignVCenter);
    header->addStretch(1);
    badge_ = new QxBadge(QString(), QxBadge::Variant::standard, card);
    header->addWidget(badge_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    tokenField_ = new QxTextField(card);
    tokenField_->setEchoMode(QLineEdit::Password);
    tokenField_->setPlaceholderText(placeholder(platform));
    tokenField_->setAccessibleName(name + QStringLiteral(" token"));
    column->addWidget(tokenField_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    connectButton_ = new QxButton(QStringLiteral("Connect & Verify"), QxButton::Style::secondary, card);
    verifyButton_ = new QxButton(QStringLiteral("Verify"), QxButton::Style::secondary, card);
    changeTokenButton_ = new QxButton(QStringLiteral("Change token"), QxButton::Style::ghost, card);
    disconnectButton_ = new QxButton(QStringLiteral("Disconnect"), QxButton::Style::ghost, card);
    spinner_ = new QxSpinner(14, card);
    tokenLink_ = new SettingsLink(QStringLiteral("Get ") + name + QStringLiteral(" Token →"), toolTokenPage(platform), card);
    // The casts give the list one element type; a braced list of different pointer types cannot be
    // deduced in a range-for.
    for (QWidget* widget : {static_cast<QWidget*>(connectButton_), static_cast<QWidget*>(verifyButton_),
                            static_cast<QWidget*>(changeTokenButton_), static_cast<QWidget*>(disconnectButton_),
                            static_cast<QWidget*>(spinner_)}) {
        buttons->addWidget(widget, 0, Qt::AlignVCenter);
    }
    buttons->addStretch(1);
    buttons->addWidget(tokenLink_, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    // A permanent, empty place for the result of a check. refresh() swaps the widget inside it, so
    // the detail keeps its position in the card.
    detailHost_ = new QWidget(card);
    auto* detailLayout = new QVBoxLayout(detailHost_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(detailHost_);

    // A change of the text by the user forgets the outcome of the last check.
    connect(tokenField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited is emitted for the user's typing but not for setText(), so refresh() can
        // write the field without coming back here and wiping the status it is drawing.
        view_.state().setToken(platform_, text);
        view_.state().setVerifyStatus(platform_, VerifyStatus::idle());
    });
    connect(connectButton_, &QAbstractButton::clicked, this, &IntegrationCard::connectAndVerify);
    connect(verifyButton_, &QAbstractButton::clicked, this, &IntegrationCard::verifyConnection);
    // Sets only the flag; the field appears when refresh() next reads it.
    connect(changeTokenButton_, &QAbstractButton::clicked, this, [this] { view_.state().setEditingConnection(platform_, true); });
    connect(disconnectButton_, &QAbstractButton::clicked, this,
            [this] { view_.state().setConnectionPendingRemoval(platform_); });
    connect(&view_.state(), &SettingsState::changed, this, &IntegrationCard::refresh);
    connect(&view_.integrationService(), &IntegrationService::connectedPlatformsChanged, this, &IntegrationCard::refresh);
    // Gives the badge its first text and hides what does not apply, since no signal has arrived
    // yet.
    refresh();
}

void IntegrationCard::connectAndVerify() {
    SettingsState& state = view_.state();
    // Copied before the task starts, so the token sent is the one present at the press, even if
    // the field is edited during the wait.
    const QString token = state.token(platform_);
    // The coroutine below runs at once up to its first wait, so this call has to stand ahead of it
    // to come before service->connect().
    state.beginCredentialWrite();
    // Not kept: the task ends on its own and checks that the card still exists after its wait.
    QCoro::Task<> task = [](QPointer<IntegrationCard> self, IntegrationService* service, SettingsState* state,
                            IntegrationPlatform platform, QString token) -> QCoro::Task<> {
        // Through refresh() this also disables "Connect & Verify", so a second press cannot start
        // another attempt while this one runs.
        state->setVerifyStatus(platform, VerifyStatus::verifying());
        auto connecting = service->connect(platform, token);
        const auto outcome = co_await connecting;
        // The state is held as a plain pointer reached through the card's view, so a living card
        // is the sign that it may still be used. If the card is gone, the outcome is dropped.
        if (!self) co_return;
        if (outcome) {
            state->setVerifyStatus(platform, VerifyStatus::verified(*outcome));
            // Leaving edit mode hides the field once the platform counts as connected. After a
            // failure the flag is left alone, and the failed status itself keeps the field on
            // screen with the token for another try.
            state->setEditingConnection(platform, false);
        } else {
            state->setVerifyStatus(platform, VerifyStatus::failed(outcome.error().errorDescription()));
        }
    }(QPointer<IntegrationCard>(this), &view_.integrationService(), &state, platform_, token);
}

// Checks the token held in the state without connecting again, and so leaves the editing flag as
// it is. The waiting and the test for a living card work as in connectAndVerify().
void IntegrationCard::verifyConnection() {
    QCoro::Task<> task = [](QPointer<IntegrationCard> self, IntegrationService* service, SettingsState* state,
                            IntegrationPlatform platform) -> QCoro::Task<> {
        state->setVerifyStatus(platform, VerifyStatus::verifying());
        // Read before the first wait, so this is the token at the moment of the press.
        auto checking = service->verifyToken(state->token(platform), platform);
        const auto outcome = co_await checking;
        if (!self) co_return;
        state->setVerifyStatus(platform, outcome ? VerifyStatus::verified(*outcome)
                                                 : VerifyStatus::failed(outcome.error().errorDescription()));
    }(QPointer<IntegrationCard>(this), &view_.integrationService(), &view_.state(), platform_);
}

// Draws the card from the current state and service. The state's signal is shared by the cards, so
// this also runs for changes to another platform and must be harmless to repeat.
void IntegrationCard::refresh() {
    const SettingsState& state = view_.state();
    const VerifyStatus status = state.verifyStatus(platform_);
    // The service lists platforms by raw value, not by enum, so the card's platform is converted
    // before the lookup.
    const bool connected = view_.integrationService().connectedPlatforms().contains(rawValue(platform_));
    const bool verifying = status.kind == VerifyStatus::Kind::verifying;
    const bool field = showsTokenField(state.isEditingConnection(platform_), connected, status);

    const ConnectionBadge shown = connectionBadge(status, connected);
    badge_->setText(shown.text);
    badge_->setVariant(shown.variant);
    tokenField_->setVisible(field);
    // Writes only on a difference, because setText() moves the cursor to the end. When a letter is
    // typed in the middle of a token, the state already holds the same text by now, so the cursor
    // stays in place.
    if (tokenField_->text() != state.token(platform_)) tokenField_->setText(state.token(platform_));
    connectButton_->setVisible(field);
    connectButton_->setEnabled(!state.token(platform_).isEmpty() && !verifying);
    // The opposite of the connect button's condition: either the field with "Connect & Verify" is
    // shown, or "Verify" with "Change token".
    verifyButton_->setVisible(!field);
    changeTokenButton_->setVisible(!field);
    // A stored token can always be removed, also when its check failed (offline, revoked).
    disconnectButton_->setVisible(connected);
    spinner_->setVisible(verifying);

    // The detail is rebuilt when the status differs from the one last drawn, or when a failed or
    // verified status has no detail yet. Repeated refreshes with the same failure thus keep the
    // existing widget.
    if (status != shownStatus_ || (detail_ == nullptr && status.kind != VerifyStatus::Kind::idle &&
                                   status.kind != VerifyStatus::Kind::verifying)) {
        shownStatus_ = status;
        // Deleting the old detail also takes it out of the host's layout before the new one is
        // added. On the first run the pointer must be null, which delete accepts.
        delete detail_;
        detail_ = makeDetail(status);
        if (detail_ != nullptr) detailHost_->layout()->addWidget(detail_);
    }
    // A hidden host takes no space, so a card without a detail has no gap under its buttons.
    detailHost_->setVisible(detail_ != nullptr);
}

// Returns a new child of detailHost_ that refresh() places and later deletes, or null when there
// is nothing to show: idle, verifying, or verified without a result.
QWidget* IntegrationCard::makeDetail(const VerifyStatus& status) {
    if (status.kind == VerifyStatus::Kind::failed) {
        auto* detail = new QWidget(detailHost_);
        auto* row = new QHBoxLayout(detail);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // Aligned to the top, so the cross stays beside the first line when a long failure text
        // wraps.
        row->addWidget(new StatusGlyph(StatusGlyph::Shape::cross, QxColor::error, 14, detail), 0, Qt::AlignTop);
        auto* text = new QxLabel(status.failure, QxFont::body, QxColor::error, detail);
        text->setWordWrap(true);
        text->setObjectName(QStringLiteral("failure"));
        row->addWidget(text, 1);
        return detail;
    }
    // Everything below reads the result, so this test has to come before it is dereferenced.
    if (status.kind != VerifyStatus::Kind::verified || !status.result) return nullptr;

    const IntegrationVerifyResult& result = *status.result;
    auto* detail = new QWidget(detailHost_);
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    first->addWidget(new StatusGlyph(StatusGlyph::Shape::check, QxColor::success, 14, detail), 0, Qt::AlignVCenter);
    // Names and addresses come from the tool: each shows up to one line's length.
    auto* who = new QxWrappedLabel(QStringLiteral("Connected as ") + shownLine(result.displayName), QxFont::labelStrong,
                            QxColor::textPrimary, detail);
    who->setObjectName(QStringLiteral("connectedAs"));
    first->addWidget(who, 1);
    column->addLayout(first);

    if (result.workspace) {
        QHBoxLayout* row = indentedRow(column);
        auto* workspace = new QxLabel(shownLine(*result.workspace), QxFont::caption, QxColor::textSecondary, detail);
        workspace->setObjectName(QStringLiteral("workspace"));
        row->addWidget(workspace);
        // A link exists only if workspaceURL holds a value, which is why it can be dereferenced
        // for the label. The label shows the address as received, shortened by shownLine(), while
        // the link opens the parsed one.
        if (const auto link = workspaceLink(result.workspaceURL)) {
            row->addWidget(new QxLabel(QStringLiteral("·"), QxFont::caption, QxColor::textTertiary, detail));
            auto* address = new SettingsLink(shownLine(*result.workspaceURL), *link, detail);
            address->setObjectName(QStringLiteral("workspaceLink"));
            row->addWidget(address);
        }
        row->addStretch(1);
    }
    // Adds one row per missing scope: two scopes give two rows, an empty list none. The closing
    // words name Slack whatever the card's platform, so they fit only scopes reported by Slack.
    for (const QString& scope : result.missingScopes) {
        QHBoxLayout* row = indentedRow(column);
        row->addWidget(new QxSymbol(QStringLiteral("exclamationmark.triangle.fill"), QxColor::warning, 12, detail),
                       0, Qt::AlignVCenter);
        auto* lead = new QxLabel(QStringLiteral("Missing scope:"), QxFont::caption, QxColor::textSecondary, detail);
        auto* code = new QxLabel(shownLine(scope), QxFont::mono, QxColor::textSecondary, detail);
        code->setObjectName(QStringLiteral("missingScope"));
        auto* tail = new QxLabel(QStringLiteral("— add it in your Slack app's OAuth & Permissions, then reinstall."),
                                 QxFont::caption, QxColor::textSecondary, detail);
        tail->setWordWrap(true);
        row->addWidget(lead);
        row->addWidget(code);
        // The stretch gives the spare width to the closing sentence, so it wraps while the lead
        // and the scope name keep their own widths.
        row->addWidget(tail, 1);
    }
    return detail;
}

}  // namespace quorix
