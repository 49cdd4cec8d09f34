/*
 * Checks that a successful save is announced on the main thread and that a live query picks up
 * rows saved by another context. Saves happen on a worker thread or in a second context, and their
 * effects arrive through the main thread's event loop, so the tests have to pump events before
 * they can see them. A save that fails or has nothing to write must stay silent.
 */
#include "model/live_query.h"
#include "model/meeting.h"
#include "model/store_notifications.h"
#include "store_fixture.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>

namespace quorix {
namespace {

using test::at;

// Runs the main thread's event loop until `done` or five seconds have passed.
template <class F>
bool processEventsUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more after the loop, so a condition met during the last pass counts even when the
    // time has run out.
    return done();
}

class NotificationsTest : public test::StoreTest {};

TEST_F(NotificationsTest, BackgroundSaveRaisesDidSaveOnTheMainThread) {
    std::atomic<int> received = 0;
    std::atomic<bool> onMainThread = false;
    // No receiver object is given, so Qt runs the lambda directly on the thread that emits. The
    // thread check therefore tells where the signal was raised, and the atomics keep the captures
    // sound if that were the worker.
    const QMetaObject::Connection connection =
        QObject::connect(StoreNotifications::shared(), &StoreNotifications::didSave, [&] {
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++received;
        });

    const QUuid id = QUuid::createUuid();
    std::thread worker([container = container, id] {
        auto background = container->makeContext();
        ASSERT_TRUE(background.has_value());
        (*background)->setAutosaveEnabled(false);
        auto meeting = Meeting::create("Background", at(0), MeetingType::conversation);
        (*background)->insert(meeting);
        ASSERT_TRUE((*background)->save().has_value());
    });
    worker.join();

    EXPECT_TRUE(processEventsUntil([&] { return received > 0; }));
    EXPECT_TRUE(onMainThread);
    // The lambda refers to local variables, so it has to be disconnected before they go out of
    // scope.
    QObject::disconnect(connection);
}

TEST_F(NotificationsTest, FailedOrEmptySavesRaiseNothing) {
    int received = 0;
    const QMetaObject::Connection connection =
        QObject::connect(StoreNotifications::shared(), &StoreNotifications::didSave, [&] { ++received; });
    // Delivers notifications still queued from earlier work, then resets the counter so that just
    // the two saves below are measured.
    QCoreApplication::processEvents();
    received = 0;
    ASSERT_TRUE(context->save().has_value());
    context->insert(Meeting::create("m", at(0), MeetingType::conversation));
    context->failNextSavesForTesting();
    ASSERT_FALSE(context->save().has_value());
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);
    QObject::disconnect(connection);
}

TEST_F(NotificationsTest, LiveQueryFollowsSavesOfOtherContexts) {
    LiveQuery<Meeting> meetings(context, FetchDescriptor<Meeting>(Meeting::Fields::processingStatusRaw == "ready",
                                                                  {Meeting::Fields::startTime.descending()}));
    EXPECT_TRUE(meetings.results().empty());
    int changes = 0;
    QObject::connect(&meetings, &LiveQueryBase::changed, [&] { ++changes; });

    auto background = freshContext();
    auto first = Meeting::create("first", at(0), MeetingType::conversation);
    first->setProcessingStatusRaw("ready");
    auto second = Meeting::create("second", at(10), MeetingType::conversation);
    second->setProcessingStatusRaw("ready");
    background->insert(first);
    background->insert(second);
    background->insert(Meeting::create("still recording", at(20), MeetingType::conversation));
    save(background);

    // Three meetings were saved, but the last was not given the status "ready", so the query
    // settles at two.
    ASSERT_TRUE(processEventsUntil([&] { return meetings.results().size() == 2; }));
    EXPECT_GE(changes, 1);
    // Descending start time puts minute 10 before minute 0. The object belongs to the query's own
    // context, although another context inserted it.
    EXPECT_EQ(meetings.results().front()->title(), "second");
    EXPECT_EQ(meetings.results().front()->modelContext(), context);
}

}  // namespace
}  // namespace quorix
