// Store figures on a real file: inserting 100,000 statements in saved batches of 500, fetching
// one meeting's statements sorted by start, a date-range fetch and a contains search over all,
// and a 6,000-statement meeting read with its speakers statement by statement and prefetched.
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

using namespace quorix;

// The counts fit together: 100,000 / 200 gives 500 statements per meeting, the same as kBatch, so
// each save in the insert loop holds exactly one meeting's statements. Keep kStatements a multiple
// of both others, or the loop's meeting index can run past the last meeting and a tail of
// statements stays unsaved when the insert time is reported.
constexpr int kStatements = 100'000;
constexpr int kBatch = 500;
constexpr int kMeetings = 200;

// A fixed UTC start keeps every run's timestamps, and so the row counts of the date queries, the
// same on any machine.
const QDateTime kStart(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC);

// Callers pass -1 as rows when a fetch failed, so a negative count in the output marks a figure
// that means nothing.
void report(const char* what, qint64 nanoseconds, qint64 rows) {
    std::printf("%-48s %10.2f ms  (%lld rows)\n", what, nanoseconds / 1e6, static_cast<long long>(rows));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Declared before the container, so it is destroyed after it and the store file outlives its
    // user.
    QTemporaryDir folder;
    auto opened = ModelContainer::open({.storePath = QDir(folder.path()).filePath("Quorix.store")});
    if (!opened) {
        std::fprintf(stderr, "cannot open store: %s\n", qPrintable(opened.error().description()));
        return 1;
    }
    auto made = (*opened)->makeContext();
    auto context = *made;

    std::vector<std::shared_ptr<Meeting>> meetings;
    // Meetings are saved before the timer starts, which leaves only statement work in the insert
    // figure.
    for (int m = 0; m < kMeetings; ++m) {
        auto meeting = Meeting::create(QStringLiteral("Meeting %1").arg(m), kStart.addSecs(m * 3600), MeetingType::conversation);
        context->insert(meeting);
        meetings.push_back(meeting);
    }
    (void)context->save();

    // Statement i takes word i % 8, so each word appears in 12,500 of the 100,000 texts. The
    // searches below spell two of them with another case or without the accent.
    const QStringList words = {"budget", "roadmap", "Éclair", "hiring", "customer", "latency", "launch", "Straße"};
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kStatements; ++i) {
        const QDateTime start = kStart.addMSecs(qint64(i) * 7000);
        auto t = Transcript::create(QStringLiteral("statement %1 about the %2 and more words").arg(i).arg(words[i % words.size()]),
                                    start, start.addSecs(6), i % 2 ? AudioSource::systemAudio : AudioSource::microphone);
        // Integer division fills meetings in order: statement 1,234 goes to meeting 1,234 / 500 =
        // 2.
        t->setMeeting(meetings[static_cast<size_t>(i / (kStatements / kMeetings))]);
        context->insert(t);
        // The first save comes at i = 499 and the last at i = 99,999, so nothing is pending when
        // the time is read.
        if ((i + 1) % kBatch == 0 && !context->save()) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
    }
    report("insert 100,000 statements, saves of 500", timer.nsecsElapsed(), kStatements);

    using TF = Transcript::Fields;
    // A second context, so the reads do not go through the one that still has the inserted
    // objects.
    auto reader = *(*opened)->makeContext();
    timer.restart();
    auto one = reader->fetch(FetchDescriptor<Transcript>(TF::meeting.id() == meetings[100]->id(), {TF::startTime.ascending()}));
    report("one meeting's statements sorted by start", timer.nsecsElapsed(), one ? qint64(one->size()) : -1);

    timer.restart();
    // The range is half-open. With 7 s between statements, 86,400 s to 172,800 s covers i = 12,343
    // to 24,685, which is 12,343 rows.
    auto range = reader->fetch(FetchDescriptor<Transcript>(
        TF::startTime >= kStart.addSecs(3600 * 24) && TF::startTime < kStart.addSecs(3600 * 48), {TF::startTime.ascending()}));
    report("statements of one day by date range", timer.nsecsElapsed(), range ? qint64(range->size()) : -1);

    timer.restart();
    auto ascii = reader->fetchCount(FetchDescriptor<Transcript>(TF::text.contains("ROADMAP")));
    report("contains \"ROADMAP\" over 100,000 (count)", timer.nsecsElapsed(), ascii ? *ascii : -1);

    timer.restart();
    auto accented = reader->fetch(FetchDescriptor<Transcript>(TF::text.contains("eclair")));
    report("contains \"eclair\" over 100,000 (fetch)", timer.nsecsElapsed(), accented ? qint64(accented->size()) : -1);

    timer.restart();
    // Every saved statement has a meeting, so this unsaved note is the only one that can match the
    // absent-meeting count below.
    auto pending = Transcript::create("unsaved budget note", kStart, kStart, AudioSource::microphone);
    reader->insert(pending);
    auto withPending = reader->fetchCount(FetchDescriptor<Transcript>(TF::meeting.isAbsent()));
    report("count with one unsaved insert pending", timer.nsecsElapsed(), withPending ? *withPending : -1);

    // A long meeting as a summary reads it: every statement with its speaker's name.
    constexpr int kLongMeeting = 6'000;
    constexpr int kSpeakers = 8;
    auto call = Meeting::create(QStringLiteral("All-hands"), kStart, MeetingType::virtualMeeting);
    context->insert(call);
    std::vector<std::shared_ptr<Speaker>> speakers;
    for (int s = 0; s < kSpeakers; ++s) {
        speakers.push_back(Speaker::create(QStringLiteral("Speaker %1").arg(s), s == 0));
        context->insert(speakers.back());
    }
    for (int i = 0; i < kLongMeeting; ++i) {
        const QDateTime start = kStart.addMSecs(qint64(i) * 4000);
        auto t = Transcript::create(QStringLiteral("line %1").arg(i), start, start.addSecs(3), AudioSource::microphone);
        context->insert(t);
        t->setMeeting(call);
        // Speakers take turns, 750 statements each.
        t->setSpeaker(speakers[static_cast<size_t>(i % kSpeakers)]);
    }
    if (!context->save()) {
        std::fprintf(stderr, "save failed\n");
        return 1;
    }
    speakers.clear();
    // Adding up name lengths forces each speaker to be read, and the callers check the total, so
    // the work counts in the measured time.
    const auto speakerNames = [](const std::vector<std::shared_ptr<Transcript>>& statements) {
        qint64 characters = 0;
        for (const auto& statement : statements) {
            const auto speaker = statement->speaker();
            characters += speaker ? speaker->name().size() : statement->speakerLabel().size();
        }
        return characters;
    };
    {
        // The meeting is looked up in a new context before the timer restarts; only its
        // statements, the sort and the speaker reads are timed.
        auto cold = *(*opened)->makeContext();
        auto meeting = cold->model<Meeting>(call->id());
        timer.restart();
        auto statements = meeting->transcripts();
        std::stable_sort(statements.begin(), statements.end(),
                         [](const auto& a, const auto& b) { return a->startTime() < b->startTime(); });
        const qint64 characters = speakerNames(statements);
        report("6,000 statements, speaker read per statement", timer.nsecsElapsed(),
               characters > 0 ? qint64(statements.size()) : -1);
    }
    {
        auto cold = *(*opened)->makeContext();
        auto meeting = cold->model<Meeting>(call->id());
        timer.restart();
        FetchDescriptor<Transcript> withSpeakers;
        withSpeakers.sortBy = {TF::startTime.ascending()};
        // Asks for the speakers along with the statements, where the block above reaches each one
        // through its statement.
        withSpeakers.relationshipsToPrefetch = {TF::speaker};
        auto statements = meeting->fetchTranscripts(withSpeakers);
        const qint64 characters = statements ? speakerNames(*statements) : 0;
        report("6,000 statements, speakers prefetched", timer.nsecsElapsed(),
               statements && characters > 0 ? qint64(statements->size()) : -1);
    }
    return 0;
}
