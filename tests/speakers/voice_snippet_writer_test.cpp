/*
 * Runs the snippet writer against real files in a temporary folder: it writes generated samples,
 * reads them back through libsndfile to compare format and content, and tries deletions that must
 * be refused. The writer returns a stored path starting with Quorix/VoiceSnippets/ rather than an
 * absolute one. The fixture's folder has the same layout, so joining a stored path to the
 * temporary root finds the file. GoogleTest builds a new fixture for each test, so a file count
 * sees just what that test wrote.
 */
#include "speakers/voice_snippet_writer.h"

#include "support/message_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <vector>

namespace quorix {
namespace {

using VoiceSnippetWriter::DeletionErrorKind;

// The zero defaults are what a file that could not be opened reads as, so the format check then
// fails.
struct ReadBack {
    int format = 0;
    int rate = 0;
    int channels = 0;
    sf_count_t frames = 0;
    std::vector<float> samples;
};

ReadBack readBack(const QString& path) {
    ReadBack result;
    // libsndfile wants the format field zeroed before a file is opened for reading; it fills the
    // struct from the header.
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return result;
    result = {info.format, info.samplerate, info.channels, info.frames, {}};
    result.samples.resize(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, result.samples.data(), info.frames);
    sf_close(file);
    return result;
}

// A sawtooth from 0 to 0.999 that repeats every 1000 samples: sample 1500 is 0.5. Neighbouring
// samples differ, so a dropped or shifted sample shows in the comparison.
std::vector<float> ramp(int count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(i % 1000) / 1000.0f;
    return samples;
}

class VoiceSnippetWriterTest : public ::testing::Test {
protected:
    // Not created here: the first write has to make the folder itself.
    QString snippets() const { return QDir(folder.path()).filePath("Quorix/VoiceSnippets"); }
    QString fileFor(const QString& stored) const { return QDir(folder.path()).filePath(stored); }
    QTemporaryDir folder;
};

TEST_F(VoiceSnippetWriterTest, WritesOneToTenSecondsOfFloatCaf) {
    struct Case {
        const char* name;
        int samples;
        std::optional<sf_count_t> frames;  // nothing: no snippet
    };
    // At 16,000 samples a second, 15,999 is one sample short of the minimum, and 200,000 is 12.5
    // s, of which 160,000 samples (10 s) remain.
    const Case cases[] = {
        {"just under a second writes nothing", 15'999, std::nullopt},
        {"one second", 16'000, 16'000},
        {"longer than ten seconds keeps the first ten", 200'000, 160'000},
    };
    for (const Case& c : cases) {
        const std::vector<float> samples = ramp(c.samples);
        const auto stored = VoiceSnippetWriter::writeSnippet(samples, AudioSource::microphone, snippets());
        ASSERT_EQ(stored.has_value(), c.frames.has_value()) << c.name;
        if (!stored) continue;
        const ReadBack back = readBack(fileFor(*stored));
        EXPECT_EQ(back.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT) << c.name;
        EXPECT_EQ(back.rate, 16000) << c.name;
        EXPECT_EQ(back.channels, 1) << c.name;
        EXPECT_EQ(back.frames, *c.frames) << c.name;
        // Exact equality is fair because the file holds 32-bit floats, so nothing is rounded on
        // the way.
        EXPECT_EQ(back.samples, std::vector<float>(samples.begin(), samples.begin() + *c.frames)) << c.name;
    }
    // Three cases, two files: the short one must not leave even an empty file behind.
    EXPECT_EQ(QDir(snippets()).entryList(QDir::Files).size(), 2);
}

TEST_F(VoiceSnippetWriterTest, NamesCarryTheSourceAndAnUpperCaseUuid) {
    const QRegularExpression name(
        QStringLiteral("^Quorix/VoiceSnippets/(microphone|systemAudio)_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                       "[0-9A-F]{12}_snippet\\.caf$"));
    const auto system = VoiceSnippetWriter::writeSnippet(ramp(16'000), AudioSource::systemAudio, snippets());
    const auto microphone = VoiceSnippetWriter::writeSnippet(ramp(16'000), AudioSource::microphone, snippets());
    ASSERT_TRUE(system && microphone);
    EXPECT_TRUE(name.match(*system).hasMatch()) << system->toStdString();
    EXPECT_TRUE(system->startsWith("Quorix/VoiceSnippets/systemAudio_"));
    EXPECT_TRUE(name.match(*microphone).hasMatch()) << microphone->toStdString();
    EXPECT_NE(*system, *microphone);
}

TEST_F(VoiceSnippetWriterTest, WithoutAFolderNothingIsWritten) {
    EXPECT_FALSE(VoiceSnippetWriter::writeSnippet(ramp(16'000), AudioSource::microphone, QString()));
}

TEST_F(VoiceSnippetWriterTest, AnUnwritableFolderIsLoggedAndGivesNothing) {
    test::MessageCapture log;
    // A plain file stands where the folder should be, so nothing can be created beneath it,
    // whatever rights the user running the test has.
    QFile blocker(QDir(folder.path()).filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(VoiceSnippetWriter::writeSnippet(ramp(16'000), AudioSource::microphone, blocker.fileName()));
    EXPECT_TRUE(log.contains("Failed to save voice snippet: "));
}

TEST_F(VoiceSnippetWriterTest, DeleteAcceptsOnlySnippetPathsInsideTheFolder) {
    const auto stored = VoiceSnippetWriter::writeSnippet(ramp(16'000), AudioSource::microphone, snippets());
    ASSERT_TRUE(stored);
    // A file beside the snippets folder that a refused path could reach.
    QFile outside(QDir(folder.path()).filePath("Quorix/keep.caf"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    const QString name = QFileInfo(*stored).fileName();
    struct Case {
        const char* name;
        QString path;
    };
    // Most of these carry the name of a snippet that exists, so the refusal must come from the
    // form of the path and not from a missing file.
    const Case refused[] = {
        {"another prefix", "Quorix/Other/" + name},
        {"a subfolder", "Quorix/VoiceSnippets/sub/" + name},
        {"a trailing slash", *stored + "/"},
        {"a leading slash", "/" + *stored},
        {"dot", "Quorix/VoiceSnippets/."},
        {"dot dot", "Quorix/VoiceSnippets/.."},
        {"climbing out", "Quorix/VoiceSnippets/../keep.caf"},
        {"empty name", "Quorix/VoiceSnippets/"},
    };
    for (const Case& c : refused) {
        const auto deleted = VoiceSnippetWriter::deleteSnippet(c.path, snippets());
        ASSERT_FALSE(deleted.has_value()) << c.name;
        EXPECT_EQ(deleted.error().kind, DeletionErrorKind::invalidPath) << c.name;
    }
    // A refusal must also leave the disk alone: both files that the refused paths point at or near
    // are still there.
    EXPECT_TRUE(QFile::exists(fileFor(*stored)));
    EXPECT_TRUE(outside.exists());

    // The path is valid this time, so the error has to name the missing folder instead of the
    // path.
    const auto missingFolder = VoiceSnippetWriter::deleteSnippet(*stored, QString());
    ASSERT_FALSE(missingFolder.has_value());
    EXPECT_EQ(missingFolder.error().kind, DeletionErrorKind::missingApplicationSupport);

    // The same stored path, unaltered, is accepted.
    EXPECT_TRUE(VoiceSnippetWriter::deleteSnippet(*stored, snippets()).has_value());
    EXPECT_FALSE(QFile::exists(fileFor(*stored)));
    // Already gone: no error.
    EXPECT_TRUE(VoiceSnippetWriter::deleteSnippet(*stored, snippets()).has_value());
}

}  // namespace
}  // namespace quorix
