// Meeting detection reads the calendar service's events as the app binds them: an event the
// proxy lists names and types the meeting that speech starts.
#include "account/calendar_fixture.h"
#include "app/calendar_event_binding.h"
#include "meetings/meeting_detection_service.h"
#include "meetings/meeting_test_support.h"
#include "model/meeting_type.h"

namespace quorix {
namespace {

// Binds the process-wide MeetingBindings to a store in a temporary folder and to fake workspace
// and speech sources, on top of the calendar fixture. The calendar binding is left to the test
// body, because the service it wraps is made there.
class CalendarDetection : public test::CalendarFixture {
protected:
    void SetUp() override {
        CalendarFixture::SetUp();
        // A fatal assertion or skip in the base SetUp only returns from that function, so it has
        // to be checked here before going on.
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(folder.isValid());
        auto opened = ModelContainer::open({.storePath = folder.filePath("Quorix.store")});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        MeetingBindings& bindings = MeetingBindings::shared();
        bindings.reset();
        bindings.modelContext = container->mainContext();
        bindings.workspace = workspace;
        bindings.speech = speech;
    }
    void TearDown() override {
        test::settle();
        // The bindings are shared and outlive this fixture, so they let go of the container's
        // context and the calendar before either is torn down.
        MeetingBindings::shared().reset();
        CalendarFixture::TearDown();
    }

    // Declared before the container so that it is destroyed after it: members go in reverse order.
    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    std::shared_ptr<test::FakeSpeech> speech = std::make_shared<test::FakeSpeech>();
};

TEST_F(CalendarDetection, SpeechDuringAProxyEventStartsThatMeeting) {
    proxyGrant("ada", "ada@example.com", {{"work", "Work", true}});
    // Runs from one minute before kNow to 30 minutes after it, so the event is under way at kNow.
    proxyEvents("ada", "work",
                nlohmann::ordered_json::array({test::proxyEvent("e1", "Design review", kNow - 60, kNow + 1800,
                                                                {{"description", "Agenda: the new flow"}})}));
    storeAccounts({storedAccount("ada", "ada@example.com", {{"work", "Work", true}})});
    CalendarService& calendars = makeService();
    test::runTask(calendars.fetchEvents());
    ASSERT_EQ(calendars.events().size(), 1u);
    MeetingBindings::shared().calendar = std::make_shared<CalendarServiceEvents>(calendars);

    MeetingDetectionService detection;
    speech->mic = true;
    QCoro::waitFor(detection.poll());
    ASSERT_TRUE(detection.isInMeeting());
    const auto meeting = detection.currentMeeting();
    EXPECT_EQ(meeting->title(), "Design review");
    EXPECT_EQ(meeting->calendarEventID(), QString("e1"));
    EXPECT_EQ(meeting->meetingTypeRaw(), rawValue(MeetingType::inPersonMeeting));
    EXPECT_EQ(meeting->calendarEventDescription(), QString("Agenda: the new flow"));
    // Ends the meeting while the store and bindings it was started with are still in place.
    detection.endMeeting();
}

}  // namespace
}  // namespace quorix
