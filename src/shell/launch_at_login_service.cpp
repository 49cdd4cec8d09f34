/*
 * Keeps two flags, enabled and requires approval, as a copy of what the login item reports, and
 * changes the registration on request. Every change goes to item_ first, and refreshStatus() then
 * brings the flags and their signals up to date, so the flags follow the reported status and not
 * the request. The first call of shared() builds the instance and may enrol the application; a
 * stored setting keeps that to one attempt.
 */
#include "shell/launch_at_login_service.h"

#include "core/app_log.h"
#include "core/app_settings.h"
#include "core/error_reporter.h"
#include "core/test_harness.h"
#include "platform/login_item/xdg_autostart_login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quorix {

LaunchAtLoginService& LaunchAtLoginService::shared() {
    // Built on the first call, which must come after the QCoreApplication exists because the
    // executable path is asked of it. The instance is not deleted.
    static LaunchAtLoginService* instance = [] {
        const QString executable = QCoreApplication::applicationFilePath();
        const bool mayAutoEnroll =
            isOutsideTestHarness(QProcessEnvironment::systemEnvironment()) && !isInBuildTree(executable);
        return new LaunchAtLoginService(
            std::make_shared<XdgAutostartLoginItem>(QStringLiteral("com.quorix.app"), executable,
                                                    XdgAutostartLoginItem::defaultAutostartFolder()),
            mayAutoEnroll);
    }();
    return *instance;
}

LaunchAtLoginService::LaunchAtLoginService(std::shared_ptr<LoginItem> item, bool mayAutoEnroll, QObject* parent)
    : QObject(parent), item_(std::move(item)) {
    refreshStatus();
    if (mayAutoEnroll) {
        autoEnrollIfNeeded();
    }
}

bool LaunchAtLoginService::isInBuildTree(const QString& executable) {
    QDir folder = QFileInfo(executable).absoluteDir();
    // The executable's own folder is tested before the first step up. For /src/build/bin/app the
    // loop tries /src/build/bin, then /src/build, and stops at the first cache file or at the
    // root.
    do {
        if (folder.exists(QStringLiteral("CMakeCache.txt"))) {
            return true;
        }
    } while (folder.cdUp());
    return false;
}

void LaunchAtLoginService::setFlags(bool enabled, bool requiresApproval) {
    if (enabled != enabled_) {
        enabled_ = enabled;
        emit isEnabledChanged();
    }
    if (requiresApproval != requiresApproval_) {
        requiresApproval_ = requiresApproval;
        emit requiresApprovalChanged();
    }
}

void LaunchAtLoginService::refreshStatus() {
    const LoginItemStatus status = item_->status();
    setFlags(status == LoginItemStatus::enabled, status == LoginItemStatus::requiresApproval);
}

void LaunchAtLoginService::autoEnrollIfNeeded() {
    if (AppSettings::read(SettingsKeys::launchAtLoginDidAutoEnroll)) {
        return;
    }
    if (item_->status() == LoginItemStatus::notRegistered) {
        if (const auto registered = item_->registerItem()) {
            qCInfo(AppLog::app()) << "Launch-at-login: auto-enrolled on first run";
            refreshStatus();
        } else {
            qCCritical(AppLog::app()).noquote()
                << QStringLiteral("Launch-at-login auto-enroll failed: %1").arg(registered.error().description());
        }
    }
    // Recorded after a failure too, and when an entry already existed, so a user who later
    // switches the feature off is not enrolled again at the next start.
    AppSettings::setValue(SettingsKeys::launchAtLoginDidAutoEnroll, true);
}

bool LaunchAtLoginService::setEnabled(bool wanted) {
    std::expected<void, LoginItemError> outcome;
    if (wanted) {
        if (item_->status() == LoginItemStatus::enabled) {
            return true;
        }
        outcome = item_->registerItem();
        if (outcome) {
            qCInfo(AppLog::app()) << "Launch-at-login: registered";
        }
    } else {
        outcome = item_->unregisterItem();
        if (outcome) {
            qCInfo(AppLog::app()) << "Launch-at-login: unregistered";
        }
    }
    if (!outcome) {
        qCCritical(AppLog::app()).noquote()
            << QStringLiteral("Launch-at-login toggle failed: %1").arg(outcome.error().description());
        reportError(outcome.error().reportable(), QStringLiteral("launch-at-login"));
    }
    // The result is read back, not assumed: a registration that still awaits approval leaves
    // enabled_ false and returns false.
    refreshStatus();
    return enabled_;
}

}  // namespace quorix
