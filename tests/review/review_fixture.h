/*
 * Builds a complete review environment for tests of the review pages and gives them short helpers
 * for filling it with data. SetUp creates the services, which the fixture owns, and then fills
 * `review`, which refers to them by raw pointers and callbacks, so a page made from `review` must
 * be gone before the fixture is. Callbacks that pages invoke leave traces in lists and a counter
 * on the fixture, which tests read afterwards. Times are given as seconds from one fixed base
 * moment, so meetings, statements and audio segments line up when they use the same numbers.
 */
#pragma once

#include "../intelligence/intelligence_store_fixture.h"

#include "capture/audio_file.h"
#include "capture/file_dates.h"
#include "core/clock.h"
#include "core/pool_task.h"
#include "intelligence/summarization_service.h"
#include "meetings/meeting_consolidation_service.h"
#include "model/meeting.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "platform/audio/fake_audio_output.h"
#include "platform/contacts/contacts_service.h"
#include "review/audio_playback_service.h"
#include "review/review_environment.h"
#include "speakers/speaker_id_service.h"
#include "speakers/statement_clip.h"
#include "speech/transcript_markdown.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <atomic>
#include <cmath>

namespace quorix::test {

// Rounds to whole milliseconds, so fractions of a second survive: 26.5 becomes 26500 ms, that is
// 09:00:26.500 UTC.
inline QDateTime reviewAt(double seconds) {
    return QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0), Qt::UTC).addMSecs(std::llround(seconds * 1000));
}

// The review pages over a real store, the real summarization service talking to the loopback
// provider, the real voice library, consolidation and contacts services, and a fake audio output.
// Dates are written for en_US in UTC; the clock is manual.
class ReviewFixture : public IntelligenceStoreFixture {
public:
    void SetUp() override {
        IntelligenceStoreFixture::SetUp();
        // Kept so that TearDown can put the variable back, since the environment is shared by the
        // whole test process.
        previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
        // Reports no creation date for any path, so no result can depend on when the test wrote
        // its files.
        setFileCreationDateReader([](const QString&) { return std::optional<QDateTime>(); });
        clock = std::make_shared<ManualClock>(reviewAt(7200));
        Clock::setShared(clock);
        QDir(folder.path()).mkpath(QStringLiteral("Audio"));
        summaries = std::make_unique<SummarizationService>(environment);
        speakers = std::make_unique<SpeakerIDService>(SpeakerEnvironment{[this] { return container; }});
        playback = std::make_unique<AudioPlaybackService>(AudioPlaybackService::Options{
            audioFolder(), folder.filePath(QStringLiteral("VoiceSnippets")), output});
        ContactsEnvironment contactsEnvironment;
        // Answers at once with no folder, so asking for contacts neither opens a dialog nor waits
        // for a person.
        contactsEnvironment.prompt = [](QString, bool) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        contactsEnvironment.defaultFolder = folder.filePath(QStringLiteral("contacts"));
        contacts = std::make_unique<ContactsService>(contactsEnvironment);
        consolidation = std::make_unique<MeetingConsolidationService>();

        review.context = context;
        review.summaries = summaries.get();
        review.speakers = speakers.get();
        review.playback = playback.get();
        review.contacts = contacts.get();
        review.consolidation = consolidation.get();
        review.currentUserName = [this] { return SummarizationService::currentUserSpeakerName(*context); };
        review.endIfRecording = [this](const QUuid& id) {
            // The meeting is still in the database when it is ended.
            auto fresh = container->makeContext();
            // A new context reads what has been saved, not what `context` merely holds in memory.
            // A context that cannot be made, or a count that fails, is recorded as false.
            endedWhileStored.append(fresh && (*fresh)->fetchCount(FetchDescriptor<Meeting>(Meeting::Fields::id == id)).value_or(0) == 1);
            ended.append(id);
        };
        // `review.dates` is read when the callback runs, so filling it in further down is fine. A
        // copy of `review` still formats with the fixture's own dates.
        review.transcriptDocument = [this](const Meeting& meeting) { return transcriptMarkdown(meeting, review.dates); };
        review.statementClip = [](bool system, QDateTime start, QDateTime end, QString segmentFolder) {
            return statementClip(system, std::move(start), std::move(end), std::move(segmentFolder));
        };
        review.extractEmbedding = [this](std::vector<float> samples) {
            // The list is changed on the calling thread, before the job starts; the job gets the
            // resulting count by value. The count picks the one non-zero entry of the vector, so
            // the first call sets index 1 and the second index 2, and neighbouring calls give
            // clearly different voices.
            extractedSampleCounts.append(qsizetype(samples.size()));
            return runOnPool([this, count = extractedSampleCounts.size()]() -> std::optional<std::vector<float>> {
                if (QThread::currentThread() == qApp->thread()) ++extractedOnWindowThread;
                std::vector<float> voice(256, 0.0f);
                voice[count % 256] = 1.0f;
                return voice;
            });
        };
        review.audioDirectory = audioFolder();
        review.dates = MarkdownDateFormat{QStringLiteral("en_US"), QByteArrayLiteral("UTC")};
    }

    void TearDown() override {
        playback.reset();
        Clock::setShared(nullptr);
        setFileCreationDateReader(nullptr);
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
        IntelligenceStoreFixture::TearDown();
    }

    QString audioFolder() const { return folder.filePath(QStringLiteral("Audio")); }

    // Saves at once and marks the meeting "ready". Without `end` the meeting is left with no end
    // time.
    std::shared_ptr<Meeting> meeting(const QString& title, double start, std::optional<double> end = std::nullopt,
                                     const QStringList& attendees = {}) {
        auto made = Meeting::create(title, reviewAt(start), MeetingType::conversation, std::nullopt, std::nullopt, attendees);
        if (end) made->setEndTime(reviewAt(*end));
        made->setProcessingStatusRaw(QStringLiteral("ready"));
        context->insert(made);
        EXPECT_TRUE(context->save().has_value());
        return made;
    }

    std::shared_ptr<Transcript> statement(const std::shared_ptr<Meeting>& owner, const QString& text, double start,
                                          double end, AudioSource source = AudioSource::microphone) {
        auto made = Transcript::create(text, reviewAt(start), reviewAt(end), source);
        made->setMeeting(owner);
        context->insert(made);
        EXPECT_TRUE(context->save().has_value());
        return made;
    }

    // A segment file of the source starting at `start` seconds, `seconds` long, of a quiet tone.
    void segment(AudioSource source, double start, double seconds) {
        // The name carries the start in local time to the second, although `reviewAt` yields UTC,
        // so a fraction in `start` does not reach it.
        const QString name = rawValue(source) + QLatin1Char('_') +
                             reviewAt(start).toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".caf");
        auto writer = SegmentFileWriter::createExclusive(QDir(audioFolder()).filePath(name));
        ASSERT_TRUE(writer.has_value());
        // 16000 samples make one second: a 40 s segment holds 640000.
        std::vector<float> samples(std::size_t(seconds * 16000));
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * float(std::sin(double(i) * 0.05));
        ASSERT_TRUE((*writer)->write(samples).has_value());
    }

    QByteArray previousRuntime;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    std::unique_ptr<SummarizationService> summaries;
    std::unique_ptr<SpeakerIDService> speakers;
    std::unique_ptr<AudioPlaybackService> playback;
    std::unique_ptr<ContactsService> contacts;
    std::unique_ptr<MeetingConsolidationService> consolidation;
    ReviewEnvironment review;
    QList<QUuid> ended;
    QList<bool> endedWhileStored;
    QList<qsizetype> extractedSampleCounts;
    // Atomic because the increment sits in a pool job while the test reads it from its own thread.
    std::atomic<int> extractedOnWindowThread{0};
};

}  // namespace quorix::test
