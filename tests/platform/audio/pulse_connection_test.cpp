#include "platform/audio/pulse_connection.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorix {
namespace {

qsizetype threadCount() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Points the client library at a server that does not exist for the length of one test.
class UnreachableServer {
public:
    UnreachableServer() {
        if (const char* value = std::getenv("PULSE_SERVER")) saved_ = value;
        setenv("PULSE_SERVER", "unix:/nonexistent/quorix-no-sound-server", 1);
    }
    ~UnreachableServer() {
        if (saved_) {
            setenv("PULSE_SERVER", saved_->c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
    }

private:
    std::optional<std::string> saved_;
};

// Device queries reconnect on every call while the sound server is away; each failed attempt
// must release its main loop instead of leaving its thread behind.
TEST(PulseConnection, FailedConnectsLeaveNoLoopThreadBehind) {
    UnreachableServer server;
    PulseConnection connection;
    // One attempt first, so threads the runtime starts once (a sanitizer's helper) are counted.
    QString firstError;
    EXPECT_FALSE(connection.connect(QStringLiteral("Quorix test"), &firstError));
    const qsizetype before = threadCount();
    for (int attempt = 0; attempt < 5; ++attempt) {
        QString error;
        EXPECT_FALSE(connection.connect(QStringLiteral("Quorix test"), &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(connection.isReady());
    }
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(connection.mainloop(), nullptr);
}

}  // namespace
}  // namespace quorix
