#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorix::test {

// Points the sound-server client library (PULSE_SERVER) at `address` for one scope.
class PulseServerAddress {
public:
    explicit PulseServerAddress(const QString& address) {
        if (const char* value = std::getenv("PULSE_SERVER")) saved_ = value;
        setenv("PULSE_SERVER", address.toUtf8().constData(), 1);
    }
    ~PulseServerAddress() {
        if (saved_) {
            setenv("PULSE_SERVER", saved_->c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
    }
    PulseServerAddress(const PulseServerAddress&) = delete;
    PulseServerAddress& operator=(const PulseServerAddress&) = delete;

private:
    std::optional<std::string> saved_;
};

// A PulseAudio server of the test's own, in a private runtime folder with its own socket, which
// the test starts, stops and starts again (a sound server that comes late or goes away). While
// the object lives, this process's clients talk to it (PULSE_SERVER); `pactl()` does too.
// Each start loads the given modules (for example a null sink and a pipe source).
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(QStringList modules = {})
        : modules_(std::move(modules)), address_(QStringLiteral("unix:") + socketPath()) {}
    ~PrivateSoundServer() {
        freeze(false);
        stop();
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    QString socketPath() const { return runtime_.filePath(QStringLiteral("native")); }
    QString folder() const { return runtime_.path(); }

    // Starts the server and waits until it answers; false when it did not come up.
    bool start() {
        QStringList arguments{QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                              QStringLiteral("--use-pid-file=no"),
                              QStringLiteral("--load=module-native-protocol-unix socket=") + socketPath() +
                                  QStringLiteral(" auth-anonymous=1")};
        for (const QString& module : modules_) arguments << QStringLiteral("--load=") + module;
        arguments << QStringLiteral("--log-target=file:") + runtime_.filePath(QStringLiteral("server.log"));
        process_.setProcessEnvironment(environment());
        process_.start(QStringLiteral("pulseaudio"), arguments);
        if (!process_.waitForStarted(5000)) return false;
        for (int i = 0; i < 100; ++i) {
            if (pactl({QStringLiteral("info")}).contains(QStringLiteral("Server Name"))) return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Ends the server as a crash or a restart of the desktop's sound service would.
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
        QFile::remove(socketPath());
    }

    // Freezes the server (SIGSTOP) or lets it run again: a server that hangs.
    void freeze(bool frozen) {
        if (process_.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(process_.processId()), frozen ? SIGSTOP : SIGCONT);
    }

    QString pactl(const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("pactl"), arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private:
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime_.path());
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), runtime_.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socketPath());
        // Off the session bus: the shared test server already holds the bus name every PulseAudio
        // server claims there, and a second one refuses to start.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + runtime_.filePath(QStringLiteral("no-bus")));
        return environment;
    }

    QTemporaryDir runtime_;
    QStringList modules_;
    PulseServerAddress address_;
    QProcess process_;
};

// A socket that takes connections and never answers them: a sound server that hangs.
class SilentSoundServer {
public:
    SilentSoundServer() : address_(QStringLiteral("unix:") + path()) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path());
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", encoded.constData());
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(fd_, 16) == 0;
    }
    ~SilentSoundServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;

    bool listening() const { return listening_; }
    QString path() const { return folder_.filePath(QStringLiteral("silent")); }

private:
    QTemporaryDir folder_;
    PulseServerAddress address_;
    int fd_ = -1;
    bool listening_ = false;
};

}  // namespace quorix::test
