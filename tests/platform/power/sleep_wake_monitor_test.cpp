// Wake from sleep as logind announces it: a private dbus-daemon is the system bus, a connection of
// the test owns "org.freedesktop.login1" on it and emits PrepareForSleep. The monitor, and through
// it pipeline health and the work-hours check, must see the wake.
#include "platform/power/logind_sleep_wake_monitor.h"

#include "core/app_settings.h"
#include "supervision/audio_heartbeat_store.h"
#include "oversight/pipeline_health_service.h"
#include "oversight/privacy_service.h"
#include "support/core_application.h"
#include "support/event_loop.h"
#include "support/message_capture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// Runs one dbus-daemon for the whole suite and makes it this process's system bus. The members are
// static because the suite's set-up runs once, before any fixture object exists. The address stays
// empty if the daemon is not installed, does not start or prints nothing, and SetUp() turns that
// into a failure.
class PrivateSystemBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::ensureCoreApplication();
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return;
        folder = new QTemporaryDir();
        daemon = new QProcess();
        // The session configuration lets an ordinary connection own any name, which a normal
        // system bus would refuse for logind's. With --nofork the daemon stays this QProcess's own
        // child, so kill() reaches it.
        daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--address=unix:path=") + folder->filePath(QStringLiteral("system_bus"))});
        if (!daemon->waitForStarted(5000)) return;
        QByteArray line;
        // Output may arrive in pieces, so it is collected up to the line's end, for at most 100
        // rounds of 100 ms, about ten seconds.
        for (int i = 0; i < 100 && !line.contains('\n'); ++i) {
            daemon->waitForReadyRead(100);
            line += daemon->readAllStandardOutput();
        }
        address = QString::fromUtf8(line).trimmed();
        // Read by QtDBus at the first use of the system bus in this process.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    }
    static void TearDownTestSuite() {
        if (daemon) {
            daemon->kill();
            daemon->waitForFinished(3000);
        }
        delete daemon;
        delete folder;
    }

    void SetUp() override {
        // A fatal failure here keeps the test body from running without a bus.
        if (address.isEmpty()) GTEST_FAIL() << "dbus-daemon did not start (install dbus-daemon)";
    }

    // A connection of the test's own that owns logind's name.
    static QDBusConnection logind() {
        // QtDBus keeps connections by name, so the next test gets this same connection back and
        // not a rival for the service name.
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("logind-stand-in"));
        if (connection.interface()->registerService(QStringLiteral("org.freedesktop.login1")) !=
            QDBusConnectionInterface::ServiceRegistered) {
            ADD_FAILURE() << "could not own org.freedesktop.login1";
        }
        return connection;
    }
    // As logind does, sends true just before sleep and false after waking. A failed ASSERT here
    // ends only this helper; the calling test runs on until its own wait times out.
    static void prepareForSleep(QDBusConnection& connection, bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(connection.send(signal));
    }

    static inline QTemporaryDir* folder = nullptr;
    static inline QProcess* daemon = nullptr;
    static inline QString address;
};

TEST_F(PrivateSystemBus, PrepareForSleepFromLogindBecomesSleepAndWake) {
    QDBusConnection owner = logind();
    LogindSleepWakeMonitor monitor;
    // D-Bus does not keep signals for late subscribers, so the monitor must be listening before
    // the first one is sent.
    ASSERT_TRUE(monitor.isConnected());
    int sleeps = 0;
    int wakes = 0;
    QObject::connect(&monitor, &SleepWakeMonitor::willSleep, [&] { ++sleeps; });
    QObject::connect(&monitor, &SleepWakeMonitor::didWake, [&] { ++wakes; });
    prepareForSleep(owner, true);
    ASSERT_TRUE(test::waitUntil([&] { return sleeps == 1; }, 10'000));
    prepareForSleep(owner, false);
    ASSERT_TRUE(test::waitUntil([&] { return wakes == 1; }, 10'000));
    // The signal with false must not count as another sleep.
    EXPECT_EQ(sleeps, 1);
}

TEST_F(PrivateSystemBus, AWakeTicksPipelineHealthAndReconcilesWorkHours) {
    QTemporaryDir settings;
    // Set before the services are built, so that they work on a temporary file and not on the
    // user's settings.
    AppSettings::useStoreFile(settings.filePath(QStringLiteral("settings.ini")));
    QDBusConnection owner = logind();
    LogindSleepWakeMonitor monitor;
    AudioHeartbeatStore store;
    PipelineHealthService health(store);
    PipelineHealthProbes probes;
    probes.sleepWake = &monitor;
    health.setProbes(probes);
    health.start();
    PrivacyService privacy;
    PrivacyCollaborators collaborators;
    collaborators.sleepWake = &monitor;
    privacy.setCollaborators(collaborators);
    privacy.start();

    test::MessageCapture log;
    // Sent with no sleep before it: a wake alone has to reach both services.
    prepareForSleep(owner, false);
    ASSERT_TRUE(test::waitUntil([&] { return health.lastWakeAt().has_value(); }, 10'000));
    // The work-hours check is observed through its log text, so rewording that message in the
    // service breaks this test.
    ASSERT_TRUE(test::waitUntil(
        [&] { return log.contains(QStringLiteral("System woke — reconciling work-hours pause state")); }, 10'000));
    health.stop();
    privacy.stop();
    AppSettings::useStoreFile({});
}

}  // namespace
}  // namespace quorix
