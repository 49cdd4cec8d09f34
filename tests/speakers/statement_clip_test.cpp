/*
 * Checks that statementClip cuts the audio of a time span out of a folder of segment files and
 * leaves no temporary clip behind. The fixture writes three 20 s segments whose sample values
 * reveal their source and second, clip() runs the coroutine to its end, and clipsLeft() lists what
 * remains. A result is an error, a success without audio, or samples, and the tests keep these
 * three apart.
 */
#include "speakers/statement_clip.h"

#include "capture/audio_file.h"
#include "capture/file_dates.h"
#include "support/core_application.h"

#include <QDir>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using AudioPlaybackClipBuilder::BuildError;
using AudioPlaybackClipBuilder::ClipFailure;

QDateTime at(double seconds) {
    return QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0), Qt::UTC).addMSecs(std::llround(seconds * 1000));
}

// Two microphone segments of 20 s (9:00:00 and 9:00:20) whose samples tell where they came from
// (0.1 + second index / 1000 in the first, 0.5 + ... in the second) and one system-audio segment.
class StatementClipTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The coroutine is awaited with an event loop, which needs an application object.
        test::ensureCoreApplication();
        ASSERT_TRUE(folder.isValid());
        // The variable belongs to the whole process, so the old value is kept for TearDown.
        previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        // Reports no creation date; the real one would place the files at the moment the test runs
        // instead of the time in their names.
        setFileCreationDateReader([](const QString&) { return std::optional<QDateTime>(); });
        segment(AudioSource::microphone, 0, 0.1f);
        segment(AudioSource::microphone, 20, 0.5f);
        segment(AudioSource::systemAudio, 40, 0.9f);
    }
    void TearDown() override {
        setFileCreationDateReader(nullptr);
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
    }

    void segment(AudioSource source, double start, float base) {
        // The start is written in local time, so the fixed UTC times used by the tests fit
        // whatever time zone the machine has.
        const QString name = rawValue(source) + "_" + at(start).toLocalTime().toString("yyyy-MM-dd_HH-mm-ss") + ".caf";
        auto writer = SegmentFileWriter::createExclusive(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(writer.has_value());
        std::vector<float> samples(20 * 16000);
        // Integer division turns the sample index into a second: index 32,000 gives 2, so the
        // first segment holds 0.1 + 0.002 = 0.102 there.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = base + static_cast<float>(i / 16000) / 1000.0f;
        ASSERT_TRUE((*writer)->write(samples).has_value());
    }

    std::expected<std::optional<std::vector<float>>, ClipFailure> clip(bool system, double start, double end,
                                                                       CancellationToken cancellation = {}) {
        // The outer expected carries a failure; the inner optional is empty when the folder has no
        // audio for the span.
        auto task = statementClip(system, at(start), at(end), folder.path(), std::move(cancellation));
        return QCoro::waitFor(task);
    }

    QStringList clipsLeft() const {
        return QDir(AudioPlaybackClipBuilder::clipDirectory()).entryList(QDir::Files);
    }

    QTemporaryDir folder;
    QTemporaryDir runtime;
    QByteArray previousRuntime;
};

TEST_F(StatementClipTest, ReadsAtMostTenSecondsAndLeavesNoFile) {
    struct Case {
        const char* name;
        bool system;
        double start, end;
        std::size_t samples;
        float first, last;
    };
    // The first row is cut at second 12, so its last sample lies in second 11: 0.111. The span 17
    // to 23 takes 3 s from each microphone segment, 6 x 16,000 = 96,000 samples, and ends in
    // second 2 of the next one: 0.502.
    const Case cases[] = {
        {"a 25 s statement gives its first 10 s", false, 2, 27, 160'000, 0.102f, 0.111f},
        {"a 4 s statement gives 4 s", false, 5, 9, 64'000, 0.105f, 0.108f},
        {"across the segment boundary: the end of one, the start of the next", false, 17, 23, 96'000, 0.117f, 0.502f},
        {"system audio takes only system segments", true, 41, 43, 32'000, 0.901f, 0.902f},
    };
    for (const Case& c : cases) {
        const auto result = clip(c.system, c.start, c.end);
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().description().toStdString();
        ASSERT_TRUE(result->has_value()) << c.name;
        const std::vector<float>& samples = **result;
        EXPECT_EQ(samples.size(), c.samples) << c.name;
        EXPECT_FLOAT_EQ(samples.front(), c.first) << c.name;
        EXPECT_FLOAT_EQ(samples.back(), c.last) << c.name;
        EXPECT_TRUE(clipsLeft().isEmpty()) << c.name;
    }
}

TEST_F(StatementClipTest, NothingToCutMakesNoClip) {
    struct Case {
        const char* name;
        bool system;
        double start, end;
    };
    // The microphone segments end at second 40 and the system one covers 40 to 60, so the second
    // row would find audio if the source were ignored.
    const Case cases[] = {
        {"no segment covers the span", false, 100, 104},
        {"a microphone statement never takes system audio", false, 41, 44},
    };
    for (const Case& c : cases) {
        const auto result = clip(c.system, c.start, c.end);
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_FALSE(result->has_value()) << c.name;
    }
    EXPECT_TRUE(clipsLeft().isEmpty());
    // A span of zero length is an error, unlike a valid span that no segment covers.
    const auto empty = clip(false, 5, 5);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), (ClipFailure{ClipFailure::Kind::build, BuildError::invalidRange, {}}));
}

TEST_F(StatementClipTest, CancellationLeavesNoClipBehind) {
    // Shared between the date reader and the call, so cancelling in the reader reaches the running
    // task.
    auto cancellation = std::make_shared<Cancellation>();
    // Cancelled while the segment folder is being listed (the listing reads each file's dates).
    setFileCreationDateReader([cancellation](const QString&) {
        cancellation->cancel();
        return std::optional<QDateTime>();
    });
    // This span has audio and would normally give a full clip, so the failure comes from the
    // cancellation alone.
    const auto result = clip(false, 2, 12, cancellation);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ClipFailure::Kind::cancelled);
    EXPECT_TRUE(clipsLeft().isEmpty());
}

}  // namespace
}  // namespace quorix
