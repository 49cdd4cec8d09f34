/*
 * Drives the meeting detection service through polls at set times and checks which meetings it
 * starts, ends, splits or discards. Most tests set a fake clock, the running apps, speech and
 * calendar events, then await a poll and compare the saved rows with the service's own state. The
 * clock has to be set before each call, because start and end times are taken from it. Further
 * tests use a real child process, a workspace that blocks, and the real timer. The rest cover
 * starting and ending directly, the wording of the end message, and the matching of calendar
 * events.
 */
#include "meetings/meeting_detection_service.h"

#include "meeting_test_support.h"
#include "model/meeting_type.h"

#include "platform/workspace/proc_workspace.h"
#include "support/started_process.h"

#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>

#include <unistd.h>

namespace quorix {
namespace {

using test::at;

// These are the ids under which the service reports apps. The test with a real process expects the
// first one for an executable named `zoom`.
const QString kZoom = "us.zoom.xos";
const QString kFaceTime = "com.apple.FaceTime";
const QString kWebex = "com.webex.meetingmanager";

// The manual actions call the service directly and involve no poll.
enum class Action { poll, manualStart, manualEnd };

// `time` is in seconds from `at(0)`. For the manual actions `apps` and `speech` are ignored.
struct Step {
    double time;
    QSet<QString> apps;
    bool speech = false;
    Action action = Action::poll;
};

// Compared field by field with a saved row. A missing `end` also means that the row must still
// have the status "recording".
struct ExpectedMeeting {
    QString title;
    MeetingType type;
    std::optional<QString> app;
    std::optional<QString> eventID;
    double start;
    std::optional<double> end;  // none: still recording
};

// Steps run in the order given, and `meetings` must be listed by start time, because the saved
// rows are sorted that way before the comparison.
struct Script {
    std::string name;
    std::vector<CalendarEvent> events;
    std::vector<Step> steps;
    std::vector<ExpectedMeeting> meetings;
    bool inMeetingAfter;
    std::optional<MeetingType> startWith = std::nullopt;  // a meeting of this kind begun at 0
};

// Polls every 5 seconds from `from` to `to`, both included.
std::vector<Step> polls(double from, double to, QSet<QString> apps, bool speech) {
    std::vector<Step> steps;
    // The small tolerance keeps the last step when fractional times add up to slightly more than
    // `to`. Equal bounds give a single poll, and 0 to 55 gives twelve.
    for (double t = from; t <= to + 1e-9; t += 5) steps.push_back({t, apps, speech});
    return steps;
}

// Joins stretches of polls into one timeline. It does not sort, so the right-hand stretch must
// begin after the left-hand one ends.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Start and end are in seconds on the same scale as the steps, so an event can begin before the
// script does by having a negative start.
CalendarEvent event(const QString& id, const QString& title, double start, double end,
                    std::optional<QString> meetLink = std::nullopt) {
    CalendarEvent e;
    e.id = id;
    e.title = title;
    e.startDate = at(start);
    e.endDate = at(end);
    e.meetLink = meetLink;
    return e;
}

// Silence counts from the first silent poll, not from the last speech. A conversation heard until
// 60 is first silent at 65 and ends at 65 + 120 = 185; a virtual meeting silent from 5 ends at 5 +
// 300 = 305. A matching event holds the count back until 300 s after its end: "Review" ends at
// 600, still matches at 900, counts from 905 and ends at 1025. "Remote 1:1" ends at -200, matches
// until 100, counts from 105 and ends at 225.
std::vector<Script> scripts() {
    // A conversation needs 60 s between the first and the current poll with speech, so polls from
    // 0 to 55 start nothing and the one at 60 does, with the start set back to 0. Silent polls at
    // 5 to 25 are five and keep the run; the one at 30 is the sixth and drops it, so speech from
    // 35 has to last until 95. The last script expects its second conversation to begin at 31, the
    // moment of the manual stop, although speech is first heard at 70.
    return {
        {"zoom alone, no event, no speech: nothing starts", {}, polls(0, 900, {kZoom}, false), {}, false},
        {"zoom and an event four minutes ahead: starts at once, titled by the event",
         {event("e1", "Standup", 240, 1800)},
         polls(0, 0, {kZoom}, false),
         {{"Standup", MeetingType::virtualMeeting, kZoom, "e1", 0, std::nullopt}},
         true},
        {"FaceTime alone with an event but silent: nothing; with speech: a phone call carrying the event",
         {event("e1", "Catch-up", 0, 1800)},
         polls(0, 30, {kFaceTime}, false) + polls(35, 35, {kFaceTime}, true),
         {{"Phone Call", MeetingType::phoneCall, kFaceTime, "e1", 35, std::nullopt}},
         true},
        {"FaceTime and Webex with speech: FaceTime is not alone, a virtual meeting starts",
         {},
         polls(0, 0, {kFaceTime, kWebex}, true),
         {{"Virtual Meeting", MeetingType::virtualMeeting, kWebex, std::nullopt, 0, std::nullopt}},
         true},
        {"speech alone: the conversation starts at the poll that finds 60 seconds",
         {},
         polls(0, 55, {}, true),
         {},
         false},
        {"speech alone for 60 seconds: the conversation begins where the speech did",
         {},
         polls(0, 60, {}, true),
         {{"Conversation", MeetingType::conversation, std::nullopt, std::nullopt, 0, std::nullopt}},
         true},
        {"five silent polls keep the speech run",
         {},
         polls(0, 0, {}, true) + polls(5, 25, {}, false) + polls(30, 60, {}, true),
         {{"Conversation", MeetingType::conversation, std::nullopt, std::nullopt, 0, std::nullopt}},
         true},
        {"the sixth silent poll drops the run; the next speech starts a new one",
         {},
         polls(0, 0, {}, true) + polls(5, 30, {}, false) + polls(35, 95, {}, true),
         {{"Conversation", MeetingType::conversation, std::nullopt, std::nullopt, 35, std::nullopt}},
         true},
        {"speech during an event without app starts an in-person meeting at once",
         {event("e1", "Design review", 0, 1800)},
         polls(0, 0, {}, true),
         {{"Design review", MeetingType::inPersonMeeting, std::nullopt, "e1", 0, std::nullopt}},
         true},
        {"a conversation is split when a calendar event begins",
         {event("e1", "Planning", 400, 4000)},
         polls(0, 400, {}, true),
         {{"Conversation", MeetingType::conversation, std::nullopt, std::nullopt, 0, 400},
          {"Planning", MeetingType::inPersonMeeting, std::nullopt, "e1", 400, std::nullopt}},
         true},
        {"the meeting's own event keeps it alive; afterwards 120 s of silence end it",
         {event("e1", "Review", 0, 600)},
         polls(0, 0, {}, true) + polls(5, 1100, {}, false),
         {{"Review", MeetingType::inPersonMeeting, std::nullopt, "e1", 0, 1025}},
         false},
        {"a virtual meeting ends at the first poll without its app, even while people speak",
         {},
         polls(0, 100, {kZoom}, true) + polls(105, 105, {}, true),
         {{"Virtual Meeting", MeetingType::virtualMeeting, kZoom, std::nullopt, 0, 105}},
         false},
        {"any conferencing app keeps a virtual meeting alive",
         {},
         polls(0, 100, {kZoom}, true) + polls(105, 200, {kWebex}, true),
         {{"Virtual Meeting", MeetingType::virtualMeeting, kZoom, std::nullopt, 0, std::nullopt}},
         true},
        {"a virtual meeting with its app ends after 300 s of silence",
         {},
         polls(0, 0, {kZoom}, true) + polls(5, 400, {kZoom}, false),
         {{"Virtual Meeting", MeetingType::virtualMeeting, kZoom, std::nullopt, 0, 305}},
         false},
        {"a conversation ends after 120 s of silence",
         {},
         polls(0, 60, {}, true) + polls(65, 300, {}, false),
         {{"Conversation", MeetingType::conversation, std::nullopt, std::nullopt, 0, 185}},
         false},
        {"a phone call outlives FaceTime and ends after 300 s of silence",
         {},
         polls(0, 0, {kFaceTime}, true) + polls(5, 400, {}, false),
         {{"Phone Call", MeetingType::phoneCall, kFaceTime, std::nullopt, 0, 305}},
         false},
        {"an event beginning during a FaceTime call starts a virtual meeting with FaceTime as its app",
         {event("e1", "Sync", 400, 1800)},
         polls(0, 400, {kFaceTime}, true),
         {{"Phone Call", MeetingType::phoneCall, kFaceTime, std::nullopt, 0, 400},
          {"Sync", MeetingType::virtualMeeting, kFaceTime, "e1", 400, std::nullopt}},
         true},
        {"a video-link event without app starts a virtual meeting that ends after 120 s of silence",
         {event("e1", "Remote 1:1", -250, -200, QString("https://meet.example/x"))},
         polls(0, 0, {}, true) + polls(5, 500, {}, false),
         {{"Remote 1:1", MeetingType::virtualMeeting, std::nullopt, "e1", 0, 225}},
         false},
        {"a hybrid meeting never ends by silence",
         {},
         polls(5, 2000, {}, false),
         {{"Kick-off", MeetingType::hybridMeeting, std::nullopt, std::nullopt, 0, std::nullopt}},
         true,
         MeetingType::hybridMeeting},
        {"a presentation never ends by silence",
         {},
         polls(5, 2000, {}, false),
         {{"Kick-off", MeetingType::presentation, std::nullopt, std::nullopt, 0, std::nullopt}},
         true,
         MeetingType::presentation},
        {"an automatic meeting shorter than 60 s is discarded",
         {},
         polls(0, 0, {kZoom}, true) + std::vector<Step>{{59.9, {}, true}},
         {},
         false},
        {"an automatic meeting of exactly 60 s is kept",
         {},
         polls(0, 0, {kZoom}, true) + polls(60, 60, {}, true),
         {{"Virtual Meeting", MeetingType::virtualMeeting, kZoom, std::nullopt, 0, 60}},
         false},
        {"a manual meeting stopped after 10 s is kept; a second manual start while it runs does nothing",
         {},
         {{0, {}, false, Action::manualStart}, {5, {}, false, Action::manualStart}, {10, {}, false, Action::manualEnd}},
         {{"Conversation", MeetingType::conversation, std::nullopt, std::nullopt, 0, 10}},
         false},
        {"a manual meeting ends like any conversation after 120 s of silence",
         {},
         std::vector<Step>{{0, {}, false, Action::manualStart}} + polls(5, 200, {}, false),
         {{"Conversation", MeetingType::conversation, std::nullopt, std::nullopt, 0, 125}},
         false},
        {"the silence clock survives a manual stop and starts the next conversation at once, never before the stop",
         {},
         std::vector<Step>{{0, {}, false, Action::manualStart}} + polls(5, 30, {}, false) +
             std::vector<Step>{{31, {}, false, Action::manualEnd}, {70, {}, true}},
         {{"Conversation", MeetingType::conversation, std::nullopt, std::nullopt, 0, 31},
          {"Conversation", MeetingType::conversation, std::nullopt, std::nullopt, 31, std::nullopt}},
         true},
    };
}

class DetectionScripts : public test::MeetingStoreTest {};

TEST_F(DetectionScripts, PollScriptsGiveTheExpectedMeetingsAndState) {
    for (const Script& script : scripts()) {
        SCOPED_TRACE(script.name);
        // Each script runs on an empty store and a fresh service.
        for (const auto& meeting : saved<Meeting>()) context->remove(context->model<Meeting>(meeting->id()));
        save();
        // The previous script left the clock at its last step, so it goes back to 0 before the
        // service is created.
        clock->set(at(0));
        calendar->events = script.events;
        // The service carries state from poll to poll, and some of it outlasts a meeting, as the
        // last script shows. A shared instance would let one script affect the next.
        MeetingDetectionService service;
        // Starts at 0, which is why the scripts that use it begin polling at 5.
        if (script.startWith) service.startMeeting("Kick-off", *script.startWith, std::nullopt, std::nullopt);

        for (const Step& step : script.steps) {
            // Set before the action, since the service stamps starts and ends with the clock's
            // time.
            clock->set(at(step.time));
            switch (step.action) {
            case Action::poll:
                workspace->setApps(step.apps);
                // The scripts use the microphone alone; the system source has a test of its own.
                speech->mic = step.speech;
                // Waits for the poll to complete, because a poll that finds another one running
                // returns without doing anything.
                QCoro::waitFor(service.poll());
                // The set mirrors the latest poll, including apps that have gone, whether or not a
                // meeting is running.
                EXPECT_EQ(service.activeVideoApps(), step.apps);
                break;
            case Action::manualStart: service.startManualMeeting(); break;
            case Action::manualEnd: service.endMeeting(); break;
            }
        }
        test::settle();

        FetchDescriptor<Meeting> byStart;
        // The expected meetings are matched by position, so the rows need a defined order.
        byStart.sortBy = {Meeting::Fields::startTime.ascending()};
        const auto meetings = saved<Meeting>(byStart);
        // This has to be an assertion: the loop below indexes both lists with the same counter. A
        // mismatch ends the test, and the remaining scripts do not run.
        ASSERT_EQ(meetings.size(), script.meetings.size());
        for (size_t i = 0; i < meetings.size(); ++i) {
            const auto& actual = *meetings[i];
            const auto& expected = script.meetings[i];
            EXPECT_EQ(actual.title(), expected.title);
            EXPECT_EQ(actual.meetingTypeRaw(), rawValue(expected.type));
            EXPECT_EQ(actual.appBundleID(), expected.app);
            EXPECT_EQ(actual.calendarEventID(), expected.eventID);
            EXPECT_EQ(actual.startTime(), at(expected.start));
            EXPECT_EQ(actual.endTime(), expected.end ? std::optional<QDateTime>(at(*expected.end)) : std::nullopt);
            // Ties the status to the end time in both directions: a row without an end is
            // recording, and a row with one is not.
            EXPECT_EQ(actual.processingStatusRaw() == "recording", !expected.end.has_value());
        }
        EXPECT_EQ(service.isInMeeting(), script.inMeetingAfter);
        // The flag and the pointer are checked separately because they must change together.
        EXPECT_EQ(service.currentMeeting() != nullptr, script.inMeetingAfter);
        if (service.isInMeeting()) service.endMeeting();  // leave nothing current behind
        test::settle();
    }
}

// The statements of the speech run that starts a conversation were saved before the meeting
// existed, in no meeting: they become the meeting's, and it begins with the first of them. Speech
// from before the run and statements of another meeting stay where they are.
TEST_F(DetectionScripts, AConversationTakesTheStatementsOfTheSpeechThatStartedIt) {
    // This meeting is over long before the run, so only the link of a statement, not its time, can
    // tie it to this meeting.
    auto otherMeeting = Meeting::create("Earlier", at(-400), MeetingType::conversation);
    otherMeeting->setEndTime(at(-300));
    context->insert(otherMeeting);
    struct Case {
        // Also stored as the text of the statement and used to find it again below, so the names
        // must differ from each other.
        const char* name;
        double start;
        double end;
        bool inOtherMeeting;
        bool joins;
    };
    // The first poll is at 0. The statement from -8 to -3 ended less than one 5 s interval before
    // it and joins, while the one that ended at -90 does not. The statement from 30 to 35 lies
    // inside the run but already has a meeting, and that link wins over the time.
    const std::vector<Case> cases = {
        {"long before the run", -120, -90, false, false},
        {"ended just before the first poll that heard it", -8, -3, false, true},
        {"inside the run", 10, 25, false, true},
        {"saved just before the start", 50, 58, false, true},
        {"another meeting's, in the run's time", 30, 35, true, false},
    };
    for (const Case& c : cases) {
        auto statement = Transcript::create(c.name, at(c.start), at(c.end), AudioSource::microphone);
        context->insert(statement);
        if (c.inOtherMeeting) statement->setMeeting(otherMeeting);
    }
    save();

    MeetingDetectionService service;
    speech->mic = true;
    // Thirteen polls, from 0 to 60, make up the 60 s of speech that start a conversation.
    for (double t = 0; t <= 60; t += 5) {
        clock->set(at(t));
        QCoro::waitFor(service.poll());
    }
    ASSERT_TRUE(service.isInMeeting());
    const QUuid conversation = service.currentMeeting()->id();
    // The start moves back from the first poll at 0 to -8, where the earliest adopted statement
    // begins.
    EXPECT_EQ(service.meetingStartTime(), at(-8));

    const auto statements = saved<Transcript>();
    ASSERT_EQ(statements.size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The saved rows are separate objects in no promised order, so each case looks up its row
        // by text.
        const auto found = std::ranges::find_if(statements, [&](const auto& row) { return row->text() == c.name; });
        ASSERT_NE(found, statements.end());
        const auto meeting = (*found)->meeting();
        if (c.joins) {
            ASSERT_TRUE(meeting);
            EXPECT_EQ(meeting->id(), conversation);
        } else if (c.inOtherMeeting) {
            ASSERT_TRUE(meeting);
            EXPECT_EQ(meeting->id(), otherMeeting->id());
        } else {
            EXPECT_FALSE(meeting);
        }
    }
    const auto meetings = saved<Meeting>(FetchDescriptor<Meeting>(Meeting::Fields::id == conversation));
    ASSERT_EQ(meetings.size(), 1u);
    // The saved row must carry the earlier start too, not just the running service.
    EXPECT_EQ(meetings.front()->startTime(), at(-8));
    service.endMeeting();
}

TEST_F(DetectionScripts, SpeechOnEitherSourceCounts) {
    MeetingDetectionService service;
    // The microphone is left silent, so the conversation can come from the system source alone.
    speech->system = true;
    for (double t = 0; t <= 60; t += 5) {
        clock->set(at(t));
        QCoro::waitFor(service.poll());
    }
    EXPECT_TRUE(service.isInMeeting());
    service.endMeeting();
}

// The real /proc, with only this test's own child processes: other tests run programs under the
// same executable name at the same time.
class OwnChildrenWorkspace final : public Workspace {
public:
    std::vector<RunningApplication> runningApplications() const override {
        auto applications = proc_.runningApplications();
        // Keeps just the direct children of this process. A process whose parent cannot be read
        // gives -1, which never equals a process id, and is dropped as well.
        std::erase_if(applications, [](const RunningApplication& application) { return parentOf(application.pid) != ::getpid(); });
        return applications;
    }

private:
    // The fourth field of /proc/<pid>/stat, after the command name in parentheses.
    static qint64 parentOf(qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can exit between the listing and this read, and its file is then gone.
        if (!stat.open(QIODevice::ReadOnly)) return -1;
        const QByteArray line = stat.readAll();
        // The command name may itself contain spaces and parentheses, so the split begins after
        // the last closing one. For "12 (a b) S 77 1", skipping ") " leaves "S 77 1", and the
        // parent is the second entry, 77.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() : -1;
    }

    ProcWorkspace proc_;
};

// The whole chain on this machine: a process running under Zoom's executable name is found in
// /proc and, with speech, starts a virtual meeting with Zoom as its app; when it quits, the
// meeting ends.
TEST_F(DetectionScripts, ARealZoomProcessStartsAndEndsAVirtualMeeting) {
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    const QString zoom = QDir(programs.path()).filePath("zoom");
    // A harmless long-running program stands in for the app; the file name of the copy is what
    // gets it recognised.
    ASSERT_TRUE(QFile::copy("/bin/sleep", zoom));
    // Execute permission for the owner is set explicitly so that the copy can be started.
    ASSERT_TRUE(QFile::setPermissions(zoom, QFile::ReadOwner | QFile::ExeOwner));
    // Swaps the fixture's fake workspace for the real process list, before the service is created.
    MeetingBindings::shared().workspace = std::make_shared<OwnChildrenWorkspace>();

    MeetingDetectionService service;
    QProcess process;
    // Sleeps for 60 s, far longer than the polls need, so it does not quit by itself halfway
    // through.
    process.start(zoom, {"60"});
    ASSERT_TRUE(process.waitForStarted());
    // Having started is not enough, because the poll reads /proc. The test waits until the child
    // shows up there under the copied program.
    ASSERT_TRUE(test::waitUntilRunningInProc(process, zoom));
    speech->mic = true;
    QCoro::waitFor(service.poll());
    ASSERT_TRUE(service.isInMeeting());
    EXPECT_EQ(service.currentMeetingApp(), kZoom);
    EXPECT_EQ(service.currentMeeting()->title(), "Virtual Meeting");

    process.kill();
    // Reaps the child. Until then a killed process keeps its /proc entry, and the next poll could
    // still list it.
    process.waitForFinished();
    // The meeting is now 120 s long. Under 60 s it would be discarded, and there would be no row
    // to check. Speech is still on, so it is the missing app that ends the meeting.
    clock->set(at(120));
    QCoro::waitFor(service.poll());
    EXPECT_FALSE(service.isInMeeting());
    EXPECT_EQ(saved<Meeting>().front()->endTime(), at(120));
}

// A poll waiting for the running applications is not joined by a second one.
class BlockingWorkspace final : public Workspace {
public:
    // Reports its arrival through `entered`, then holds the caller until the test gives it a
    // permit through `release`. The service has to make this call away from the test's thread;
    // otherwise `poll()` could not return and the permit would never come.
    std::vector<RunningApplication> runningApplications() const override {
        entered.release();
        release.acquire();
        return {};
    }
    // Both semaphores are mutable because the overridden method is const.
    mutable QSemaphore entered;
    mutable QSemaphore release;
};

TEST_F(DetectionScripts, APollThatFindsAnotherRunningReturnsAtOnce) {
    auto blocking = std::make_shared<BlockingWorkspace>();
    MeetingBindings::shared().workspace = blocking;
    MeetingDetectionService service;
    auto first = service.poll();
    // The time limit of 5 s makes the test fail instead of hanging if the workspace is never
    // asked.
    ASSERT_TRUE(blocking->entered.tryAcquire(1, 5000));
    EXPECT_TRUE(service.isDetecting());
    auto second = service.poll();
    // Ready without any waiting, while the first poll is still held in the workspace.
    EXPECT_TRUE(second.isReady());
    // One permit lets exactly one call through, so a second call to the workspace would stay
    // blocked.
    blocking->release.release();
    // The first poll must finish before the service goes out of scope at the end of the test.
    QCoro::waitFor(first);
    EXPECT_FALSE(service.isDetecting());
}

TEST_F(DetectionScripts, TheTimerPollsEveryFiveSecondsOnceStarted) {
    MeetingDetectionService service;
    QSignalSpy spy(&service, &MeetingDetectionService::activeVideoAppsChanged);
    // A non-empty set is needed, because the signal waited for below reports a change from the
    // empty one.
    workspace->setApps({kZoom});
    service.startDetection();
    EXPECT_TRUE(service.isDetectionTimerRunning());
    EXPECT_TRUE(spy.isEmpty());  // the first poll comes one interval later
    // The timer runs in real time and ignores the fake clock, so this test takes about one
    // interval. The extra 2 s allow for a slow machine.
    EXPECT_TRUE(spy.wait(MeetingDetectionService::pollIntervalMilliseconds + 2000));
    EXPECT_EQ(service.activeVideoApps(), QSet<QString>({kZoom}));
}

class StartAndEnd : public test::MeetingStoreTest {};

TEST_F(StartAndEnd, ANewRecordCarriesTheEventAndIsCurrent) {
    MeetingDetectionService service;
    QSignalSpy inMeeting(&service, &MeetingDetectionService::isInMeetingChanged);
    QSignalSpy current(&service, &MeetingDetectionService::currentMeetingChanged);
    CalendarEvent e = event("e7", "Budget", 0, 3600);
    e.description = QString("Quarterly numbers");
    // One attendee for each way to a name: a given name is used as it is, a missing one is
    // replaced by the part before the "@", or by the whole address if it has none. An empty name
    // counts as given and stays empty.
    e.attendees = {{"ann@example.com", QString("Ann Lee")}, {"bob.smith@example.com", std::nullopt},
                   {"noaddress", std::nullopt}, {"x@y", QString("")}};
    test::MeetingLog log;
    service.startMeeting("Budget", MeetingType::virtualMeeting, e, std::nullopt);

    const auto rows = saved<Meeting>();
    ASSERT_EQ(rows.size(), 1u);
    const auto& m = *rows.front();
    EXPECT_EQ(m.title(), "Budget");
    EXPECT_EQ(m.startTime(), at(0));
    EXPECT_EQ(m.endTime(), std::nullopt);
    EXPECT_EQ(m.calendarEventID(), QString("e7"));
    EXPECT_EQ(m.appBundleID(), std::nullopt);
    EXPECT_EQ(m.attendeeNames(), QStringList({"Ann Lee", "bob.smith", "noaddress", ""}));
    EXPECT_EQ(m.calendarEventDescription(), QString("Quarterly numbers"));
    EXPECT_EQ(m.processingStatusRaw(), "recording");
    EXPECT_EQ(m.detectedSpeakerCount(), 0);

    EXPECT_TRUE(service.isInMeeting());
    EXPECT_EQ(service.currentMeeting()->id(), m.id());
    EXPECT_EQ(service.meetingStartTime(), at(0));
    EXPECT_EQ(service.lastCalendarEventID(), QString("e7"));
    // One signal each, so listeners do not see an intermediate state while the meeting starts.
    EXPECT_EQ(inMeeting.count(), 1);
    EXPECT_EQ(current.count(), 1);
    // Without an app id the log names voice as the source.
    EXPECT_TRUE(log.contains("via voice"));
    service.endMeeting();
}

TEST_F(StartAndEnd, AFailedSaveOfTheNewRecordIsShownAndTheMeetingGoesOn) {
    MeetingDetectionService service;
    QSignalSpy errors(&service, &MeetingDetectionService::errorMessageChanged);
    // Only the save made by the start fails; the one made by the end goes through.
    context->failNextSavesForTesting(1, "disk full");
    service.startMeeting("Conversation", MeetingType::conversation, std::nullopt, std::nullopt);
    EXPECT_TRUE(service.errorMessage().startsWith("Failed to save new meeting: "));
    EXPECT_TRUE(service.errorMessage().contains("disk full"));
    EXPECT_EQ(errors.count(), 1);
    // The service goes on with a meeting that exists only as a pending insert, so memory and store
    // disagree until a later save.
    EXPECT_TRUE(service.isInMeeting());
    EXPECT_TRUE(saved<Meeting>().empty());

    // The pending insert is written by the end's save; the message stays.
    clock->set(at(90));
    // At 90 s the meeting is over the 60 s minimum. A shorter one would be discarded, and the
    // pending record with it.
    service.endMeeting();
    EXPECT_EQ(saved<Meeting>().size(), 1u);
    EXPECT_FALSE(service.errorMessage().isEmpty());
}

TEST_F(StartAndEnd, EndingFlushesSpeechWhileTheMeetingIsStillCurrent) {
    MeetingDetectionService service;
    // Captures which meeting is current at the moment of the flush, or a null id if there is none.
    // If the service cleared its meeting first, the null id would be recorded here.
    speech->onFlush = [&] { return service.currentMeeting() ? service.currentMeeting()->id() : QUuid(); };
    // Started by hand because the meeting lasts 12 s, and an automatic one that short would be
    // discarded.
    service.startManualMeeting();
    // Kept now, since the service has no current meeting left once it has ended.
    const QUuid id = service.currentMeeting()->id();
    clock->set(at(12));
    service.endMeeting();
    ASSERT_EQ(speech->flushes.size(), 1u);
    EXPECT_EQ(speech->flushes.front(), id);
    EXPECT_FALSE(service.startedManually());

    // Ending without a meeting does nothing at all.
    service.endMeeting();
    EXPECT_EQ(speech->flushes.size(), 1u);
}

TEST_F(StartAndEnd, ADiscardedMeetingIsNotProcessed) {
    auto summarizer = std::make_shared<test::FakeSummarizer>();
    MeetingBindings::shared().summarizer = summarizer;
    MeetingDetectionService service;
    test::MeetingLog log;
    // Started through `startMeeting` and not by hand, so the 60 s minimum applies to it.
    service.startMeeting("Virtual Meeting", MeetingType::virtualMeeting, std::nullopt, kZoom);
    clock->set(at(59.9));
    service.endMeeting();
    test::settle();
    EXPECT_TRUE(saved<Meeting>().empty());
    EXPECT_TRUE(summarizer->summarized.empty());
    // The duration is cut to whole seconds for the log, 59.9 to 59. Rounding it would give 60,
    // which would contradict the message.
    EXPECT_TRUE(log.contains("Too short (59 s) — discarded (auto-detected)"));
}

// 64.9 s is 6.49 tens and goes down to 60, while 65.0 is exactly 6.5 tens and goes up to 70.
// Rounding halves to even would give 60 there, so that pair pins down the rule.
TEST(EndBreadcrumb, DurationIsRoundedToTenSecondsHalvesUp) {
    const std::vector<std::pair<double, QString>> cases = {
        {64.9, "meeting ended (60s, 3 transcripts)"},
        {65.0, "meeting ended (70s, 3 transcripts)"},
        {60.0, "meeting ended (60s, 3 transcripts)"},
        {3599.0, "meeting ended (3600s, 3 transcripts)"},
    };
    for (const auto& [duration, message] : cases) {
        EXPECT_EQ(MeetingDetectionService::endedBreadcrumbMessage(duration, 3), message) << duration;
    }
}

TEST(CalendarMatching, OverlapAndPreferredEvent) {
    // The first two events overlap each other from 300 to 600, which makes the choice between them
    // matter; the third leaves a gap from 900 to 2000 where nothing matches.
    const std::vector<CalendarEvent> events = {event("a", "A", 0, 600), event("b", "B", 300, 900),
                                               event("c", "C", 2000, 2400)};
    struct Case {
        double from, to;
        std::optional<QString> preferred;
        std::optional<QString> expected;
    };
    // Both ends of the window are inclusive. A preferred id merely chooses among the events that
    // overlap: for 100 to 200, "b" is not under way yet, so "a" is returned. Without a preference
    // the first overlapping event in the list wins.
    const std::vector<Case> cases = {
        {-300, 300, std::nullopt, QString("a")},
        {-300, 300, QString("b"), QString("b")},  // b starts exactly at the window's end
        {100, 200, QString("b"), QString("a")},   // the preferred event does not overlap
        {600, 700, std::nullopt, QString("a")},   // a ends exactly at the window's start
        {1000, 1500, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // No match gives an empty result, which is turned into a missing id so that both outcomes
        // compare in the same way.
        const auto found = matchingEvent(events, at(c.from), at(c.to), c.preferred);
        EXPECT_EQ(found ? std::optional<QString>(found->id) : std::nullopt, c.expected) << c.from;
    }
}

TEST(CalendarMatching, VideoLinkFromLinkOrLocation) {
    // A link is enough by itself. Otherwise the location is searched for known service names with
    // exact case, so "zoom" inside an address matches and "Zoom Room 4", which may be a physical
    // room, does not.
    const std::vector<std::tuple<std::optional<QString>, std::optional<QString>, bool>> cases = {
        {QString("https://x"), std::nullopt, true},
        {std::nullopt, QString("https://us02web.zoom.us/j/1"), true},
        {std::nullopt, QString("Microsoft teams meeting"), true},
        {std::nullopt, QString("https://meet.google.com/abc"), true},
        {std::nullopt, QString("Zoom Room 4"), false},  // case-sensitive
        {std::nullopt, QString("Room 4"), false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& [link, location, expected] : cases) {
        CalendarEvent e;
        e.meetLink = link;
        e.location = location;
        EXPECT_EQ(e.hasVideoLink(), expected) << location.value_or("-").toStdString();
    }
}

}  // namespace
}  // namespace quorix
