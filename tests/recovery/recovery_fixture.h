#pragma once

#include "capture/audio_cleanup_service.h"
#include "capture/audio_file.h"
#include "capture/file_dates.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "meetings/meeting_bindings.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "recovery/audio_recovery_service.h"
#include "support/core_application.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quorix::test {

inline const QDateTime kSegmentStart = QDateTime(QDate(2026, 3, 10), QTime(9, 0, 0), Qt::UTC);

// Speech-loud samples (a tone well above the silence threshold) and digital silence.
inline std::vector<float> tone(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000.0));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
    return samples;
}
inline std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * 16000.0), 0.0f);
}
inline std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counts the meetings handed to summaries.
class CountingSummarizer final : public MeetingSummarizer {
public:
    QCoro::Task<bool> summarize(std::shared_ptr<Meeting> meeting) override {
        summarized.append(meeting->id());
        co_return false;
    }
    std::optional<QString> errorMessage() const override { return std::nullopt; }
    QList<QUuid> summarized;
};

// The world of a recovery pass on disk: an audio folder of real segment files (their creation
// dates stood in through the file-date seam, their modification dates set on the files), a real
// store, the recovery files, audio maintenance's protected set, and a manual clock an hour after
// the first segment.
class RecoveryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        ASSERT_TRUE(dir.isValid());
        AppSettings::useStoreFile(dir.filePath(QStringLiteral("settings.ini")));
        audioFolder = dir.filePath(QStringLiteral("Audio"));
        QDir().mkpath(audioFolder);
        clock = std::make_shared<ManualClock>(kSegmentStart.addSecs(3600));
        Clock::setShared(clock);
        setFileCreationDateReader([this](const QString& path) -> std::optional<QDateTime> {
            const auto found = creationDates.constFind(path);
            return found == creationDates.constEnd() ? std::nullopt : std::optional<QDateTime>(*found);
        });
        openStore();
        cleanup = std::make_unique<AudioCleanupService>(audioFolder, dir.filePath(QStringLiteral("Snippets")));
        recovery = std::make_unique<AudioRecoveryService>(dir.filePath(QStringLiteral("data")));
        MeetingBindings::shared().reset();
    }

    void TearDown() override {
        recovery.reset();
        MeetingBindings::shared().reset();
        setFileCreationDateReader(nullptr);
        Clock::setShared(nullptr);
        AppSettings::useStoreFile({});
    }

    void openStore() {
        auto opened = ModelContainer::open({.storePath = dir.filePath(QStringLiteral("Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
    }

    // The environment of the service; tests fill in transcription and meetings.
    AudioRecoveryEnvironment environment() {
        AudioRecoveryEnvironment env;
        env.modelContext = [this] { return container ? container->mainContext() : nullptr; };
        env.container = [this] { return container; };
        env.audioDirectory = [this] { return audioFolder; };
        env.cleanup = cleanup.get();
        env.sleep = [this](double seconds) -> QCoro::Task<> {
            slept += seconds;
            co_return;
        };
        return env;
    }

    // Writes a segment file as capture does, created at `start` and last modified at its end.
    QString writeSegment(AudioSource source, const QDateTime& start, const std::vector<float>& samples) {
        const QString name = (source == AudioSource::microphone ? QStringLiteral("microphone_") : QStringLiteral("systemAudio_")) +
                             start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".caf");
        const QString path = QDir(audioFolder).filePath(name);
        auto writer = SegmentFileWriter::createExclusive(path);
        EXPECT_TRUE(writer.has_value());
        if (!writer) return path;
        EXPECT_TRUE((*writer)->write(samples).has_value());
        writer->reset();
        creationDates.insert(path, start);
        setModified(path, start.addMSecs(static_cast<qint64>(samples.size() * 1000 / 16000)));
        return path;
    }
    // Makes a segment file claim `frames` frames as a sparse file does: the size of its data chunk
    // says so, and the file is extended to that length without writing (the rest reads as silence).
    static bool claimFrames(const QString& path, qint64 frames) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite)) return false;
        const qsizetype chunk = file.read(8192).indexOf("data", 8);  // after the 8-byte file header
        if (chunk < 0) return false;
        const qint64 dataBytes = frames * qint64{sizeof(float)};
        const auto size = static_cast<quint64>(dataBytes + 4);  // the chunk's edit count comes first
        QByteArray field(8, '\0');
        for (int i = 0; i < 8; ++i) field[i] = static_cast<char>((size >> (56 - 8 * i)) & 0xff);
        // The chunk's type (4 bytes), its size (8) and the edit count (4) come before the samples.
        return file.seek(chunk + 4) && file.write(field) == 8 && file.resize(chunk + 16 + dataBytes);
    }
    static void setModified(const QString& path, const QDateTime& when) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

    std::shared_ptr<Transcript> addStatement(const QString& text, const QDateTime& start, const QDateTime& end,
                                             AudioSource source = AudioSource::microphone,
                                             const std::shared_ptr<Meeting>& meeting = nullptr) {
        auto statement = Transcript::create(text, start, end, source);
        container->mainContext()->insert(statement);
        if (meeting) statement->setMeeting(meeting);
        EXPECT_TRUE(container->mainContext()->save().has_value());
        return statement;
    }
    std::shared_ptr<Meeting> addMeeting(const QString& title, const QDateTime& start, std::optional<QDateTime> end,
                                        const QString& status = QStringLiteral("ready")) {
        auto meeting = Meeting::create(title, start, MeetingType::conversation);
        container->mainContext()->insert(meeting);
        meeting->setEndTime(end);
        meeting->setProcessingStatusRaw(status);
        EXPECT_TRUE(container->mainContext()->save().has_value());
        return meeting;
    }

    std::vector<std::shared_ptr<Transcript>> statements() {
        auto fetched = container->mainContext()->fetch(
            FetchDescriptor<Transcript>(Transcript::Fields::text != QString(), {Transcript::Fields::startTime.ascending()}));
        return fetched ? *fetched : std::vector<std::shared_ptr<Transcript>>{};
    }
    std::vector<std::shared_ptr<Meeting>> meetings() {
        auto fetched = container->mainContext()->fetch(
            FetchDescriptor<Meeting>(Meeting::Fields::title != QString(), {Meeting::Fields::startTime.ascending()}));
        return fetched ? *fetched : std::vector<std::shared_ptr<Meeting>>{};
    }

    // Starts a pass and waits for it to end.
    bool runPass() {
        if (!recovery->startPassIfIdle()) return false;
        return waitUntil([this] { return !recovery->hasRecoveryTask(); }, 120'000);
    }

    QTemporaryDir dir;
    QString audioFolder;
    QHash<QString, QDateTime> creationDates;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<AudioCleanupService> cleanup;
    std::unique_ptr<AudioRecoveryService> recovery;
    double slept = 0;
};

}  // namespace quorix::test
