/*
 * Lays out a settings page with a version card and a button that starts an update check. The
 * version text is worked out once, while the page is built. The update manager is reached through
 * a stored function that is called only on a press, so opening the page does not create it.
 */
#include "settings/about_updates_page.h"

#include "core/app_config.h"
#include "settings/settings_layout.h"
#include "settings/settings_widgets.h"
#include "shell/qx_button.h"
#include "shell/qx_divider.h"
#include "shell/qx_label.h"
#include "shell/qx_page_header.h"
#include "shell/update_manager.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorix {

// Most widgets are made without a parent; the layouts and containers they are added to take them
// over. The button is created in the initialiser list because the page header takes it as its
// action.
AboutUpdatesPage::AboutUpdatesPage(AppInfo info, std::function<UpdateManager&()> updates, QWidget* parent)
    : QWidget(parent),
      updates_(std::move(updates)),
      checkButton_(new QxButton(QStringLiteral("Check for Updates"), QxButton::Style::primary)) {
    QBoxLayout* column = settingsPageColumn(this);
    connect(checkButton_, &QxButton::clicked, this, &AboutUpdatesPage::checkForUpdates);
    column->addWidget(new QxPageHeader(QStringLiteral("About & Updates"), QStringLiteral("Version and updates."),
                                       checkButton_));

    auto* card = new SettingsCard();
    QVBoxLayout* content = card->contentLayout();
    content->addWidget(new QxLabel(QStringLiteral("Quorix"), QxFont::subheading, QxColor::textPrimary));

    auto* versionRow = new QHBoxLayout();
    versionRow->addWidget(new QxLabel(QStringLiteral("Version"), QxFont::body, QxColor::textSecondary), 0,
                          Qt::AlignVCenter);
    versionRow->addStretch(1);
    versionLabel_ = new QxLabel(versionText(info), QxFont::body, QxColor::textPrimary);
    QFont medium = versionLabel_->font();
    medium.setWeight(QFont::Medium);
    versionLabel_->setFont(medium);
    versionRow->addWidget(versionLabel_, 0, Qt::AlignVCenter);
    content->addLayout(versionRow);

    content->addWidget(new QxLabel(QStringLiteral("Free during beta"), QxFont::caption, QxColor::textTertiary));
    content->addWidget(new QxDivider());

    auto* updatesColumn = new QVBoxLayout();
    updatesColumn->setSpacing(2);
    updatesColumn->addWidget(new QxLabel(QStringLiteral("Updates"), QxFont::body, QxColor::textSecondary));
    // The update manager checks only when asked (the menu's item and this page), so the page does
    // not claim automatic checks.
    auto* explanation = new QxLabel(QStringLiteral("Check now to see whether a newer version of Quorix is out."),
                                    QxFont::caption, QxColor::textTertiary);
    explanation->setWordWrap(true);
    updatesColumn->addWidget(explanation);
    content->addLayout(updatesColumn);

    column->addWidget(card);
}

// A missing build number and an empty one are treated alike. The two-argument arg() fills both
// places in one pass, so a percent sign in the version is not taken for a placeholder.
QString AboutUpdatesPage::versionText(const AppInfo& info) {
    const QString version = AppConfig::appVersion(info);
    if (!info.buildNumber || info.buildNumber->isEmpty()) return version;
    return QStringLiteral("%1 (%2)").arg(version, *info.buildNumber);
}

// Needs a non-empty `updates_`: calling an empty std::function throws.
void AboutUpdatesPage::checkForUpdates() {
    updates_().checkForUpdates();
}

}  // namespace quorix
