#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>

namespace quorix::test {

// The real application launched as a user would start it: its own data, configuration and state
// folders, no test-harness variables, offscreen windows (so no tray host), its log read from its
// output, and model downloads pointed at a closed loopback port. It talks to the sound server
// named by PULSE_SERVER in this process's environment when it starts.
class LaunchedApp {
public:
    LaunchedApp() {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QDir().mkpath(dir_.filePath(QStringLiteral("config/Quorix")));
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("whisperModelBaseURL"), QStringLiteral("http://127.0.0.1:9/"));
        settings.setValue(QStringLiteral("vadModelBaseURL"), QStringLiteral("http://127.0.0.1:9/"));
    }
    ~LaunchedApp() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    LaunchedApp(const LaunchedApp&) = delete;
    LaunchedApp& operator=(const LaunchedApp&) = delete;

    bool start(const QString& executable) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QUORIX_LOG_STDERR"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), dir_.filePath(QStringLiteral("state")));
        for (const char* name : {"QUORIX_DATA_DIR", "QUORIX_STATE_DIR", "QUORIX_TEST_SETTINGS"}) {
            environment.remove(QString::fromLatin1(name));
        }
        process_.setProcessEnvironment(environment);
        process_.start(executable, {});
        return process_.waitForStarted(5000);
    }

    // Waits until the output holds `text`, the process ended or `milliseconds` passed.
    bool waitForOutput(const char* text, int milliseconds = 20000) {
        QElapsedTimer waited;
        waited.start();
        while (!output_.contains(text) && process_.state() == QProcess::Running && waited.elapsed() < milliseconds) {
            process_.waitForReadyRead(200);
            output_ += process_.readAll();
        }
        output_ += process_.readAll();
        return output_.contains(text);
    }

    // Waits `milliseconds`, reading the output meanwhile (a full pipe would stall the application).
    void wait(int milliseconds) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < milliseconds) {
            process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, milliseconds - waited.elapsed())));
            output_ += process_.readAll();
        }
    }

    void signal(int signalNumber) { ::kill(static_cast<pid_t>(process_.processId()), signalNumber); }

    bool waitForExit(int milliseconds) {
        const bool ended = process_.waitForFinished(milliseconds);
        output_ += process_.readAll();
        return ended;
    }

    QProcess& process() { return process_; }
    const QByteArray& output() const { return output_; }
    QString audioFolder() const { return dir_.filePath(QStringLiteral("data/Quorix/Audio")); }
    QString settingsPath() const { return dir_.filePath(QStringLiteral("config/Quorix/Quorix.conf")); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QByteArray output_;
};

}  // namespace quorix::test
