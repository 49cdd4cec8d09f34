// Work handed to the thread pool comes back on the main thread, and never to a destroyed receiver.
#include "core/main_thread_mailbox.h"
#include "core/pool_task.h"

#include "support/core_application.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <semaphore>

namespace quorix {
namespace {

// Runs this thread's event loop until the condition holds, since results from the pool are
// delivered through it. After five seconds it gives up, and the final call to done decides the
// result.
template <typename Done>
bool spinUntil(Done done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// awaitSquare fills value last, so once it is present both thread pointers are set too.
struct Observed {
    std::optional<int> value;
    QThread* workerThread = nullptr;
    QThread* resumedOn = nullptr;
};

// The coroutine and the pool work both write to observed by reference, so the caller must keep it
// alive until value is set.
QCoro::Task<void> awaitSquare(int n, Observed& observed) {
    auto square = runOnPool([n, &observed] {
        observed.workerThread = QThread::currentThread();
        return n * n;
    });
    // Suspends here and returns to the caller. The rest runs when the event loop of the awaiting
    // thread picks up the result, so the caller must keep processing events.
    const int value = co_await square;
    observed.resumedOn = QThread::currentThread();
    observed.value = value;
}

TEST(PoolTask, ACoroutineGetsTheResultBackOnItsOwnThread) {
    test::ensureCoreApplication();
    Observed observed;
    auto task = awaitSquare(7, observed);
    ASSERT_TRUE(spinUntil([&] { return observed.value.has_value(); }));
    EXPECT_EQ(*observed.value, 49);
    EXPECT_NE(observed.workerThread, QThread::currentThread());
    EXPECT_EQ(observed.resumedOn, QThread::currentThread());
}

TEST(PoolTask, AReceiverDestroyedBeforeTheResultNeverSeesIt) {
    test::ensureCoreApplication();
    // Holds the worker back until the receiver is destroyed. Without it the result could arrive
    // first and the test would prove nothing.
    std::binary_semaphore release(0);
    std::atomic<bool> finished = false;
    bool delivered = false;
    auto receiver = std::make_unique<QObject>();
    QFuture<int> answer = runOnPool([&] {
        release.acquire();
        finished = true;
        return 1;
    });
    // The receiver is the context object of the continuation: the call would run on its thread,
    // and Qt drops it once the object is destroyed.
    answer.then(receiver.get(), [&delivered](int) { delivered = true; });
    receiver.reset();
    release.release();
    ASSERT_TRUE(spinUntil([&] { return finished.load(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

TEST(MainThreadMailbox, PostsReachALiveReceiverAndStopOnceItIsGoneOrClosed) {
    test::ensureCoreApplication();
    struct Case {
        const char* name;
        bool destroyReceiver;
        bool close;
        bool expectDelivered;
    };
    const Case cases[] = {
        {"live receiver", false, false, true},
        {"receiver destroyed before the post", true, false, false},
        {"mailbox closed by its owner", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto receiver = std::make_unique<QObject>();
        // The mailbox is held apart from its receiver, so the worker can still call post after the
        // receiver is gone.
        auto mailbox = MainThreadMailbox::create(receiver.get());
        if (c.destroyReceiver) receiver.reset();
        if (c.close) mailbox->close();
        bool delivered = false;
        std::atomic<bool> posted = false;
        QFuture<void> worker = runOnPool([&] {
            mailbox->post([&delivered] { delivered = true; });
            // Set only after post has returned, so the check below cannot run before the post was
            // even attempted.
            posted = true;
        });
        ASSERT_TRUE(spinUntil([&] { return posted.load(); }));
        // A post to a live receiver needs this thread's event loop to run before delivered can
        // change.
        QCoreApplication::processEvents();
        EXPECT_EQ(delivered, c.expectDelivered);
    }
}

}  // namespace
}  // namespace quorix
