#pragma once

#include "model/integration_platform.h"
#include "settings/verify_status.h"
#include "shell/qx_badge.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <QWidget>

namespace quorix {

class QxButton;
class QxLabel;
class QxSpinner;
class QxTextField;
class SettingsView;
class SettingsLink;

// The "Connections" page: one card each for Slack, Notion and Linear, where the user connects a
// token (verified, then stored), checks it again, replaces it or disconnects it (after the frame's
// confirmation), and sees the outcome of the last check.
QWidget* buildConnectionsPage(SettingsView& view);

// The page where the user makes a token for a tool (https).
QUrl toolTokenPage(IntegrationPlatform platform);

// The badge of a card: "Connected" while verified, "Verifying" during a check, otherwise
// "Needs attention" when a token is stored and "Not connected" when none is.
struct ConnectionBadge {
    QString text;
    QxBadge::Variant variant = QxBadge::Variant::standard;
    bool operator==(const ConnectionBadge&) const = default;
};
ConnectionBadge connectionBadge(const VerifyStatus& status, bool connected);

// Whether a card shows its token field with Connect & Verify (instead of Verify, Change token and
// Disconnect): while the token is being replaced, while none is stored, or after a failed check.
bool showsTokenField(bool editing, bool connected, const VerifyStatus& status);

class IntegrationCard;

class ConnectionsPage : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionsPage(SettingsView& view, QWidget* parent = nullptr);

    IntegrationCard* card(IntegrationPlatform platform) const { return cards_.value(platform); }

private:
    QHash<IntegrationPlatform, IntegrationCard*> cards_;
};

// One tool's card.
class IntegrationCard : public QWidget {
    Q_OBJECT
public:
    IntegrationCard(SettingsView& view, IntegrationPlatform platform, QWidget* parent = nullptr);

    IntegrationPlatform platform() const { return platform_; }
    QxBadge* badge() const { return badge_; }
    QxTextField* tokenField() const { return tokenField_; }
    QxButton* connectButton() const { return connectButton_; }
    QxButton* verifyButton() const { return verifyButton_; }
    QxButton* changeTokenButton() const { return changeTokenButton_; }
    QxButton* disconnectButton() const { return disconnectButton_; }
    QxSpinner* spinner() const { return spinner_; }
    SettingsLink* tokenLink() const { return tokenLink_; }
    // The status detail shown now (null for idle and verifying).
    QWidget* detail() const { return detail_; }

    // Connect & Verify with the field's text as typed (the service trims it).
    void connectAndVerify();
    // Verify with the token text as it is now.
    void verifyConnection();

    void refresh();

private:
    QWidget* makeDetail(const VerifyStatus& status);

    SettingsView& view_;
    IntegrationPlatform platform_;
    QxBadge* badge_;
    QxTextField* tokenField_;
    QxButton* connectButton_;
    QxButton* verifyButton_;
    QxButton* changeTokenButton_;
    QxButton* disconnectButton_;
    QxSpinner* spinner_;
    SettingsLink* tokenLink_;
    QWidget* detailHost_;
    QWidget* detail_ = nullptr;
    VerifyStatus shownStatus_;
};

}  // namespace quorix
