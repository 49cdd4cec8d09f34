#include "app/termination_signals.h"

#include "support/core_application.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace quorix {
namespace {

// A burst of termination signals fills the wake-up channel; the handler must still leave errno as
// the interrupted code had it, and the event loop must end normally once it runs.
TEST(TerminationSignals, BurstLeavesErrnoAloneAndEndsTheEventLoop) {
    test::ensureCoreApplication();
    quitOnTerminationSignals();

    // Enough signals to fill any socket buffer: each writes one byte that nothing reads yet.
    bool errnoChanged = false;
    for (int sent = 0; sent < 100'000 && !errnoChanged; ++sent) {
        errno = 0;
        ASSERT_EQ(std::raise(SIGHUP), 0);
        errnoChanged = errno != 0;
    }
    EXPECT_FALSE(errnoChanged) << "the signal handler overwrote errno";

    bool timedOut = false;
    QTimer::singleShot(10000, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut) << "the signals did not end the event loop";
}

}  // namespace
}  // namespace quorix
