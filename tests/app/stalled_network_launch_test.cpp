// The application launched for a user who signed in before, while the backend takes connections
// and never answers (a captive portal, a half-dead Wi-Fi): recording must not wait on it. The
// session restore and the calendar refresh hang on the stalled peer in the background, while the
// microphone (a pipe source on the test sound server speaking a clip) is recorded, speech is
// detected and meeting detection, seeing a conferencing app run, starts a meeting.
#include "account/auth_service.h"
#include "account/calendar_records.h"
#include "account/calendar_service.h"
#include "account/quorix_auth_local_storage.h"
#include "platform/auth_client/auth_client.h"
#include "platform/keychain/keychain_helper.h"
#include "speech/voice_detector_loader.h"
#include "support/auth_server.h"
#include "support/components.h"
#include "support/core_application.h"
#include "support/event_loop.h"
#include "support/pipe_feeder.h"
#include "support/sound_server_control.h"
#include "support/speech_clips.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace quorix {
namespace {

constexpr int kMicRate = test::SpeechClip::kSampleRate;

// The keyring items a signed-in user has, under their real names, removed again at the end.
class StoredSignIn {
public:
    StoredSignIn() {
        const QDateTime expired = QDateTime::currentDateTimeUtc().addSecs(-600);
        const AuthSession session{QStringLiteral("expired-access"), QStringLiteral("refresh-1"), expired,
                                  QStringLiteral("ada@example.com")};
        saved_ = QuorixAuthLocalStorage().saveValue(session.toStoredJson(), AuthClient::kSessionKey).has_value() &&
                 KeychainHelper::save(session.accessToken, AuthService::kAccessTokenAccount).has_value() &&
                 KeychainHelper::save(session.refreshToken, AuthService::kRefreshTokenAccount).has_value() &&
                 KeychainHelper::saveData(encodeAccounts({{QStringLiteral("g1"), QStringLiteral("ada@example.com"),
                                                           QStringLiteral("google"),
                                                           {{QStringLiteral("primary"), QStringLiteral("Work"), true}},
                                                           std::nullopt}}),
                                          CalendarService::kAccountsItem)
                     .has_value();
    }
    ~StoredSignIn() {
        QuorixAuthLocalStorage().removeValue(AuthClient::kSessionKey);
        for (const char* item : {AuthService::kAccessTokenAccount, AuthService::kRefreshTokenAccount,
                                 CalendarService::kAccountsItem, CalendarService::kAccountsBackupItem}) {
            KeychainHelper::deleteItem(QString::fromLatin1(item));
        }
    }
    StoredSignIn(const StoredSignIn&) = delete;
    StoredSignIn& operator=(const StoredSignIn&) = delete;

    bool saved() const { return saved_; }

private:
    bool saved_ = false;
};

// A microphone on the shared sound server that speaks the clip once play() is called.
class SpeakingMicrophone {
public:
    SpeakingMicrophone(const QString& fifo, std::vector<float> clip) {
        turn_.take();
        module_ = test::pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                               QStringLiteral("source_name=quorix_stalled_launch_mic"), QStringLiteral("file=") + fifo,
                               QStringLiteral("format=float32le"), QStringLiteral("rate=%1").arg(kMicRate),
                               QStringLiteral("channels=1")});
        test::pactl({QStringLiteral("set-default-source"), QStringLiteral("quorix_stalled_launch_mic")});
        test::pactl({QStringLiteral("set-default-sink"), QStringLiteral("quorix_test_out")});
        if (!module_.isEmpty()) feeder_ = std::make_unique<test::PipeFeeder>(fifo, std::move(clip), kMicRate);
    }
    ~SpeakingMicrophone() {
        feeder_.reset();
        if (!module_.isEmpty()) test::pactl({QStringLiteral("unload-module"), module_});
    }
    SpeakingMicrophone(const SpeakingMicrophone&) = delete;
    SpeakingMicrophone& operator=(const SpeakingMicrophone&) = delete;

    bool loaded() const { return feeder_ != nullptr; }
    void play() { feeder_->play(); }

private:
    test::SoundServerTurn turn_;  // other tests change the default source too
    QString module_;
    std::unique_ptr<test::PipeFeeder> feeder_;
};

TEST(StalledNetworkLaunch, RecordingAndSpeechDetectionStartAtOnceWhileTheBackendHangs) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_SECRET_SERVICE");
    const std::string voiceModel = test::sharedModelPath(kVoiceDetectorModelFile);
    if (voiceModel.empty()) GTEST_SKIP() << "../shared/models/" << kVoiceDetectorModelFile << " is absent";
    if (!test::speechToolsAvailable()) GTEST_SKIP() << "espeak-ng and sox are needed to make the spoken clip";
    test::ensureCoreApplication();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Models")));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(voiceModel), data + QStringLiteral("/Models/") +
                                                                    QLatin1String(kVoiceDetectorModelFile)));

    // The backend: connections are taken and never answered.
    test::AuthTestServer backend(QStringLiteral("anon-key"));
    ASSERT_TRUE(backend.start()) << backend.errorText().toStdString();
    backend.setMode(test::AuthTestServer::Mode::stalled);
    {
        QDir().mkpath(dir.filePath(QStringLiteral("config/Quorix")));
        QSettings settings(dir.filePath(QStringLiteral("config/Quorix/Quorix.conf")), QSettings::IniFormat);
        settings.setValue("SupabaseURL", backend.baseUrl().toString());
        settings.setValue("SupabaseAnonKey", "anon-key");
        // Model downloads go to a closed loopback port: the test never fetches models.
        settings.setValue("whisperModelBaseURL", "http://127.0.0.1:9/");
        settings.setValue("vadModelBaseURL", "http://127.0.0.1:9/");
    }
    StoredSignIn signIn;
    ASSERT_TRUE(signIn.saved()) << "the keyring refused the stored sign-in";

    // A conferencing app runs, so speech starts a meeting at the next detection poll.
    const QString zoom = dir.filePath(QStringLiteral("zoom"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), zoom));
    ASSERT_TRUE(QFile::setPermissions(zoom, QFile::ReadOwner | QFile::ExeOwner));
    QProcess conferencing;
    conferencing.start(zoom, {QStringLiteral("120")});
    ASSERT_TRUE(conferencing.waitForStarted());

    const auto clip = test::makeSpeechClip({{"Good morning everyone, thanks for joining the planning call.", 0.4},
                                            {"Let us go through the budget for the next quarter first.", 0.4},
                                            {"Then we will look at hiring and the office move.", 0.4},
                                            {"Please keep your questions until the end of each part.", 0.4},
                                            {"After that we can agree on the dates for the launch.", 0.4}});
    ASSERT_TRUE(clip.has_value()) << clip.error();
    SpeakingMicrophone microphone(dir.filePath(QStringLiteral("mic.fifo")), clip->samples);
    ASSERT_TRUE(microphone.loaded());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORIX_DATA_DIR"), data);
    environment.insert(QStringLiteral("QUORIX_STATE_DIR"), dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUORIX_LOG_STDERR"), QStringLiteral("1"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&app, &QProcess::readyRead, [&] { output += app.readAll(); });
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    app.start(QStringLiteral(QUORIX_APP_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    const auto logged = [&](const char* text, int withinMs) {
        return test::waitUntil([&] { return output.contains(text) || app.state() == QProcess::NotRunning; }, withinMs) &&
               output.contains(text);
    };

    // The restore stalls for half a minute per request; the services do not wait for it.
    ASSERT_TRUE(logged("Audio capture started (recording: 1)", 15000)) << output.toStdString();
    EXPECT_TRUE(logged("All services started", 5000)) << output.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return backend.stalledConnections() > 0; }, 5000))
        << "the restore and the calendar asked the backend";
    microphone.play();
    EXPECT_TRUE(logged("(virtualMeeting) via us.zoom.xos", 20000)) << output.toStdString();
    EXPECT_LT(sinceLaunch.elapsed(), 45000) << "not hung on the backend";
    EXPECT_FALSE(QDir(data + QStringLiteral("/Audio")).entryList({QStringLiteral("microphone_*.caf")}).isEmpty());

    // Ended without its quit sequence: under offscreen there is no tray, so the open main window
    // minimises instead of closing and a termination signal's quit is refused (quit is tested
    // elsewhere; this test is about the launch).
    app.kill();
    EXPECT_TRUE(app.waitForFinished(10000));
    conferencing.kill();
    conferencing.waitForFinished(5000);
}

}  // namespace
}  // namespace quorix
