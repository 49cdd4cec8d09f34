/*
 * Checks playback clips in two stages: planning which part of which segment covers a time range,
 * and writing those slices into one audio file. The planning tests work on made-up windows and
 * need no files. The writing tests create real segments in a temporary folder, pass slices to the
 * builder directly, and read the clip back to compare samples, errors and leftovers.
 */
#include "capture/audio_playback_clip_builder.h"

#include "capture/audio_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace quorix {
namespace {

namespace Builder = AudioPlaybackClipBuilder;
using Builder::BuildError;
using Builder::ClipFailure;
using Builder::Plan;
using Builder::Slice;

// Seconds are added as rounded milliseconds, so fractions are accepted and all times share one UTC
// day.
QDateTime at(int h, int m, double s) {
    return QDateTime(QDate(2026, 3, 2), QTime(h, m, 0), Qt::UTC).addMSecs(std::llround(s * 1000));
}

// The start time also fills the last field, so the two times never differ in these tests.
AudioSegmentWindow window(const char* url, QDateTime start, double duration, AudioSource source = AudioSource::microphone) {
    return {QString::fromLatin1(url), source, start, duration, start};
}

// The range is always 10:00:00 to 10:00:20. In the first case A ends at 10:00:05 and B begins at
// 10:00:08, giving 5 s from offset 10, then 12 s from offset 0, with the 3 s hole setting the gap
// flag. In the overlap case B begins at 10:00:03 but is read only from 10:00:05, hence offset 2
// and 15 s. Windows E and L touch the range at exactly one end and contribute nothing.
TEST(ClipPlan, CoversTheRangeFromTheSourcesWindows) {
    struct Case {
        const char* name;
        std::vector<AudioSegmentWindow> windows;
        Plan expected;
    };
    const Case cases[] = {
        {"gap between two windows",
         {window("A", at(9, 59, 50), 15), window("B", at(10, 0, 8), 30)},
         {{{"A", 10, 5}, {"B", 0, 12}}, true}},
        {"overlapping windows never read twice",
         {window("A", at(9, 59, 50), 15), window("B", at(10, 0, 3), 30)},
         {{{"A", 10, 5}, {"B", 2, 15}}, false}},
        {"inside one window", {window("A", at(9, 59, 0), 300)}, {{{"A", 60, 20}}, false}},
        {"starts before the first window", {window("A", at(10, 0, 5), 300)}, {{{"A", 0, 15}}, true}},
        {"ends after the last window", {window("A", at(9, 59, 0), 70)}, {{{"A", 60, 10}}, true}},
        {"no window overlaps", {window("A", at(11, 0, 0), 300)}, {{}, true}},
        {"other source, empty, endless and touching windows are ignored",
         {window("S", at(9, 59, 0), 300, AudioSource::systemAudio), window("Z", at(9, 59, 0), 0),
          window("N", at(9, 59, 0), std::numeric_limits<double>::quiet_NaN()),
          window("I", at(9, 59, 0), std::numeric_limits<double>::infinity()), window("E", at(9, 59, 0), 60),
          window("L", at(10, 0, 20), 60)},
         {{}, true}},
        {"equal starts are taken in path order",
         {window("/b.caf", at(10, 0, 0), 10), window("/a.caf", at(10, 0, 0), 30)}, {{{"/a.caf", 0, 20}}, false}},
    };
    for (const Case& c : cases) {
        const auto plan = Builder::slices(AudioSource::microphone, at(10, 0, 0), at(10, 0, 20), c.windows);
        ASSERT_TRUE(plan.has_value()) << c.name;
        EXPECT_EQ(*plan, c.expected) << c.name;
    }
}

TEST(ClipPlan, RefusesEmptyAndInvalidRanges) {
    // This window covers 09:00 to 11:00, so a refusal can only come from the range itself, not
    // from missing audio.
    const std::vector<AudioSegmentWindow> windows = {window("A", at(9, 0, 0), 7200)};
    EXPECT_EQ(Builder::slices(AudioSource::microphone, at(10, 0, 0), at(10, 0, 0), windows).error(), BuildError::invalidRange);
    EXPECT_EQ(Builder::slices(AudioSource::microphone, at(10, 0, 1), at(10, 0, 0), windows).error(), BuildError::invalidRange);
    EXPECT_EQ(Builder::slices(AudioSource::microphone, QDateTime(), at(10, 0, 0), windows).error(), BuildError::invalidRange);
}

// Real segment files in one folder, clips written to another.
class ClipWriting : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // Every sample is the base plus a millionth per frame, so a value read back from a clip tells
    // both which segment it came from and which frame it was.
    QString segment(const QString& name, int frames, float base) {
        const QString path = QDir(folder.path()).filePath(name);
        auto writer = SegmentFileWriter::createExclusive(path);
        EXPECT_TRUE(writer.has_value());
        std::vector<float> samples(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) samples[static_cast<std::size_t>(i)] = base + static_cast<float>(i) * 1e-6f;
        EXPECT_TRUE((*writer)->write(samples).has_value());
        return path;
    }

    QString clips() const { return QDir(folder.path()).filePath("clips"); }
    // A folder that does not exist also lists as empty, so this holds whether or not a failed
    // build got as far as creating it.
    QStringList leftInClips() const { return QDir(clips()).entryList(QDir::Files); }

    static std::vector<float> samplesOf(const QString& path) {
        auto reader = openAudioFileForReading(path);
        EXPECT_TRUE(reader.has_value());
        // Sized from the length the reader reports, so a test checking the size is checking the
        // clip's frame count.
        std::vector<float> samples(static_cast<std::size_t>((*reader)->length()));
        (*reader)->readFirstChannel(samples.data(), (*reader)->length());
        return samples;
    }

    QTemporaryDir folder;
};

TEST_F(ClipWriting, JoinsSlicesAcrossASegmentBoundaryInAPrivateFolder) {
    const QString first = segment("microphone_1.caf", 32'000, 0.1f);
    const QString second = segment("microphone_2.caf", 32'000, 0.5f);
    // At 16,000 frames per second the first slice is frames 24,000 to 31,999 and the second is
    // 4,000 frames, 12,000 in total. The gap flag is passed in by the caller and must come back on
    // the clip, even though these slices join without a hole.
    const auto clip = Builder::writeClip({{first, 1.5, 0.5}, {second, 0.0, 0.25}}, true, clips());
    ASSERT_TRUE(clip.has_value()) << clip.error().description().toStdString();
    EXPECT_TRUE(clip->hasGaps);
    const std::vector<float> samples = samplesOf(clip->url);
    ASSERT_EQ(samples.size(), 12'000u);
    EXPECT_FLOAT_EQ(samples.front(), 0.1f + 24'000 * 1e-6f);
    // Samples 7,999 and 8,000 sit on either side of the join, so a frame lost or repeated there
    // would shift one of them.
    EXPECT_FLOAT_EQ(samples[7'999], 0.1f + 31'999 * 1e-6f);
    EXPECT_FLOAT_EQ(samples[8'000], 0.5f);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(clips()).constData(), &info), 0);
    // Only the owner may enter or list the folder, and the owner must be the user running the
    // test.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(ClipWriting, FailuresLeaveNoClipBehind) {
    const QString short_ = segment("microphone_1.caf", 16'000, 0.1f);
    // 48 kHz, as another recorder might have left it.
    const QString wide = QDir(folder.path()).filePath("microphone_48k.caf");
    // libsndfile needs rate, channels and format filled in before it opens a file for writing.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(QFile::encodeName(wide).constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> silence(48'000, 0.0f);
    sf_writef_float(file, silence.data(), 48'000);
    sf_close(file);

    auto cancelled = std::make_shared<Cancellation>();
    // Cancelled before the build starts, so the outcome does not depend on timing.
    cancelled->cancel();
    struct Case {
        const char* name;
        std::vector<Slice> slices;
        CancellationToken cancellation;
        ClipFailure expected;
    };
    const ClipFailure incomplete{ClipFailure::Kind::build, BuildError::incompleteRead, {}};
    // The short segment holds 16,000 frames. From 0.5 s there are 8,000 left, so asking for 8,002
    // fails. The 48 kHz file comes second, so the refusal has to leave nothing behind even with a
    // usable slice before it.
    const Case cases[] = {
        {"48 kHz after a good slice", {{short_, 0, 0.5}, {wide, 0, 0.5}}, {},
         {ClipFailure::Kind::build, BuildError::unsupportedFormat, {}}},
        {"two frames past the end", {{short_, 0.5, 0.5 + 2.0 / 16000}}, {}, incomplete},
        {"starting at the end", {{short_, 1.0, 0.1}}, {}, incomplete},
        {"negative offset", {{short_, -0.1, 0.1}}, {}, incomplete},
        {"no slices", {}, {}, incomplete},
        {"cancelled", {{short_, 0, 0.5}}, cancelled, {ClipFailure::Kind::cancelled, BuildError::incompleteRead, {}}},
    };
    for (const Case& c : cases) {
        const auto clip = Builder::writeClip(c.slices, false, clips(), c.cancellation);
        ASSERT_FALSE(clip.has_value()) << c.name;
        EXPECT_EQ(clip.error(), c.expected) << c.name;
        // All cases share one clip folder, so it is checked after each one; the build that
        // succeeds comes after the loop because its clip stays there.
        EXPECT_TRUE(leftInClips().isEmpty()) << c.name;
    }
    // One frame more than the file holds is allowed and gives the frames it has.
    const auto oneExtra = Builder::writeClip({{short_, 0.5, 0.5 + 1.0 / 16000}}, false, clips());
    ASSERT_TRUE(oneExtra.has_value());
    EXPECT_EQ(samplesOf(oneExtra->url).size(), 8'000u);
}

TEST_F(ClipWriting, RefusesAFolderSomeoneElseMadeFirst) {
    const QString first = segment("microphone_1.caf", 16'000, 0.1f);
    ASSERT_TRUE(QDir().mkpath(clips()));
    // Root can hand the folder to another user id; an ordinary user cannot, so the setup differs
    // while the expected refusal is the same.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(clips()).constData(), 65534, 65534), 0);
    } else {
        // Without the right to give a folder away, a link to root's folder stands in for it.
        ASSERT_TRUE(QDir(clips()).removeRecursively());
        // The real folder has to be gone first, because a link cannot be created over an existing
        // name.
        ASSERT_TRUE(QFile::link(QDir::rootPath(), clips()));
    }
    const auto clip = Builder::writeClip({{first, 0, 0.5}}, false, clips());
    ASSERT_FALSE(clip.has_value());
    EXPECT_EQ(clip.error().kind, ClipFailure::Kind::system);
    // Checked only for root: otherwise the path leads to the root directory, whose own files would
    // say nothing about the builder.
    if (::geteuid() == 0) {
        EXPECT_TRUE(QDir(clips()).entryList(QDir::Files).isEmpty());
    }
}

}  // namespace
}  // namespace quorix
