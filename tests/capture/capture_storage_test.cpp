// Segment files, sidecars and segment windows on disk.
#include "core/app_info.h"
#include "core/clock.h"
#include "capture/audio_file.h"
#include "capture/audio_segment_sidecar_writer.h"
#include "capture/audio_segment_windows.h"
#include "capture/file_dates.h"
#include "capture/segment_recorder.h"
#include "capture_test_support.h"
#include "support/filling_disk.h"
#include "support/named_pipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quorix {
namespace {

// Local time, because the names of segments are expected to hold local time. Tests that compare
// instants convert it with toUTC(), so names and instants agree in whatever time zone the machine
// is set to.
const QDateTime kStart(QDate(2025, 3, 14), QTime(9, 5, 7), Qt::LocalTime);

// Gives a test its own folder and a clock that stands still at kStart until the test advances it.
// Rotation, segment names and sidecar times follow that clock, so the tests here get exact
// durations by advancing it rather than by sleeping.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        clock_ = std::make_shared<ManualClock>(kStart.toUTC());
        Clock::setShared(clock_);
    }
    // The clock and the creation date reader are global to the process. Both are put back here,
    // even for tests that did not touch the reader, or a replaced one would go on answering for
    // the tests that run later.
    void TearDown() override {
        Clock::setShared(nullptr);
        setFileCreationDateReader(nullptr);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    std::vector<QString> cafFiles() const {
        std::vector<QString> files;
        for (const auto& name : QDir(dir_.path()).entryList({QStringLiteral("*.caf")}, QDir::Files, QDir::Name)) files.push_back(name);
        return files;
    }
    // One second of mono audio at 16 kHz, the rate the segment files are expected to have. A
    // constant value lets a test recognise later which buffer a stretch of a file came from.
    static std::vector<float> second(float value = 0.25f) { return std::vector<float>(16000, value); }
    // A file that cannot be opened and one that does not parse both come back as an empty object.
    // A check that a key is absent would pass on those too, so pair it with a check on a value
    // that must be there.
    QJsonObject readJson(const QString& file) const {
        QFile json(path(file));
        if (!json.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(json.readAll()).object();
    }

    QTemporaryDir dir_;
    std::shared_ptr<ManualClock> clock_;
};

// Segment files and rotation

TEST_F(StorageTest, SegmentNamesCarryTheSourceAndLocalOpeningTime) {
    EXPECT_EQ(SegmentRecorder::segmentFileName(AudioSource::microphone, kStart), QStringLiteral("microphone_2025-03-14_09-05-07.caf"));
    EXPECT_EQ(SegmentRecorder::segmentFileName(AudioSource::systemAudio, kStart), QStringLiteral("systemAudio_2025-03-14_09-05-07.caf"));
}

// Two separate reasons to rotate, tried just below and just above their limits. The segment's age
// on the wall clock closes it from 300 s on, while the clock's lead over the audio written closes
// it only when it is more than 2 s. After 10 s of audio, a clock at 12 s keeps the segment and one
// at 12.01 s ends it.
TEST_F(StorageTest, SegmentsRotateAtThreeHundredSecondsAndWhenTheClockRunsAhead) {
    struct Case {
        const char* name;
        double secondsWritten;  // audio written, one second per clock second
        double extraClockSeconds;  // then the clock moves on without audio
        bool rotates;
    };
    const Case cases[] = {
        {"299 s of wall clock keeps the segment", 299, 0, false},
        {"exactly 300 s closes it before the next buffer", 300, 0, true},
        {"a lead of exactly 2 s keeps it", 10, 2.0, false},
        {"a lead just over 2 s (sleep) closes it", 10, 2.01, true},
        {"a minute asleep closes it", 10, 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        clock_->set(kStart.toUTC());
        SegmentRecorder recorder(AudioSource::microphone, folder.path());
        const auto buffer = second();
        // Writing first and advancing afterwards keeps audio and clock level before the next
        // write: after ten rounds both stand at 10 s. The lead is then exactly extraClockSeconds
        // when the deciding buffer is written.
        for (int i = 0; i < int(c.secondsWritten); ++i) {
            ASSERT_EQ(recorder.write(buffer, 1, true).outcome, SegmentRecorder::Outcome::written);
            clock_->advance(1.0);
        }
        clock_->advance(c.extraClockSeconds);
        // The path has to be taken before the next write, because the rotation happens inside
        // write(): the old segment is closed there and the same buffer goes into the new one.
        const auto first = recorder.openFilePath();
        ASSERT_EQ(recorder.write(buffer, 1, true).outcome, SegmentRecorder::Outcome::written);
        EXPECT_EQ(recorder.openFilePath() != first, c.rotates);
        recorder.close();
        recorder.waitForSidecar();
        // No buffer is lost at a rotation: the files hold every frame written.
        qint64 frames = 0;
        for (const auto& name : QDir(folder.path()).entryList({QStringLiteral("*.caf")}, QDir::Files)) {
            frames += qint64(test::readAudioFile(QDir(folder.path()).filePath(name).toStdString()).samples.size());
        }
        // The one added is the buffer that decided the rotation. In the 300 s case that makes 301
        // * 16000 = 4,816,000 frames over two files. Samples can be compared with frames only
        // because the audio is mono.
        EXPECT_EQ(frames, qint64(c.secondsWritten + 1) * 16000);
    }
}

TEST_F(StorageTest, ANewSegmentNeverReplacesAnEarlierFileOfTheSameName) {
    // The clock still stands at kStart, so this is exactly the name the recorder would choose for
    // its first segment.
    const QString taken = path(QStringLiteral("microphone_2025-03-14_09-05-07.caf"));
    QFile earlier(taken);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier segment");
    earlier.close();

    SegmentRecorder recorder(AudioSource::microphone, dir_.path());
    ASSERT_EQ(recorder.write(second(), 1, true).outcome, SegmentRecorder::Outcome::written);
    recorder.close();
    QFile check(taken);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("earlier segment"));
    // The recorder steps aside by adding _2 to the name instead of failing or truncating the file
    // that is there. The audio is expected as 32-bit float CAF at 16 kHz, with the whole first
    // buffer in it.
    const auto written = test::readAudioFile(path(QStringLiteral("microphone_2025-03-14_09-05-07_2.caf")).toStdString());
    EXPECT_EQ(written.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    EXPECT_EQ(written.sampleRate, 16000);
    EXPECT_EQ(written.samples.size(), 16000u);
}

TEST_F(StorageTest, AnUncreatableSegmentIsReportedAndTheNextBufferTriesAgain) {
    const QString folder = path(QStringLiteral("Audio"));
    QFile blocker(folder);  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SegmentRecorder recorder(AudioSource::systemAudio, folder);
    EXPECT_EQ(recorder.write(second(), 0, false).outcome, SegmentRecorder::Outcome::openFailed);
    EXPECT_EQ(recorder.write(second(), 0, false).outcome, SegmentRecorder::Outcome::openFailed);
    // The same recorder is used after the obstacle is gone. Two failures in a row followed by a
    // success show that a failed open leaves nothing behind that would block a later one.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(recorder.write(second(), 0, false).outcome, SegmentRecorder::Outcome::written);
}

TEST_F(StorageTest, ASegmentLeftOpenByACrashReadsBackWhole) {
    auto writer = SegmentFileWriter::createExclusive(path(QStringLiteral("microphone_2025-03-14_09-05-07.caf")));
    ASSERT_TRUE(writer);
    // The seconds hold 0.1, 0.2 and 0.3, so the value of a sample tells which second it was read
    // from. The window read below starts at 2.0 s, which is frame 32000, and must therefore begin
    // with 0.3.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*writer)->write(second(0.1f * float(i + 1))));
    // The writer is still open (as after a crash): the file on disk must already be complete.
    const auto windows = listAudioSegmentWindows(dir_.path(), 0);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_DOUBLE_EQ(windows[0].duration, 3.0);
    const auto samples = readAudioWindowNow(windows[0].url, 2.0, 1.0);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 16000u);
    EXPECT_FLOAT_EQ(samples->front(), 0.3f);
}

// A full disk

// The seconds a segment file holds, each by its first sample's value (seconds written whole with
// one value each).
std::vector<float> secondsIn(const QString& segment) {
    const auto contents = test::readAudioFile(segment.toStdString());
    std::vector<float> seconds;
    // Takes the first sample of each block of 16000, so a value that changes within a second goes
    // unnoticed. That is enough for files written from second(), whose buffers hold one value
    // throughout.
    for (std::size_t i = 0; i < contents.samples.size(); i += 16000) seconds.push_back(contents.samples[i]);
    // No test writes -1, so the marker makes the comparison fail when a partly written buffer was
    // left in the file. With 48,100 samples the loop adds four values, the last from index 48000,
    // and this line adds a fifth.
    if (contents.samples.size() % 16000 != 0) seconds.push_back(-1.0f);  // a piece of a second
    return seconds;
}

// The parameter names the kind of disk that test::makeFillingDisk() sets up, so the same sequence
// runs against different ways of running out of space. The manual clock comes from StorageTest and
// has to be advanced along with the audio here as well.
class FullDiskTest : public StorageTest, public ::testing::WithParamInterface<std::string> {};

// The disk fills up while a segment is open and is freed again: the buffers that met the full
// disk are lost, the segment keeps every buffer written before them (what a crash meanwhile
// leaves to recover), and the very next buffer after the space returns is in it.
TEST_P(FullDiskTest, TheFirstBufferAfterTheDiskIsFreedReachesTheOpenSegment) {
    const auto disk = test::makeFillingDisk(GetParam());
    // An empty folder means this kind of disk could not be set up on the machine. The test is then
    // skipped with the reason, since there is nothing to fill.
    if (disk->folder().isEmpty()) GTEST_SKIP() << disk->skipReason();
    SegmentRecorder recorder(AudioSource::microphone, disk->folder());
    for (const float value : {0.1f, 0.2f, 0.3f}) {
        ASSERT_EQ(recorder.write(second(value), 1, true).outcome, SegmentRecorder::Outcome::written);
        clock_->advance(1.0);
    }
    const auto segment = recorder.openFilePath();
    ASSERT_TRUE(segment);

    ASSERT_TRUE(disk->fill(*segment));
    // Three seconds are on disk and the clock is at 3 s. The failed writes add no audio, so they
    // meet leads of 0 s and 1 s, and the write after the disk is freed meets exactly 2 s, which
    // still keeps the segment. A third failed round would make that lead 3 s and the buffer would
    // open a new file, which is a different case.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(recorder.write(second(0.9f), 1, true).outcome, SegmentRecorder::Outcome::writeFailed);
        clock_->advance(1.0);  // the audio's lead reaches 2 s: the segment stays open
    }
    EXPECT_EQ(recorder.openFilePath(), segment);
    // Read while the recorder still has the segment open. It shows that a failed write leaves no
    // part of its buffer behind and that the file can be read without being closed first.
    EXPECT_EQ(secondsIn(*segment), (std::vector<float>{0.1f, 0.2f, 0.3f})) << "as a crash now would leave it";

    disk->free();
    // The value 0.5 differs from the 0.9 of the lost buffers, so the check below can tell that the
    // lost audio is not written late once there is room again.
    EXPECT_EQ(recorder.write(second(0.5f), 1, true).outcome, SegmentRecorder::Outcome::written);
    EXPECT_EQ(recorder.openFilePath(), segment);
    EXPECT_EQ(secondsIn(*segment), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.5f}));
    recorder.close();
    recorder.waitForSidecar();
    QFile sidecar(QFileInfo(*segment).path() + QLatin1Char('/') + QFileInfo(*segment).completeBaseName() +
                  QStringLiteral(".json"));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    // Three seconds from before the disk was full and one from after it make 64,000 frames. The
    // two lost buffers must not be counted, or the sidecar would claim 96,000 frames for a file
    // that lacks a third of them.
    EXPECT_EQ(QJsonDocument::fromJson(sidecar.readAll()).object().value("frameCount").toInteger(), 4 * 16000)
        << "the sidecar counts what the file holds";
}

// The parameter also becomes the last part of the test's name. GoogleTest accepts only letters,
// digits and underscores there, so a new kind of disk needs a name made of those.
INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest, ::testing::Values("tmpfs", "fileSizeLimit"),
                         [](const auto& info) { return info.param; });

// A minute on a full disk: the segment ends (the clock ran ahead of its audio), no new one can be
// made meanwhile, and the first buffer after the space returns opens the next segment.
TEST_F(StorageTest, AfterAMinuteOnAFullDiskTheFirstBufferOpensTheNextSegment) {
    test::SmallTmpfs disk;
    if (disk.folder().isEmpty()) GTEST_SKIP() << disk.skipReason();
    SegmentRecorder recorder(AudioSource::microphone, disk.folder());
    for (const float value : {0.1f, 0.2f}) {
        ASSERT_EQ(recorder.write(second(value), 1, true).outcome, SegmentRecorder::Outcome::written);
        clock_->advance(1.0);
    }
    const auto first = recorder.openFilePath();
    ASSERT_TRUE(first);
    ASSERT_TRUE(disk.fill(*first));
    // The clock passes the 2 s limit within this loop. Rounds 0 to 2 meet leads of 0, 1 and 2 s
    // with the old segment still open, and from round 3 on the lead is over the limit. The failure
    // may therefore change from a failed write to a failed open, which is why the check only rules
    // out success.
    for (int i = 0; i < 60; ++i) {
        EXPECT_NE(recorder.write(second(0.9f), 1, true).outcome, SegmentRecorder::Outcome::written);
        clock_->advance(1.0);
    }
    EXPECT_EQ(secondsIn(*first), (std::vector<float>{0.1f, 0.2f}));

    disk.free();
    ASSERT_EQ(recorder.write(second(0.5f), 1, true).outcome, SegmentRecorder::Outcome::written);
    const auto next = recorder.openFilePath();
    ASSERT_TRUE(next);
    // The freed space must not bring the first segment back. The new buffer stands alone in its
    // own file, and the old one still ends where the disk became full, without a gap of a minute
    // hidden inside it.
    EXPECT_NE(next, first);
    EXPECT_EQ(secondsIn(*next), std::vector<float>{0.5f});
    EXPECT_EQ(secondsIn(*first), (std::vector<float>{0.1f, 0.2f}));
}

// A segment that can no longer be changed at all (made immutable while open; needs root and a disk
// that keeps the attribute) cannot be kept whole after a failed write: it is closed, and the next
// buffer opens a new segment.
TEST_F(StorageTest, ASegmentThatCannotBeKeptWholeIsClosedAndTheNextBufferOpensANewOne) {
    SegmentRecorder recorder(AudioSource::microphone, dir_.path());
    ASSERT_EQ(recorder.write(second(0.1f), 1, true).outcome, SegmentRecorder::Outcome::written);
    const auto first = recorder.openFilePath();
    ASSERT_TRUE(first);
    // The descriptor is opened before the file is made immutable and kept until the end, because
    // the same one is needed to take the attribute off again. Reading access is enough for these
    // calls.
    const int fd = ::open(QFile::encodeName(*first).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool gotFlags = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The bit is added to the flags just read, since the call sets all of them at once. Starting
    // from zero would ask for the file's other attributes to be cleared.
    flags |= FS_IMMUTABLE_FL;
    if (!gotFlags || ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "a file cannot be made immutable here: " << std::strerror(errno);
    }
    // An immutable file cannot be deleted, not even by root, so the temporary folder could not be
    // removed with the attribute still set. The guard also runs when an assertion below leaves the
    // test early, and it runs before the fixture's folder is destroyed.
    const auto release = qScopeGuard([&] {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    });

    EXPECT_EQ(recorder.write(second(0.9f), 1, true).outcome, SegmentRecorder::Outcome::writeFailed);
    // An empty path is how the recorder shows that no segment is open. This differs from a full
    // disk, where the segment stays open after a failed write because it could be kept whole.
    EXPECT_EQ(recorder.openFilePath(), std::nullopt);
    ASSERT_EQ(recorder.write(second(0.5f), 1, true).outcome, SegmentRecorder::Outcome::written);
    const auto next = recorder.openFilePath();
    ASSERT_TRUE(next);
    EXPECT_NE(next, first);
    EXPECT_EQ(secondsIn(*next), std::vector<float>{0.5f});
    EXPECT_EQ(secondsIn(*first), std::vector<float>{0.1f});
}

// Sidecars

TEST_F(StorageTest, SidecarHoldsEighteenKeysInOrderOnceClosed) {
    const QString audio = path(QStringLiteral("microphone_2025-03-14_09-05-07.caf"));
    // The writer is used here without a recorder and without an audio file. Its numbers come only
    // from what record() is given, and the name of the sidecar comes from the audio path.
    AudioSegmentSidecarWriter writer(audio, AudioSource::microphone, {16000, 1});
    std::vector<float> samples(1600, 0.0f);
    // The largest sample is negative, so the expected peak of 0.5 shows that the peak is taken
    // from absolute values. A plain maximum would give 0.25.
    samples[10] = -0.5f;
    samples[11] = 0.25f;
    writer.record(samples, 123456789, true);
    writer.waitUntilIdle();
    QJsonObject open = readJson(QStringLiteral("microphone_2025-03-14_09-05-07.json"));
    // The eighteen keys less closedWallClock, which appears only once the segment is closed. A
    // reader can tell by its absence that a segment was still open or was cut short.
    EXPECT_EQ(open.size(), 17);
    EXPECT_FALSE(open.contains(QStringLiteral("closedWallClock")));

    clock_->advance(0.25);
    // The host time 999 and the false flag belong to a later buffer and must not reach the file.
    // The checks below still expect 123456789 and true from the first one.
    writer.record(samples, 999, false);  // within a second of the last write: not written yet
    writer.waitUntilIdle();
    EXPECT_EQ(readJson(QStringLiteral("microphone_2025-03-14_09-05-07.json")).value(QStringLiteral("frameCount")).toInteger(), 1600);

    writer.close();
    writer.waitUntilIdle();
    QFile file(path(QStringLiteral("microphone_2025-03-14_09-05-07.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const QStringList expectedOrder{"schemaVersion", "source", "audioFilename", "firstBufferHostTime",
                                    "firstBufferHostTimeNanos", "hostTimeValid", "firstBufferWallClock", "sampleRate",
                                    "channelCount", "bitDepthDescription", "appVersion", "frameCount", "durationSeconds",
                                    "peakAmplitude", "rmsAmplitude", "closedWallClock", "sidecarWriteFailed", "archivable"};
    // The order is checked in the raw text because QJsonObject sorts its keys and would hide it. A
    // missing key gives -1, and since the start is -1 too and the comparison is strict, even a
    // missing first key fails. Searching with the quotes keeps a key from matching inside a longer
    // one.
    int position = -1;
    for (const QString& key : expectedOrder) {
        const int at = text.indexOf(('"' + key + '"').toUtf8());
        ASSERT_GT(at, position) << key.toStdString() << " missing or out of order";
        position = at;
    }
    EXPECT_FALSE(text.contains('\n'));
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    EXPECT_EQ(json.size(), 18);
    EXPECT_EQ(json.value("schemaVersion").toInt(), 1);
    EXPECT_EQ(json.value("source").toString(), QStringLiteral("microphone"));
    EXPECT_EQ(json.value("audioFilename").toString(), QStringLiteral("microphone_2025-03-14_09-05-07.caf"));
    EXPECT_EQ(json.value("firstBufferHostTime").toInteger(), 123456789);
    EXPECT_TRUE(json.value("hostTimeValid").toBool());
    EXPECT_EQ(json.value("firstBufferWallClock").toString(), kStart.toUTC().toString(Qt::ISODateWithMs));
    EXPECT_TRUE(json.value("firstBufferWallClock").toString().endsWith(QLatin1Char('Z')));
    // Closing does not move the clock, so the closing time is the start plus the 250 ms advanced
    // above. It is the time of the close and not the first buffer's time plus the 0.2 s of audio.
    EXPECT_EQ(json.value("closedWallClock").toString(), kStart.toUTC().addMSecs(250).toString(Qt::ISODateWithMs));
    EXPECT_EQ(json.value("frameCount").toInteger(), 3200);
    EXPECT_DOUBLE_EQ(json.value("durationSeconds").toDouble(), 0.2);
    EXPECT_FLOAT_EQ(float(json.value("peakAmplitude").toDouble()), 0.5f);
    // Taken over the whole segment. Each buffer adds 0.25 + 0.0625 = 0.3125 to the sum of squares,
    // so two of them over 3200 frames give the root of 0.625 / 3200, about 0.01398.
    EXPECT_NEAR(json.value("rmsAmplitude").toDouble(), std::sqrt((0.25 + 0.0625) * 2 / 3200), 1e-6);
    EXPECT_EQ(json.value("bitDepthDescription").toString(), QStringLiteral("Float32"));
    EXPECT_EQ(json.value("appVersion").toString(), AppInfo::bundled().shortVersion.value_or(QStringLiteral("0.0.0")) +
                                                        QStringLiteral(" (") + AppInfo::bundled().buildNumber.value_or(QStringLiteral("0")) +
                                                        QStringLiteral(")"));
    EXPECT_FALSE(json.value("sidecarWriteFailed").toBool());
    EXPECT_TRUE(json.value("archivable").toBool());
}

TEST_F(StorageTest, ARecorderThatGoesAwayLeavesItsLastSidecarClosedOnDisk) {
    // Capture ends with the recorder (a quit): the close record must be on disk by then, not
    // in a job that runs while the process is being torn down.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir folder;
        {
            // Neither close() nor waitForSidecar() is called on purpose, as the destructor has to
            // do the work of both before it returns. The rounds repeat it because a job still
            // running in the background would be missed only now and then.
            SegmentRecorder recorder(AudioSource::microphone, folder.path());
            ASSERT_EQ(recorder.write(second(), 1, true).outcome, SegmentRecorder::Outcome::written);
            // Half a second is less than the second that must pass between sidecar writes. The
            // second buffer's frames can thus reach the disk only with the close record, and the
            // 32,000 checked below prove that record was written.
            clock_->advance(0.5);
            ASSERT_EQ(recorder.write(second(), 1, true).outcome, SegmentRecorder::Outcome::written);
        }
        const QStringList sidecars = QDir(folder.path()).entryList({QStringLiteral("*.json")}, QDir::Files);
        ASSERT_EQ(sidecars.size(), 1);
        QFile file(QDir(folder.path()).filePath(sidecars.front()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        EXPECT_TRUE(json.contains(QStringLiteral("closedWallClock")));
        EXPECT_EQ(json.value(QStringLiteral("frameCount")).toInteger(), 32000);
    }
}

TEST_F(StorageTest, ASegmentClosedBeforeAnyAudioLeavesNoSidecar) {
    AudioSegmentSidecarWriter writer(path(QStringLiteral("systemAudio_x.caf")), AudioSource::systemAudio, {16000, 1});
    // A buffer without samples does not count as audio. Neither it nor the close that follows may
    // create a sidecar, or the folder would gain a record describing an empty segment.
    writer.record({}, 5, true);
    writer.close();
    writer.waitUntilIdle();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("systemAudio_x.json"))));
}

TEST_F(StorageTest, AFailedSidecarWriteIsRememberedInEveryLaterWrite) {
    const QString sidecar = path(QStringLiteral("microphone_x.json"));
    ASSERT_TRUE(QDir().mkpath(sidecar));  // a folder in the way makes the write fail
    AudioSegmentSidecarWriter writer(path(QStringLiteral("microphone_x.caf")), AudioSource::microphone, {16000, 1});
    writer.record(second(), 1, true);
    writer.waitUntilIdle();
    ASSERT_TRUE(QDir(sidecar).removeRecursively());
    // A full second makes the next record due for writing again. By then the folder in the way is
    // gone, so the later writes succeed and can report the one that failed.
    clock_->advance(1.0);
    writer.record(second(), 1, true);
    writer.close();
    writer.waitUntilIdle();
    const QJsonObject json = readJson(QStringLiteral("microphone_x.json"));
    // One failed write marks the segment for good: the flag stays set and archivable turns false,
    // although the final record is complete. The frames of the failed write are still counted,
    // which gives 32,000 and not 16,000.
    EXPECT_TRUE(json.value("sidecarWriteFailed").toBool());
    EXPECT_FALSE(json.value("archivable").toBool());
    EXPECT_EQ(json.value("frameCount").toInteger(), 32000);
}

TEST_F(StorageTest, NonFiniteSamplesFailTheWriteAndKeepTheLastGoodFile) {
    AudioSegmentSidecarWriter writer(path(QStringLiteral("microphone_y.caf")), AudioSource::microphone, {16000, 1});
    writer.record(second(), 1, true);
    writer.waitUntilIdle();
    clock_->advance(1.0);
    std::vector<float> bad = second();
    // A single infinite sample is enough, because JSON has no way to write an infinite number. The
    // peak and the RMS cover the whole segment, so the close is expected to fail as well and the
    // file keeps the first record, with 16,000 frames and no closing time.
    bad[3] = std::numeric_limits<float>::infinity();
    writer.record(bad, 1, true);
    writer.close();
    writer.waitUntilIdle();
    const QJsonObject json = readJson(QStringLiteral("microphone_y.json"));
    EXPECT_EQ(json.value("frameCount").toInteger(), 16000);
    EXPECT_FALSE(json.contains("closedWallClock"));
}

// Segment windows

class WindowsTest : public StorageTest {
protected:
    void writeSegment(const QString& name, double seconds, int channels = 1, float value = 0.2f) {
        std::vector<float> samples(std::size_t(seconds * 16000) * std::size_t(channels), value);
        // A ramp from 0 to 0.999 that repeats every 1000 samples, so a value gives away its
        // position: sample 5 of a mono file is 0.005. With two channels the odd indexes belong to
        // the second one and are negated, which lets a test see which channel it was given.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 1000) / 1000.0f * (i % std::size_t(channels) == 0 ? 1.0f : -1.0f);
        ASSERT_TRUE(test::writeAudioFile(path(name).toStdString(), SF_FORMAT_CAF | SF_FORMAT_FLOAT, 16000, channels, samples));
    }
};

TEST_F(WindowsTest, ListsOnlySegmentsOfKnownSourcesAndSkipsWhatCannotBeRead) {
    writeSegment(QStringLiteral("microphone_2025-03-14_09-05-07.caf"), 2);
    // The extension is in capitals to show that it is matched without regard to case. The source
    // before the underscore has to be a known one, which is why the meeting file below is left out
    // although its audio is valid.
    writeSegment(QStringLiteral("systemAudio_2025-03-14_09-05-07.CAF"), 1);
    writeSegment(QStringLiteral("meeting_2025-03-14_09-05-07.caf"), 1);
    QFile sidecar(path(QStringLiteral("microphone_2025-03-14_09-05-07.json")));
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write("{}");
    sidecar.close();
    // Bad files: empty, not audio at all, and a segment cut off in its header.
    QFile(path(QStringLiteral("microphone_2025-03-14_09-10-00.caf"))).open(QIODevice::WriteOnly);
    QFile garbage(path(QStringLiteral("systemAudio_2025-03-14_09-11-00.caf")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(5000, 'x'));
    garbage.close();
    writeSegment(QStringLiteral("microphone_2025-03-14_09-12-00.caf"), 1);
    QFile truncated(path(QStringLiteral("microphone_2025-03-14_09-12-00.caf")));
    // Twenty bytes still begin like a real segment but hold no complete header. This is a
    // different failure from the empty file and from the one filled with x, and the listing must
    // pass over each without giving up on the rest.
    ASSERT_TRUE(truncated.resize(20));

    auto windows = listAudioSegmentWindows(dir_.path(), 0.5);
    // Sorted here so that the checks do not depend on the order of the listing. The microphone's
    // path comes first because m sorts before s.
    std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.url < b.url; });
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].source, AudioSource::microphone);
    EXPECT_DOUBLE_EQ(windows[0].duration, 2.0);
    EXPECT_EQ(windows[1].source, AudioSource::systemAudio);
    EXPECT_TRUE(windows[0].start.isValid());
    EXPECT_TRUE(windows[0].modifiedAt.isValid());
}

TEST_F(WindowsTest, MinimumDurationIsExclusiveAndAMissingFolderIsEmpty) {
    writeSegment(QStringLiteral("microphone_a.caf"), 1.0);
    // 16,001 frames last 1.0000625 s, just over the minimum of 1.0 s. The other file lasts exactly
    // 1.0 s and is left out.
    std::vector<float> oneFrameMore(16001, 0.1f);
    ASSERT_TRUE(test::writeAudioFile(path(QStringLiteral("microphone_b.caf")).toStdString(), SF_FORMAT_CAF | SF_FORMAT_FLOAT, 16000, 1, oneFrameMore));
    // These names hold no time, so a start can only come from the creation date. A fixed one keeps
    // the result independent of whether the file system records birth times.
    setFileCreationDateReader([](const QString&) { return std::optional<QDateTime>(kStart); });
    const auto windows = listAudioSegmentWindows(dir_.path(), 1.0);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].url.endsWith(QStringLiteral("microphone_b.caf")));
    EXPECT_EQ(windows[0].start, kStart);
    EXPECT_TRUE(listAudioSegmentWindows(path(QStringLiteral("nowhere")), 0).empty());
}

TEST_F(WindowsTest, ACreationDateFallsBackToTheTimeInTheName) {
    writeSegment(QStringLiteral("microphone_2025-03-14_09-05-07.caf"), 1);
    writeSegment(QStringLiteral("microphone_undated.caf"), 1);
    setFileCreationDateReader([](const QString&) { return std::optional<QDateTime>(); });
    const auto windows = listAudioSegmentWindows(dir_.path(), 0);
    // The undated segment has no birth time, no sidecar and no time in its name. A segment without
    // a start cannot be placed in time, so it is left out and not given a made-up one.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].start, kStart.toUTC());
}

TEST_F(WindowsTest, WithoutABirthTimeASegmentStartsAtItsSidecarsFirstBufferThenAtItsName) {
    // Recorded as capture records it, 734 ms into the second its name holds.
    clock_->advance(0.734);
    {
        // The braces end the recorder's life before the sidecar is looked at, so the record is on
        // disk by then. Its first buffer is at 09:05:07.734, while the name keeps whole seconds
        // only.
        SegmentRecorder recorder(AudioSource::microphone, dir_.path());
        ASSERT_EQ(recorder.write(second(), 1, true).outcome, SegmentRecorder::Outcome::written);
        recorder.close();
    }
    ASSERT_TRUE(QFile::exists(path(QStringLiteral("microphone_2025-03-14_09-05-07.json"))));
    // A sidecar that cannot be read, and no sidecar at all.
    writeSegment(QStringLiteral("systemAudio_2025-03-14_09-05-07.caf"), 1);
    QFile unreadable(path(QStringLiteral("systemAudio_2025-03-14_09-05-07.json")));
    ASSERT_TRUE(unreadable.open(QIODevice::WriteOnly));
    // Valid JSON with a time that cannot be parsed. The start must then come from the name,
    // exactly as if there were no sidecar.
    unreadable.write(R"({"firstBufferWallClock": "soon"})");
    unreadable.close();
    writeSegment(QStringLiteral("microphone_2025-03-14_09-06-00.caf"), 1);
    // The first sidecar's record padded with blanks to the most a sidecar may hold, and one byte
    // past it: the larger is not read at all.
    QFile written(path(QStringLiteral("microphone_2025-03-14_09-05-07.json")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray record = written.readAll();
    for (const auto& [name, size] : {std::pair{"systemAudio_2025-03-14_09-07-00", AudioSegmentSidecarWriter::kMostSidecarBytes},
                                     std::pair{"systemAudio_2025-03-14_09-08-00", AudioSegmentSidecarWriter::kMostSidecarBytes + 1}}) {
        writeSegment(QString::fromLatin1(name) + QStringLiteral(".caf"), 1);
        QFile padded(path(QString::fromLatin1(name) + QStringLiteral(".json")));
        ASSERT_TRUE(padded.open(QIODevice::WriteOnly));
        // Blanks after the object are allowed in JSON, so the padding changes only the size. Both
        // copies say 09:05:07.734 while their names say 09:07:00 and 09:08:00, so the start in the
        // listing shows whether the sidecar was read or passed over.
        padded.write(record + QByteArray(size - record.size(), ' '));
    }

    const QDateTime born = kStart.addSecs(30).toUTC();
    struct Case {
        const char* name;
        std::optional<QDateTime> birthTime;
        const char* file;
        QDateTime start;
    };
    // The offsets are counted from kStart at 09:05:07: a name of 09:06:00 is 53 s later and one of
    // 09:08:00 is 173 s later. The last case uses the file with a good sidecar, so it shows that a
    // birth time wins even over that.
    const Case cases[] = {
        {"the sidecar's first buffer", std::nullopt, "microphone_2025-03-14_09-05-07.caf", kStart.addMSecs(734).toUTC()},
        {"an unreadable sidecar: the name", std::nullopt, "systemAudio_2025-03-14_09-05-07.caf", kStart.toUTC()},
        {"no sidecar: the name", std::nullopt, "microphone_2025-03-14_09-06-00.caf", kStart.addSecs(53).toUTC()},
        {"a sidecar of the most bytes", std::nullopt, "systemAudio_2025-03-14_09-07-00.caf", kStart.addMSecs(734).toUTC()},
        {"a larger sidecar: the name", std::nullopt, "systemAudio_2025-03-14_09-08-00.caf", kStart.addSecs(173).toUTC()},
        {"a birth time comes first", born, "microphone_2025-03-14_09-05-07.caf", born},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFileCreationDateReader([birth = c.birthTime](const QString&) { return birth; });
        const auto windows = listAudioSegmentWindows(dir_.path(), 0);
        const auto window = std::find_if(windows.begin(), windows.end(),
                                         [&](const auto& w) { return w.url == path(QString::fromUtf8(c.file)); });
        ASSERT_NE(window, windows.end());
        EXPECT_EQ(window->start, c.start) << window->start.toString(Qt::ISODateWithMs).toStdString();
    }
}

// Pipes named like a segment or a sidecar (as `mkfifo` leaves them): a plain open waits for a
// writer for good. The listing leaves them out and every reader refuses them at once.
TEST_F(WindowsTest, PipesNamedLikeSegmentsOrSidecarsAreLeftOutAndRefusedAtOnce) {
    writeSegment(QStringLiteral("microphone_2025-03-14_09-05-07.caf"), 1);
    const test::NamedPipe sidecar(path(QStringLiteral("microphone_2025-03-14_09-05-07.json")));
    const test::NamedPipe segment(path(QStringLiteral("microphone_2025-03-14_09-06-00.caf")));
    const test::NamedPipe pipedSidecar(path(QStringLiteral("microphone_2025-03-14_09-06-00.json")));
    ASSERT_TRUE(sidecar.isMade() && segment.isMade() && pipedSidecar.isMade());
    // Without a birth time a segment's start is read from its sidecar.
    setFileCreationDateReader([](const QString&) { return std::optional<QDateTime>(); });

    std::vector<AudioSegmentWindow> windows;
    std::optional<SegmentFileDates> dates;
    std::optional<QString> refusal;
    // Starts as true so that the check at the end passes only if the read really ran and returned
    // nothing. The results live outside the lambda because they are checked after it has ended.
    bool readSomething = true;
    ASSERT_TRUE(test::endsWithoutWaitingOnPipes(
        [&] {
            windows = listAudioSegmentWindows(dir_.path(), 0);
            dates = segmentFileDates(path(QStringLiteral("microphone_2025-03-14_09-05-07.caf")));
            const auto opened = openAudioFileForReading(segment.path());
            if (!opened) refusal = opened.error();
            readSomething = readAudioWindowNow(segment.path(), 0, 1).has_value();
        },
        {&sidecar, &segment, &pipedSidecar}));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].url, path(QStringLiteral("microphone_2025-03-14_09-05-07.caf")));
    // The sidecar of this segment is a pipe and cannot supply the start. It must be treated like
    // an unreadable one, so the regular segment stays in the listing with the time from its name.
    EXPECT_EQ(windows[0].start, kStart.toUTC()) << "the time in the name";
    ASSERT_TRUE(dates.has_value());
    EXPECT_EQ(dates->created, kStart.toUTC());
    EXPECT_EQ(refusal, QStringLiteral("microphone_2025-03-14_09-06-00.caf is not a regular file"));
    EXPECT_FALSE(readSomething);
}

TEST_F(WindowsTest, ReadsWindowsClampedToTheFile) {
    writeSegment(QStringLiteral("microphone_long.caf"), 300);
    writeSegment(QStringLiteral("microphone_stereo.caf"), 1, 2);
    const QString file = path(QStringLiteral("microphone_long.caf"));
    struct Case {
        const char* name;
        double start;
        double duration;
        std::optional<std::size_t> samples;
    };
    // Start and duration are turned into frames at 16 kHz and rounded to the nearest: 0.00003 s is
    // 0.48 of a frame and becomes 0, and 1.00004 s is 16,000.64 frames and becomes 16,001. The
    // values of 1e300 are far beyond what an integer frame number can hold, so they have to be
    // limited before the conversion.
    const Case cases[] = {
        {"a negative start reads from the first frame", -3, 1, 16000},
        {"a window past the end returns only what is there", 290, 30, 160000},
        {"a start at the end returns nothing", 300, 1, std::nullopt},
        {"a duration of 0 returns nothing", 1, 0, std::nullopt},
        {"less than half a frame returns nothing", 1, 0.00003, std::nullopt},
        {"16,000.48 frames round down", 0, 1.00003, 16000},
        {"16,000.64 frames round up", 0, 1.00004, 16001},
        {"a start past any file returns nothing", 1e300, 1, std::nullopt},
        {"a start that is not a number returns nothing", std::numeric_limits<double>::quiet_NaN(), 1, std::nullopt},
        {"a duration longer than any file returns the rest", 290, 1e300, 160000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = readAudioWindowNow(file, c.start, c.duration);
        // A window without a single frame comes back as no value and not as an empty vector, so a
        // caller has one case to check for.
        ASSERT_EQ(samples.has_value(), c.samples.has_value());
        if (samples) {
            EXPECT_EQ(samples->size(), *c.samples);
        }
    }
    // The sixth sample of the ramp shows that reading began at frame 0. A negative start is moved
    // to 0 and the duration stays whole: -3 s with 1 s gives the first full second, not an empty
    // window.
    EXPECT_FLOAT_EQ(readAudioWindowNow(file, -3, 1)->at(5), 0.005f);
    const auto stereo = readAudioWindowNow(path(QStringLiteral("microphone_stereo.caf")), 0, 1);
    ASSERT_TRUE(stereo);
    // One second of stereo holds 32,000 samples, but a window has one value per frame.
    EXPECT_EQ(stereo->size(), 16000u);
    EXPECT_GE(stereo->at(7), 0.0f);  // the first channel only (the second is negated)
    EXPECT_FALSE(readAudioWindowNow(path(QStringLiteral("missing.caf")), 0, 1));
    // The detached form returns a task, which waitFor() runs to its end here. It has to follow the
    // same rules as the direct call, so half a second gives 8000 samples.
    const auto detached = QCoro::waitFor(readAudioWindowDetached(file, 0, 0.5));
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->size(), 8000u);
}

}  // namespace
}  // namespace quorix
