// Every state the main window and the tray show is fed by a service: for each property of the
// window's state and each field of the tray's snapshot, the change signal of the service that
// knows it reaches what is shown. A property or field that nothing feeds (shown once at launch and
// never again, or never at all) fails here, as does one added without a row.
#include "account/auth_service.h"
#include "app/main_window_binding.h"
#include "app/service_bindings.h"
#include "capture/audio_capture_service.h"
#include "core/app_settings.h"
#include "core/settings_keys.h"
#include "gui_application.h"
#include "meetings/meeting_detection_service.h"
#include "oversight/pipeline_health_service.h"
#include "oversight/privacy_service.h"
#include "shell/app_lock_service.h"
#include "shell/main_window_state.h"
#include "speech/transcription_service.h"
#include "speech/vad_service.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace quorix {
namespace {

// The service's change signal of one of its properties.
QMetaMethod notifyOf(QObject* service, const char* property) {
    // The result is invalid in two cases: the service has no property of that name, or the
    // property has no notify signal. Callers check isValid, so a misspelt row fails and is not
    // passed over.
    const QMetaObject* meta = service->metaObject();
    const int index = meta->indexOfProperty(property);
    return index < 0 ? QMetaMethod() : meta->property(index).notifySignal();
}

class WindowStateFeeds : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureGuiApplication("offscreen");
        ASSERT_TRUE(dir_.isValid());
        // The folders are set before the tests touch the shared services, since a service may read
        // its folder on first use and keep it.
        qputenv("QUORIX_DATA_DIR", dir_.filePath("data").toUtf8());
        qputenv("QUORIX_STATE_DIR", dir_.filePath("state").toUtf8());
        AppSettings::useStoreFile(dir_.filePath("settings.ini"));
        // The model addresses lead back to this machine, so a load that starts during a test does
        // not fetch a model.
        AppSettings::setValue(SettingsKeys::whisperModelBaseURL, QStringLiteral("http://127.0.0.1:9/"));
        AppSettings::setValue(SettingsKeys::vadModelBaseURL, QStringLiteral("http://127.0.0.1:9/"));
    }
    void TearDown() override { AppSettings::useStoreFile({}); }

    QTemporaryDir dir_;
};

TEST_F(WindowStateFeeds, EveryWindowStatePropertyFollowsTheServiceThatKnowsIt) {
    // The two names are kept apart because they can differ: currentMeetingTitle of the window is
    // fed by currentMeeting of the meeting service.
    struct Feed {
        const char* property;  // of MainWindowState
        QObject* service;
        const char* serviceProperty;
        // Puts the window's state at a value the service does not hold.
        std::function<void(MainWindowState&)> spoil;
    };
    // Turns a boolean property round by name, whatever its value is. The name is captured as a
    // pointer, which is fine for the string literals in the rows. If the property could not be
    // written, the value would stay as it was and the check after the spoiling would fail.
    const auto flip = [](const char* name) {
        return [name](MainWindowState& state) { state.setProperty(name, !state.property(name).toBool()); };
    };
    AudioCaptureService* capture = &AudioCaptureService::shared();
    MeetingDetectionService* meetings = MeetingDetectionService::shared();
    const std::vector<Feed> feeds = {
        {"isPaused", &PrivacyService::shared(), "isPaused", flip("isPaused")},
        {"isInMeeting", meetings, "isInMeeting", flip("isInMeeting")},
        {"currentMeetingTitle", meetings, "currentMeeting",
         [](MainWindowState& state) { state.setCurrentMeeting(CurrentMeetingInfo{"Stale", "virtualMeeting"}); }},
        {"isRecording", capture, "isRecording", flip("isRecording")},
        {"recordingIssue", capture, "recordingIssue",
         [](MainWindowState& state) { state.setRecordingIssue(QStringLiteral("stale issue")); }},
        {"systemAudioErrorMessage", capture, "systemAudioErrorMessage",
         [](MainWindowState& state) { state.setSystemAudioErrorMessage(QStringLiteral("stale message")); }},
        {"modelDownloadError", &TranscriptionService::shared(), "modelDownloadError",
         [](MainWindowState& state) { state.setModelDownloadError(QStringLiteral("stale error")); }},
        {"isOfflineAuthPending", &AuthService::shared(), "isOfflineAuthPending", flip("isOfflineAuthPending")},
        {"micSpeechDetected", &VADService::shared(), "micSpeechDetected", flip("micSpeechDetected")},
        {"systemSpeechDetected", &VADService::shared(), "systemSpeechDetected", flip("systemSpeechDetected")},
        {"isLocked", &AppLockService::shared(), "isLocked", flip("isLocked")},
    };

    MainWindowState state;
    // Bound once, before the loop, so the value read first for a property is the one the binding
    // gave it from the service.
    bindMainWindowState(state);
    const QMetaObject& meta = MainWindowState::staticMetaObject;
    // Starting at propertyOffset leaves out what is inherited from QObject, such as objectName,
    // which no service feeds.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const char* name = meta.property(i).name();
        SCOPED_TRACE(name);
        const auto feed = std::ranges::find_if(feeds, [&](const Feed& f) { return qstrcmp(f.property, name) == 0; });
        if (feed == feeds.end()) {
            // Reports the property and goes on, so one run names every property that lacks a row.
            ADD_FAILURE() << "no service feeds this property of the window's state: give it a binding and a row";
            continue;
        }
        const QMetaMethod notify = notifyOf(feed->service, feed->serviceProperty);
        ASSERT_TRUE(notify.isValid()) << feed->service->metaObject()->className() << " has no notifying property "
                                      << feed->serviceProperty;
        const QVariant bound = state.property(name);
        // For isPaused with a service value of false, the window's value goes false, then true by
        // the spoiling. The signal must bring it back to false. The service itself does not
        // change, so only a binding that reads the service again can restore the value.
        feed->spoil(state);
        ASSERT_NE(state.property(name), bound) << "the row's spoiling changed nothing";
        // A direct call runs directly connected slots before it returns, so the result can be read
        // on the next line. invoke returns false if the signal needs arguments, since none are
        // given here.
        ASSERT_TRUE(notify.invoke(feed->service, Qt::DirectConnection));
        EXPECT_EQ(state.property(name), bound) << "a change of " << feed->service->metaObject()->className()
                                               << "::" << feed->serviceProperty << " never reaches the window";
    }
}

TEST_F(WindowStateFeeds, EveryTraySnapshotFieldIsReadAgainWhenItsServiceChanges) {
    const ServiceBindings live = liveServiceBindings();
    // The first read starts the source's observation.
    const StatusSnapshot snapshot = live.status->read();
    // A field added to the snapshot breaks this line: name it here and give it a row below.
    [[maybe_unused]] const auto& [hasStartedServices, isPaused, isRecording, isInMeeting, currentMeeting,
                                  isTranscriptionUnavailable, needsAttention, attentionReason, modelDownloadError,
                                  transcriptCount] = snapshot;
    // The same names as text, for the search in the rows. The compiler checks the number of names
    // in the binding above but not this list, so the two have to be changed together.
    const QStringList fields = {"hasStartedServices", "isPaused", "isRecording", "isInMeeting", "currentMeeting",
                                "isTranscriptionUnavailable", "needsAttention", "attentionReason",
                                "modelDownloadError", "transcriptCount"};

    // A field may have more than one row: needsAttention and attentionReason depend on both the
    // health service and the recording issue, and each source is tested by itself.
    struct Feed {
        const char* field;
        QObject* service;  // null: not a service's change (see the note)
        const char* serviceProperty;
        const char* note;
    };
    AudioCaptureService* capture = &AudioCaptureService::shared();
    MeetingDetectionService* meetings = MeetingDetectionService::shared();
    PipelineHealthService* health = &PipelineHealthService::shared();
    TranscriptionService* transcription = &TranscriptionService::shared();
    const std::vector<Feed> feeds = {
        {"hasStartedServices", nullptr, nullptr, "the delegate's own, filled in as it starts the services"},
        {"isPaused", &PrivacyService::shared(), "isPaused", nullptr},
        {"isRecording", capture, "isRecording", nullptr},
        {"isInMeeting", meetings, "isInMeeting", nullptr},
        {"currentMeeting", meetings, "currentMeeting", nullptr},
        {"isTranscriptionUnavailable", transcription, "isTranscriptionUnavailable", nullptr},
        {"needsAttention", health, "needsAttention", nullptr},
        {"needsAttention", capture, "recordingIssue", nullptr},
        {"attentionReason", health, "attentionReason", nullptr},
        {"attentionReason", capture, "recordingIssue", nullptr},
        {"modelDownloadError", transcription, "modelDownloadError", nullptr},
        {"transcriptCount", nullptr, nullptr, "counted in the store each time the menu opens"},
    };
    for (const QString& field : fields) {
        SCOPED_TRACE(field.toStdString());
        // A row without a service is enough here, because its note says where the value comes from
        // instead.
        EXPECT_TRUE(std::ranges::any_of(feeds, [&](const Feed& f) { return field == QLatin1String(f.field); }))
            << "no row says what feeds this field of the tray's snapshot";
    }
    for (const Feed& feed : feeds) {
        // These rows have no serviceProperty either, so they must be left before the trace below
        // builds a string from it.
        if (feed.service == nullptr) continue;
        SCOPED_TRACE(std::string(feed.field) + " <- " + feed.serviceProperty);
        const QMetaMethod notify = notifyOf(feed.service, feed.serviceProperty);
        ASSERT_TRUE(notify.isValid());
        // A new spy for each row starts at zero, so a signal caused by an earlier row cannot count
        // for this one.
        QSignalSpy changed(live.status.get(), &StatusSource::changed);
        ASSERT_TRUE(notify.invoke(feed.service, Qt::DirectConnection));
        // One change may be passed on more than once, so the test asks for at least one signal and
        // not for an exact number.
        EXPECT_GT(changed.count(), 0) << "the tray is not told when this changes";
    }
}

}  // namespace
}  // namespace quorix
