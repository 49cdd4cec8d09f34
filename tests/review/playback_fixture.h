/*
 * Sets up statement playback on real files under temporary folders, with time and audio output
 * under the test's control. Times are seconds after one fixed UTC moment, which ties a segment
 * file's name to the statements cut from it. A test writes segments or snippets, stores a
 * statement, calls makeService() and plays; the wait helpers then run until the service reports
 * playing or idle. SetUp() replaces the process-wide clock, file date reader and runtime folder,
 * and TearDown() undoes this after the service is gone.
 */
#pragma once

#include "capture/audio_file.h"
#include "capture/file_dates.h"
#include "core/clock.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "platform/audio/fake_audio_output.h"
#include "review/audio_playback_service.h"
#include "support/core_application.h"
#include "support/event_loop.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace quorix::test {

// Rounds to whole milliseconds, so 0.5 gives 09:00:00.500 and fractions of a second survive.
inline QDateTime playbackAt(double seconds) {
    return QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0), Qt::UTC).addMSecs(std::llround(seconds * 1000));
}

// A store on disk, an audio folder of segment files, a snippets folder, a private temporary folder
// for clips and a manual clock; the service plays through a fake output unless a test gives one.
class PlaybackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        ASSERT_TRUE(data.isValid() && runtime.isValid());
        // Read before the override below, so that TearDown() has the earlier value to put back.
        previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        // The files are created while the test runs, but their names place them in March 2026.
        // With no creation date reported, the real one cannot contradict the name.
        setFileCreationDateReader([](const QString&) { return std::optional<QDateTime>(); });
        // The clock stands at 10:00 UTC, an hour after time zero, so statements in the first hour
        // lie in the past.
        clock = std::make_shared<ManualClock>(playbackAt(3600));
        Clock::setShared(clock);
        QDir(data.path()).mkpath(QStringLiteral("Audio"));
        QDir(data.path()).mkpath(QStringLiteral("VoiceSnippets"));
        auto opened = ModelContainer::open({.storePath = QDir(data.path()).filePath(QStringLiteral("Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        context = container->mainContext();
    }

    void TearDown() override {
        // The service goes first, while the clock, the date reader and the runtime folder it was
        // made under are still in place.
        service.reset();
        Clock::setShared(nullptr);
        setFileCreationDateReader(nullptr);
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
    }

    // The reference holds until the next makeService() call or TearDown(), as either destroys the
    // service. A null output means the shared fake one; an empty prepare function leaves the
    // option's own default.
    AudioPlaybackService& makeService(std::shared_ptr<AudioOutput> output = {},
                                      AudioPlaybackService::PrepareOriginal prepare = {}) {
        AudioPlaybackService::Options options{audioFolder(), snippetsFolder(), output ? output : fakeOutput};
        if (prepare) options.prepareOriginal = std::move(prepare);
        service = std::make_unique<AudioPlaybackService>(std::move(options));
        return *service;
    }

    QString audioFolder() const { return QDir(data.path()).filePath(QStringLiteral("Audio")); }
    QString snippetsFolder() const { return QDir(data.path()).filePath(QStringLiteral("VoiceSnippets")); }

    // A segment file of the source starting at `start` seconds (named by its local start time).
    QString segment(AudioSource source, double start, const std::vector<float>& samples) {
        // The name keeps whole seconds: a start of 0.5 is written as 09-00-00 in a UTC zone. Two
        // segments of one source within the same second would therefore get the same path.
        const QString name = rawValue(source) + QLatin1Char('_') +
                             playbackAt(start).toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
                             QStringLiteral(".caf");
        const QString path = QDir(audioFolder()).filePath(name);
        auto writer = SegmentFileWriter::createExclusive(path);
        EXPECT_TRUE(writer.has_value());
        if (writer) {
            EXPECT_TRUE((*writer)->write(samples).has_value());
        }
        return path;
    }
    // Constant level at 16,000 samples a second: 2 seconds make 32,000 samples of 0.25.
    QString segment(AudioSource source, double start, double seconds) {
        return segment(source, start, std::vector<float>(std::size_t(seconds * 16000), 0.25f));
    }

    // A snippet file in the snippets folder; its stored path.
    QString snippet(const QString& fileName) {
        auto writer = SegmentFileWriter::createExclusive(QDir(snippetsFolder()).filePath(fileName));
        EXPECT_TRUE(writer.has_value());
        if (writer) {
            EXPECT_TRUE((*writer)->write(std::vector<float>(16000 * 3, 0.1f)).has_value());
        }
        // This is the relative form a transcript stores, not the place on disk, which is under
        // snippetsFolder().
        return QStringLiteral("Quorix/VoiceSnippets/") + fileName;
    }

    std::shared_ptr<Transcript> statement(double start, double end, AudioSource source = AudioSource::microphone,
                                          std::optional<QString> snippetPath = std::nullopt) {
        auto transcript = Transcript::create(QStringLiteral("hello"), playbackAt(start), playbackAt(end), source);
        transcript->setSnippetPath(snippetPath);
        context->insert(transcript);
        EXPECT_TRUE(context->save().has_value());
        return transcript;
    }

    // Asks for the clip folder at each call, so it follows the runtime folder set in SetUp().
    QStringList clipsLeft() const {
        return QDir(AudioPlaybackClipBuilder::clipDirectory()).entryList({QStringLiteral("*.caf")}, QDir::Files);
    }

    bool waitForPlaying(const Transcript& transcript) {
        return waitUntil([&] { return service->isPlaying(transcript.id()); });
    }
    // Also true when nothing has started yet or playback failed, so wait for playing first where
    // the start matters.
    bool waitForIdle() {
        return waitUntil([&] { return !service->preparingTranscriptID() && !service->playingTranscriptID(); });
    }

    // The folders are declared first and so destroyed last, after the service, context and
    // container that use files in them.
    QTemporaryDir data;
    QTemporaryDir runtime;
    QByteArray previousRuntime;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
    std::shared_ptr<FakeAudioOutput> fakeOutput = std::make_shared<FakeAudioOutput>();
    std::unique_ptr<AudioPlaybackService> service;
};

}  // namespace quorix::test
