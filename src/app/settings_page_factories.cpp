/*
 * Builds the settings pages by handing each one the process-wide services it shows or changes. The
 * pages get pointers to shared services, and callbacks for what needs the settings view or the
 * application delegate. No page is given a parent here.
 */
#include "app/settings_page_factories.h"

#include "account/calendar_service.h"
#include "app/app_delegate.h"
#include "app/supervision_wiring.h"
#include "core/app_info.h"
#include "meetings/meeting_detection_service.h"
#include "platform/audio/pulse_input_system.h"
#include "settings/about_updates_page.h"
#include "settings/calendars_page.h"
#include "settings/privacy_data_page.h"
#include "settings/recording_page.h"
#include "settings/settings_view.h"
#include "shell/app_lock_service.h"
#include "shell/launch_at_login_service.h"
#include "shell/update_manager.h"
#include "speech/transcript_disk_service.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>

namespace quorix {

namespace {

// The sound server's input side as the Recording page asks it (a connection of its own, so the
// page never waits behind capture).
std::shared_ptr<AudioInputSystem> pageInputSystem() {
    // Created on the first call and kept until the process ends, so every Recording page shares
    // this one object.
    static const std::shared_ptr<AudioInputSystem> input = std::make_shared<PulseInputSystem>();
    return input;
}

}  // namespace

QWidget* makeRecordingPage() {
    return new RecordingPage({&privacyDashboardSources(), MeetingDetectionService::shared(),
                              &LaunchAtLoginService::shared(), &CalendarService::shared(), pageInputSystem()});
}

QWidget* makeCalendarsPage(SettingsView& view) {
    CalendarService* calendars = &CalendarService::shared();
    // The callback keeps a reference to the view, so the view must outlive the page's use of it.
    return new CalendarsPage(calendars, [&view, calendars](const CalendarAccount& account) {
        // An account with an empty address is asked about as "Remove this account and its calendar
        // selections from Quorix?".
        const QString email = account.email.isEmpty() ? QStringLiteral("this account") : account.email;
        view.presentConfirmation({
            QStringLiteral("Remove calendar account?"),
            QStringLiteral("Remove %1 and its calendar selections from Quorix?").arg(email),
            QStringLiteral("Remove"),
            [calendars, grantId = account.grantId] {
                // Not awaited: the page follows the service's accounts.
                [](QPointer<CalendarService> service, QString grantId) -> QCoro::Task<> {
                    // The service and id are parameters, not captures, because a coroutine keeps
                    // its parameters in its own frame, while captures would go with the temporary
                    // lambda at the first suspension.
                    if (!service) co_return;
                    auto removing = service->removeAccount(grantId);
                    co_await removing;
                }(calendars, grantId);
            },
            {},
        });
    });
}

QWidget* makePrivacyDataPage() {
    return new PrivacyDataPage({&privacyDashboardSources(), &TranscriptDiskService::shared(), &AppLockService::shared()});
}

QWidget* makeAboutUpdatesPage() {
    return new AboutUpdatesPage(AppInfo::bundled(), []() -> UpdateManager& {
        UpdateManager& updates = UpdateManager::shared();
        updates.setBringToFront([] {
            // The delegate is looked up when the window is wanted; without one nothing happens.
            if (AppDelegate* delegate = AppDelegate::current()) delegate->openMainApp();
        });
        return updates;
    });
}

}  // namespace quorix
