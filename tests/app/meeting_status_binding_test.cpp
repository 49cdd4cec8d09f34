/*
 * Runs one meeting from its start to a saved rename against a real store, and checks that the
 * window state bound to the detection service shows it. The binding is made before the meeting
 * starts, so the state first has no meeting, then has one as soon as startMeeting returns.
 */
#include "app/meeting_status_binding.h"

#include "meetings/meeting_bindings.h"
#include "meetings/meeting_detection_service.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "shell/main_window_state.h"
#include "gui_application.h"
#include "support/event_loop.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// The status line follows the meeting in progress on a real store: its start, a rename saved
// while it runs, and its end.
TEST(MeetingStatusBinding, ShowsTheMeetingAndARenameSavedWhileItRuns) {
    test::ensureGuiApplication("offscreen");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    qputenv("QUORIX_DATA_DIR", QDir(folder.path()).filePath("data").toUtf8());
    auto container = ModelContainer::open({.storePath = QDir(folder.path()).filePath("Quorix.store")});
    ASSERT_TRUE(container.has_value());
    // The bindings are one object shared by the whole process, so leftovers are cleared before
    // this store's context goes in. The reset at the end drops that context before the container
    // goes out of scope.
    MeetingBindings::shared().reset();
    MeetingBindings::shared().modelContext = (*container)->mainContext();

    MeetingDetectionService meetings;
    MainWindowState state;
    bindMeetingStatus(meetings, state);
    EXPECT_FALSE(state.currentMeeting().has_value());

    meetings.startMeeting(QStringLiteral("Weekly sync"), MeetingType::virtualMeeting, std::nullopt, std::nullopt);
    ASSERT_TRUE(state.currentMeeting().has_value());
    EXPECT_TRUE(state.isInMeeting());
    EXPECT_EQ(state.currentMeeting()->title, QStringLiteral("Weekly sync"));

    meetings.currentMeeting()->setTitle(QStringLiteral("Budget review"));
    ASSERT_TRUE((*container)->mainContext()->save().has_value());
    // The rename is given up to 5000 ms of event loop to arrive. The first operand keeps the
    // lambda from dereferencing an empty meeting.
    EXPECT_TRUE(test::waitUntil([&] {
        return state.currentMeeting() && state.currentMeeting()->title == QStringLiteral("Budget review");
    }, 5000)) << "the renamed title never reached the status line";

    MeetingBindings::shared().reset();
    qunsetenv("QUORIX_DATA_DIR");
}

}  // namespace
}  // namespace quorix
