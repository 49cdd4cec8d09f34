#include "app/service_bindings.h"

#include "app/service_wiring.h"
#include "intelligence/context_files_service.h"
#include "meetings/meeting_detection_service.h"
#include "model/meeting.h"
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
    LiveStatusSource() {
        MeetingDetectionService* meetings = MeetingDetectionService::shared();
        connect(meetings, &MeetingDetectionService::isInMeetingChanged, this, &StatusSource::changed);
        connect(meetings, &MeetingDetectionService::currentMeetingChanged, this, &StatusSource::changed);
    }

    StatusSnapshot read() const override {
        StatusSnapshot state;
        const MeetingDetectionService* meetings = MeetingDetectionService::shared();
        state.isInMeeting = meetings->isInMeeting();
        if (const auto meeting = meetings->currentMeeting()) {
            state.currentMeeting = MenuMeetingInfo{meeting->meetingTypeRaw(), meeting->title()};
        }
        return state;
    }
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
        MeetingDetectionService* meetings = MeetingDetectionService::shared();
        const auto showMeeting = [made, meetings] {
            made->setInMeeting(meetings->isInMeeting());
            const auto meeting = meetings->currentMeeting();
            made->setCurrentMeeting(meeting ? std::optional<CurrentMeetingInfo>(
                                                  CurrentMeetingInfo{meeting->title(), meeting->meetingTypeRaw()})
                                            : std::nullopt);
        };
        showMeeting();
        QObject::connect(meetings, &MeetingDetectionService::isInMeetingChanged, made, showMeeting);
        QObject::connect(meetings, &MeetingDetectionService::currentMeetingChanged, made, showMeeting);
        return made;
    }();
    return *state;
}

}  // namespace

ServiceBindings liveServiceBindings() {
    ServiceBindings bindings;
    bindings.status = std::make_shared<LiveStatusSource>();
    bindings.connectServices = connectServices;
    bindings.installContextFiles = [] { ContextFilesService::shared(); };
    bindings.closeOrphanedMeetings = [] { MeetingDetectionService::shared()->closeOrphanedMeetings(); };
    bindings.scheduleMeetingDetection = [] { MeetingDetectionService::shared()->startDetection(); };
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
