#include "speakers/voice_print_renewal.h"

#include "core/app_settings.h"
#include "core/settings_keys.h"
#include "engine/diarization/voice_embedder.h"
#include "engine/diarization/voice_embedding.h"
#include "model/voice_embedding.h"
#include "speakers/voice_snippet_writer.h"
#include "speakers/voice_vectors.h"
#include "support/conversation_generator.h"
#include "support/named_pipe.h"

#include "speaker_store_fixture.h"

#include <QScopeGuard>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace quorix {
namespace {

using test::ConversationVoice;

// What a statement's snippet is on disk.
enum class Snippet {
    speech,         // 5 s of a voice, written by the application's snippet writer
    none,           // no snippet path
    missingFile,    // a stored path whose file is gone
    outsideFolder,  // a path that leaves the snippets folder (the file there holds speech)
    silence,        // a readable snippet with no speech in it
};

// The statement and speaker fields the renewal may write, as bytes.
struct StoredPrints {
    std::map<QUuid, std::optional<QByteArray>> statements;
    std::map<QUuid, std::tuple<QList<QByteArray>, std::optional<QByteArray>, qint64>> speakers;
    bool operator==(const StoredPrints&) const = default;
};

// An old-space embedding: an arbitrary unit vector, as an earlier build's engine left it.
QByteArray oldSpaceEmbedding(int axis) {
    return test::blob(test::voiceAt(0.6f, axis + 1, axis));
}

class VoicePrintRenewalTest : public test::SpeakerStoreTest {
protected:
    void SetUp() override {
        test::SpeakerStoreTest::SetUp();
        AppSettings::useStoreFile(QDir(folder.path()).filePath("settings.ini"));
        snippets = QDir(folder.path()).filePath("VoiceSnippets");
    }

    void TearDown() override {
        test::SpeakerStoreTest::TearDown();
        AppSettings::useStoreFile(QString());
    }

    // A speaker of the library whose samples and mean lie in the old space.
    std::shared_ptr<Speaker> addOldSpeaker(const QString& name, int firstAxis) {
        auto speaker = Speaker::create(name, false);
        const QList<QByteArray> samples{oldSpaceEmbedding(firstAxis), oldSpaceEmbedding(firstAxis + 2)};
        speaker->setEmbeddings(samples);
        speaker->setSampleCount(samples.size());
        speaker->setAverageEmbedding(oldSpaceEmbedding(firstAxis + 4));
        context->insert(speaker);
        return speaker;
    }

    // The stored snippet path and the audio its file holds (none for the snippets without one).
    std::pair<std::optional<QString>, std::vector<float>> snippetFor(Snippet kind, const std::vector<float>& speech) {
        switch (kind) {
        case Snippet::speech: {
            const auto path = VoiceSnippetWriter::writeSnippet(speech, AudioSource::microphone, snippets);
            EXPECT_TRUE(path.has_value());
            return {path, speech};
        }
        case Snippet::none:
            return {std::nullopt, {}};
        case Snippet::missingFile:
            return {QStringLiteral("Quorix/VoiceSnippets/") + VoiceSnippetWriter::newSnippetFileName(AudioSource::microphone), {}};
        case Snippet::outsideFolder: {
            const auto written = VoiceSnippetWriter::writeSnippet(speech, AudioSource::microphone, folder.path());
            EXPECT_TRUE(written.has_value());
            const QString name = written.value_or(QString()).section('/', -1);
            return {QStringLiteral("Quorix/VoiceSnippets/../") + name, {}};
        }
        case Snippet::silence: {
            const std::vector<float> quiet(2 * test::kConversationSampleRate, 0.0f);
            const auto path = VoiceSnippetWriter::writeSnippet(quiet, AudioSource::microphone, snippets);
            EXPECT_TRUE(path.has_value());
            return {path, {}};
        }
        }
        return {std::nullopt, {}};
    }

    // One launch of the application's renewal on the test's store and settings: whether a run
    // completed, or nothing when none was started.
    std::optional<bool> launch() {
        VoicePrintRenewal renewal(VoicePrintRenewalEnvironment{
            [this] { return container; }, [this] { return snippets; }, [this] { return &library(); }});
        std::optional<bool> completed;
        QObject::connect(&renewal, &VoicePrintRenewal::finished, &saveCounter, [&](bool done) { completed = done; });
        renewal.startIfDue();
        if (!renewal.isRunning()) return std::nullopt;
        EXPECT_TRUE(test::waitUntil([&] { return completed.has_value(); }, 120'000));
        return completed;
    }

    StoredPrints storedPrints() {
        StoredPrints prints;
        for (const auto& statement : saved<Transcript>()) prints.statements[statement->id()] = statement->speakerEmbeddingData();
        for (const auto& speaker : saved<Speaker>()) {
            prints.speakers[speaker->id()] = {speaker->embeddings(), speaker->averageEmbedding(), speaker->sampleCount()};
        }
        return prints;
    }

    QString snippets;
    const VoiceEmbedder embedder;
};

struct StatementCase {
    const char* name;
    Snippet snippet;
    int voice;             // of test::conversationVoices()
    int firstSentence;
    const char* speaker;   // empty: none
    int minute;            // start within the hour
    bool hadEmbedding;
    bool embeddedAgain;    // else it ends without an embedding
};

// Statements in a store whose prints an earlier build made: each ends with exactly the embedding of
// its own snippet, or without one; each speaker's samples are made again from its statements'
// new embeddings in the order they were spoken; a speaker left with nothing to learn from keeps its
// name and statements without prints.
TEST_F(VoicePrintRenewalTest, PrintsOfAnEarlierSpaceAreMadeAgainFromTheSnippets) {
    const StatementCase cases[] = {
        // Inserted out of order: the later statement's sample must still come last.
        {"Ada, later", Snippet::speech, 0, 4, "Ada", 30, true, true},
        {"Ada, earlier", Snippet::speech, 0, 0, "Ada", 1, true, true},
        {"Ada, silent snippet", Snippet::silence, 0, 0, "Ada", 40, true, false},
        {"Bea", Snippet::speech, 1, 0, "Bea", 5, true, true},
        {"Bea, snippet outside the folder", Snippet::outsideFolder, 1, 8, "Bea", 45, true, false},
        {"Cy, no snippet", Snippet::none, 0, 0, "Cy", 10, true, false},
        {"unattributed, snippet file gone", Snippet::missingFile, 0, 0, "", 20, true, false},
        {"unattributed, snippet but never an embedding", Snippet::speech, 1, 4, "", 25, false, false},
    };
    std::map<QString, std::shared_ptr<Speaker>> speakers;
    int axis = 10;
    for (const char* name : {"Ada", "Bea", "Cy", "Dee"}) {
        speakers[name] = addOldSpeaker(name, axis);
        axis += 10;
    }
    auto meeting = addMeeting();
    std::vector<std::shared_ptr<Transcript>> statements;
    std::vector<std::optional<std::vector<float>>> expected;
    for (const StatementCase& c : cases) {
        const auto speech = test::speechOf(test::conversationVoices()[static_cast<std::size_t>(c.voice)],
                                     static_cast<std::size_t>(c.firstSentence), 5.0);
        const auto [path, audio] = snippetFor(c.snippet, speech);
        auto statement = addStatement(meeting, QString::fromLatin1(c.name),
                                      c.hadEmbedding ? std::optional(oldSpaceEmbedding(static_cast<int>(statements.size()) * 2 + 100))
                                                     : std::nullopt);
        statement->setStartTime(test::baseTime().addSecs(60 * c.minute));
        statement->setSnippetPath(path);
        if (*c.speaker) statement->setSpeaker(speakers.at(c.speaker));
        statements.push_back(statement);
        expected.push_back(c.embeddedAgain ? embedder.embed(audio) : std::nullopt);
        ASSERT_EQ(expected.back().has_value(), c.embeddedAgain) << c.name;
    }
    save();
    library().loadSpeakerCache();
    ASSERT_TRUE(VoicePrintRenewal::isDue());

    ASSERT_EQ(launch(), std::optional(true));

    EXPECT_EQ(AppSettings::value(SettingsKeys::voicePrintSpaceVersion), std::optional(kVoiceSpaceVersion));
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const auto stored = savedCopy<Transcript>(statements[i]->id());
        const std::optional<QByteArray> want =
            expected[i] ? std::optional(encodeEmbedding(*expected[i])) : std::nullopt;
        EXPECT_EQ(stored->speakerEmbeddingData(), want) << cases[i].name;
        EXPECT_EQ(stored->snippetPath(), statements[i]->snippetPath()) << cases[i].name;
    }

    // Ada learns from her two snippets in the order spoken; Bea from her one; Cy and Dee from none.
    auto samplesOf = [&](std::initializer_list<std::size_t> statementIndexes) {
        QList<QByteArray> samples;
        QByteArray mean;
        for (const std::size_t i : statementIndexes) {
            const auto added = voiceprint::withAddedSample(samples, *expected[i]);
            EXPECT_TRUE(added.has_value()) << cases[i].name;
            if (!added) continue;
            samples = added->embeddings;
            mean = added->averageEmbedding;
        }
        return std::pair{samples, mean};
    };
    const std::map<QString, std::pair<QList<QByteArray>, QByteArray>> wanted{
        {"Ada", samplesOf({1, 0})}, {"Bea", samplesOf({3})}, {"Cy", {}}, {"Dee", {}}};
    for (const auto& [name, prints] : wanted) {
        const auto stored = savedCopy<Speaker>(speakers.at(name)->id());
        ASSERT_TRUE(stored) << name.toStdString();
        EXPECT_EQ(stored->name(), name);
        EXPECT_EQ(stored->embeddings(), prints.first) << name.toStdString();
        EXPECT_EQ(stored->sampleCount(), prints.first.size()) << name.toStdString();
        EXPECT_EQ(stored->averageEmbedding(),
                  prints.first.isEmpty() ? std::nullopt : std::optional(prints.second)) << name.toStdString();
        // The voice library decides with the new prints from now on.
        const auto cached = library().speakerCache().at(stored->id());
        EXPECT_EQ(cached->embeddings(), prints.first) << name.toStdString();
    }
    EXPECT_EQ(savedCopy<Transcript>(statements[5]->id())->speaker()->name(), "Cy");
    EXPECT_TRUE(logged("Voice prints made again in"));
    EXPECT_TRUE(logged("7 statements (3 embedded again, 4 cleared), 4 speakers (2 rebuilt, 2 cleared)"))
        << speakerLog().join('\n').toStdString();

    // The next launch finds the prints current and writes nothing.
    const StoredPrints renewed = storedPrints();
    EXPECT_EQ(launch(), std::nullopt);
    EXPECT_EQ(storedPrints(), renewed);

    // A run that starts again over prints it already made (after a quit or a crash before the
    // setting was written) gives the same bytes.
    AppSettings::remove(SettingsKeys::voicePrintSpaceVersion);
    ASSERT_EQ(launch(), std::optional(true));
    EXPECT_EQ(storedPrints(), renewed);
}

// A run stopped at quit leaves the setting as it was and the voice library matching no voice (an
// old print that happens to lie near a new embedding would match it wrongly); the next launch runs
// the renewal to its end and matching comes back with the new prints.
TEST_F(VoicePrintRenewalTest, AStoppedRunGoesOnAtTheNextLaunch) {
    auto ada = addOldSpeaker("Ada", 10);
    const auto speech = test::speechOf(test::conversationVoices()[0], 0, 5.0);
    const auto embedding = embedder.embed(speech);
    ASSERT_TRUE(embedding.has_value());
    // Zed's old prints lie close to Ada's new embedding by chance.
    auto zed = Speaker::create("Zed", false);
    QList<QByteArray> nearby;
    for (const int axis : {3, 7}) {
        std::vector<float> values = *embedding;
        values[static_cast<std::size_t>(axis)] += 0.2f;
        nearby.append(encodeEmbedding(*voiceprint::l2Normalized(values)));
    }
    zed->setEmbeddings(nearby);
    zed->setSampleCount(nearby.size());
    context->insert(zed);
    auto statement = addStatement(addMeeting(), "Speaker 1", oldSpaceEmbedding(100));
    statement->setSnippetPath(VoiceSnippetWriter::writeSnippet(speech, AudioSource::microphone, snippets));
    statement->setSpeaker(ada);
    save();
    auto decision = [&] { return library().decide(*embedding, QStringLiteral("microphone"), 10.0); };
    ASSERT_EQ(decision().matched, zed) << "the fixture's old prints would match wrongly";

    {
        VoicePrintRenewal renewal(VoicePrintRenewalEnvironment{
            [this] { return container; }, [this] { return snippets; }, [this] { return &library(); }});
        std::optional<bool> completed;
        QObject::connect(&renewal, &VoicePrintRenewal::finished, &saveCounter, [&](bool done) { completed = done; });
        renewal.startIfDue();
        ASSERT_TRUE(renewal.isRunning());
        renewal.shutDown();
        ASSERT_TRUE(test::waitUntil([&] { return completed.has_value(); }, 60'000));
        EXPECT_EQ(completed, std::optional(false));
        renewal.startIfDue();
        EXPECT_FALSE(renewal.isRunning()) << "a shut-down renewal starts no run";
    }
    EXPECT_EQ(AppSettings::value(SettingsKeys::voicePrintSpaceVersion), std::nullopt);
    EXPECT_EQ(savedCopy<Speaker>(ada->id())->embeddings(), ada->embeddings());
    EXPECT_EQ(decision().matched, nullptr);
    EXPECT_TRUE(decision().questionCandidates.empty());

    ASSERT_EQ(launch(), std::optional(true));
    EXPECT_EQ(savedCopy<Transcript>(statement->id())->speakerEmbeddingData(), std::optional(encodeEmbedding(*embedding)));
    EXPECT_EQ(savedCopy<Speaker>(ada->id())->sampleCount(), 1);
    EXPECT_EQ(savedCopy<Speaker>(zed->id())->sampleCount(), 0);
    EXPECT_EQ(AppSettings::value(SettingsKeys::voicePrintSpaceVersion), std::optional(kVoiceSpaceVersion));
    // One sample is too few to match on its own; Ada is the one suggested.
    EXPECT_EQ(decision().matched, nullptr);
    EXPECT_EQ(decision().suggested, library().speakerCache().at(ada->id()));
}

// A statement a live pass rewrites while the renewal computes (its new-space embedding from the
// attribution) keeps what the live pass wrote; the block's other statements are still renewed. The
// renewal's first snippet read is held until the test has written.
TEST_F(VoicePrintRenewalTest, AStatementRewrittenMeanwhileKeepsWhatTheLivePassWrote) {
    const auto speech = test::speechOf(test::conversationVoices()[1], 0, 5.0);
    const auto embedding = embedder.embed(speech);
    ASSERT_TRUE(embedding.has_value());
    auto meeting = addMeeting();
    auto rewritten = addStatement(meeting, "Speaker 2", oldSpaceEmbedding(110));
    rewritten->setSnippetPath(VoiceSnippetWriter::writeSnippet(speech, AudioSource::microphone, snippets));
    auto renewed = addStatement(meeting, "Speaker 3", oldSpaceEmbedding(120));
    renewed->setSnippetPath(VoiceSnippetWriter::writeSnippet(speech, AudioSource::microphone, snippets));
    save();

    // Shared with the renewal's thread, which may outlive a failed test.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool reading = false;
        bool released = false;
        void release() {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
    };
    const auto hold = std::make_shared<Hold>();
    const auto releaseOnExit = qScopeGuard([hold] { hold->release(); });
    VoicePrintRenewal renewal(VoicePrintRenewalEnvironment{
        [this] { return container; }, [this] { return snippets; }, [this] { return &library(); },
        [hold](const QString& path) {
            std::unique_lock lock(hold->mutex);
            hold->reading = true;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->released; });
            lock.unlock();
            return readSnippetAudio(path);
        }});
    std::optional<bool> completed;
    QObject::connect(&renewal, &VoicePrintRenewal::finished, &saveCounter, [&](bool done) { completed = done; });
    renewal.startIfDue();
    // The renewal has read its block and waits in reading a snippet.
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(hold->mutex);
        return hold->reading;
    }, 60'000));
    const QByteArray live = oldSpaceEmbedding(130);
    rewritten->setSpeakerEmbeddingData(live);
    const auto written = context->save();
    hold->release();
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(test::waitUntil([&] { return completed.has_value(); }, 60'000));
    EXPECT_EQ(completed, std::optional(true));

    EXPECT_EQ(savedCopy<Transcript>(rewritten->id())->speakerEmbeddingData(), std::optional(live));
    EXPECT_EQ(savedCopy<Transcript>(renewed->id())->speakerEmbeddingData(), std::optional(encodeEmbedding(*embedding)));
}

// A snippet that is a named pipe with no writer (as a plain open would wait for one for good):
// the renewal reads it as no snippet at once and runs to its end, and a renewal shut down at once
// ends too.
TEST_F(VoicePrintRenewalTest, ASnippetThatIsAPipeNeitherHoldsTheRenewalNorItsShutDown) {
    const auto speech = test::speechOf(test::conversationVoices()[1], 0, 5.0);
    const auto embedding = embedder.embed(speech);
    ASSERT_TRUE(embedding.has_value());
    ASSERT_TRUE(QDir().mkpath(snippets));
    const QString pipeName = VoiceSnippetWriter::newSnippetFileName(AudioSource::microphone);
    test::NamedPipe pipe(QDir(snippets).filePath(pipeName));
    ASSERT_TRUE(pipe.isMade());
    auto meeting = addMeeting();
    auto piped = addStatement(meeting, "Speaker 1", oldSpaceEmbedding(100));
    piped->setSnippetPath(QStringLiteral("Quorix/VoiceSnippets/") + pipeName);
    auto renewed = addStatement(meeting, "Speaker 2", oldSpaceEmbedding(110));
    renewed->setSnippetPath(VoiceSnippetWriter::writeSnippet(speech, AudioSource::microphone, snippets));
    save();

    for (const bool shutDownAtOnce : {true, false}) {
        SCOPED_TRACE(shutDownAtOnce ? "shut down at once" : "run to its end");
        VoicePrintRenewal renewal(VoicePrintRenewalEnvironment{
            [this] { return container; }, [this] { return snippets; }, [this] { return &library(); }});
        std::optional<bool> completed;
        QObject::connect(&renewal, &VoicePrintRenewal::finished, &saveCounter, [&](bool done) { completed = done; });
        renewal.startIfDue();
        ASSERT_TRUE(renewal.isRunning());
        if (shutDownAtOnce) renewal.shutDown();
        const bool ended = test::waitUntil([&] { return completed.has_value(); }, 60'000);
        if (!ended) pipe.releaseReaders();  // lets a blocked renewal thread end before the test fails
        ASSERT_TRUE(ended);
        EXPECT_EQ(completed, std::optional(!shutDownAtOnce));
    }
    EXPECT_EQ(savedCopy<Transcript>(piped->id())->speakerEmbeddingData(), std::nullopt) << "no readable snippet";
    EXPECT_EQ(savedCopy<Transcript>(renewed->id())->speakerEmbeddingData(), std::optional(encodeEmbedding(*embedding)));
    EXPECT_EQ(AppSettings::value(SettingsKeys::voicePrintSpaceVersion), std::optional(kVoiceSpaceVersion));
}

// The stored space against this build's: any other value, or none, asks for a renewal; a fresh
// store only records the space.
TEST_F(VoicePrintRenewalTest, ARenewalIsDueExactlyWhenTheStoredSpaceIsAnother) {
    const struct {
        const char* name;
        std::optional<QString> stored;
        bool due;
    } cases[] = {
        {"absent (an earlier build)", std::nullopt, true},
        {"an older space", QString::number(kVoiceSpaceVersion - 1), true},
        {"a newer space", QString::number(kVoiceSpaceVersion + 1), true},
        {"unreadable", QStringLiteral("two"), true},
        {"this build's space", QString::number(kVoiceSpaceVersion), false},
    };
    for (const auto& c : cases) {
        {
            const auto settings = AppSettings::openStore();
            if (c.stored) settings->setValue(SettingsKeys::voicePrintSpaceVersion.name, *c.stored);
            else settings->remove(SettingsKeys::voicePrintSpaceVersion.name);
        }
        EXPECT_EQ(VoicePrintRenewal::isDue(), c.due) << c.name;
    }

    AppSettings::remove(SettingsKeys::voicePrintSpaceVersion);
    EXPECT_EQ(launch(), std::optional(true)) << "an empty store";
    EXPECT_EQ(AppSettings::value(SettingsKeys::voicePrintSpaceVersion), std::optional(kVoiceSpaceVersion));
    EXPECT_TRUE(saved<Transcript>().empty());
}

}  // namespace
}  // namespace quorix
