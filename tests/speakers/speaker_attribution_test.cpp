// The attribution pass end to end: generated two-source meetings written as real segment files
// with sidecars, statements in a real store, the real diarization engine and voice library.
#include "speakers/speaker_attribution_service.h"

#include "capture/audio_file.h"
#include "capture/audio_segment_sidecar_writer.h"
#include "capture/file_dates.h"
#include "core/clock.h"
#include "meetings/voice_snippet_files.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "speakers/diarization_service.h"
#include "speakers/echo_evidence.h"
#include "speakers/speaker_id_service.h"
#include "speakers/voice_vectors.h"
#include "support/core_application.h"
#include "support/event_loop.h"
#include "support/message_capture.h"
#include "held_speech_regions.h"
#include "two_source_meeting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

namespace quorix {
namespace {

using test::MeetingTurn;
using test::EchoRoom;
using test::TwoSourceMeeting;

QDateTime meetingStart() { return QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0), Qt::UTC); }
// Seconds are rounded to whole milliseconds, the finest step QDateTime keeps: 3.2506 s becomes
// 3251 ms after the start.
QDateTime atSecond(double seconds) { return meetingStart().addMSecs(std::llround(seconds * 1000)); }

// The shell's && gives status 0 only when both programs are found, so a machine without one of
// them skips the tests that generate speech instead of failing them.
bool toolsMissing() {
    return std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0;
}

// What a statement looked like, to compare two runs.
struct RowState {
    QString label;
    // The raw bytes of the stored voice. The second-pass check compares them by likeness first,
    // because == on this struct would demand equal bytes.
    std::optional<QByteArray> embedding;
    std::optional<QString> snippet;
    std::optional<QUuid> suggested;
    // Records that a speaker is set, not which one.
    bool hasSpeaker = false;
    bool operator==(const RowState&) const = default;
};

// The embedding is cut to its first 16 hex digits, which is eight bytes, to keep a failure message
// readable.
void PrintTo(const RowState& row, std::ostream* os) {
    *os << row.label.toStdString() << " embedding " << (row.embedding ? row.embedding->toHex().left(16).toStdString() : "none")
        << " snippet " << row.snippet.value_or("none").toStdString() << " suggested "
        << (row.suggested ? row.suggested->toString().toStdString() : "none") << (row.hasSpeaker ? " with speaker" : "");
}

// Sets up a store, a voice library, a diarization service and the attribution service over one
// temporary folder. A test calls prepare() to write audio and statements and to set `meeting`,
// then attribute(), and then looks at the rows it holds. Members are destroyed in reverse order of
// declaration, so the attribution service goes before the diarization, the speakers and the
// container that its callbacks reach.
class AttributionPassTest : public ::testing::Test {
public:
    void SetUp() override {
        test::ensureCoreApplication();
        if (toolsMissing()) GTEST_SKIP() << "espeak-ng and sox are needed to generate the meetings";
        ASSERT_TRUE(folder.isValid());
        // No birth time: segment starts come from the sidecars' first buffers, as on file systems
        // without one.
        setFileCreationDateReader([](const QString&) { return std::optional<QDateTime>(); });
        auto opened = ModelContainer::open({.storePath = QDir(folder.path()).filePath("Quorix.store")});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        context = container->mainContext();
        speakers = std::make_unique<SpeakerIDService>(SpeakerEnvironment{[this] { return container; }});
        diarization = std::make_unique<DiarizationService>();
        // Readiness arrives while the event loop runs, so it is awaited here, before a test can
        // start a pass.
        ASSERT_TRUE(test::waitUntil([&] { return diarization->isReady(); }));
        AttributionEnvironment environment;
        // The callbacks capture the fixture and read its members when they are called, not now. A
        // test may therefore replace a member after SetUp, as the stopped-pass test does with
        // `diarization`.
        environment.mainContext = [this] { return context; };
        environment.audioFolder = [this] { return audioFolder(); };
        environment.snippetsFolder = [this] { return snippetsFolder(); };
        environment.diarization = [this] { return diarization.get(); };
        environment.speakers = [this] { return speakers.get(); };
        service = std::make_unique<SpeakerAttributionService>(environment);
    }

    // The date reader and the shared clock belong to the whole process, so they are put back for
    // the next test. GoogleTest calls this after a skipped SetUp too, so nothing here may rely on
    // the services having been made.
    void TearDown() override {
        setFileCreationDateReader(nullptr);
        Clock::setShared(nullptr);
        test::settle();
    }

    QString audioFolder() const { return QDir(folder.path()).filePath("Audio"); }
    QString snippetsFolder() const { return QDir(folder.path()).filePath("VoiceSnippets"); }

    // Segment files of 25 s with their sidecars, named by their local start time; each sidecar's
    // first buffer arrived at that time, as the recorder writes it.
    void writeSegments(AudioSource source, const std::vector<float>& samples) {
        QDir().mkpath(audioFolder());
        // 400,000 samples, 25 s at 16 kHz. A recording of 60 s gives files of 25, 25 and 10 s that
        // start at 0, 25 and 50 s.
        constexpr std::size_t kSegment = 25 * 16000;
        for (std::size_t begin = 0; begin < samples.size(); begin += kSegment) {
            const QDateTime start = atSecond(static_cast<double>(begin) / 16000.0);
            const QString path = QDir(audioFolder()).filePath(
                rawValue(source) + "_" + start.toLocalTime().toString("yyyy-MM-dd_HH-mm-ss") + ".caf");
            auto writer = SegmentFileWriter::createExclusive(path);
            ASSERT_TRUE(writer.has_value());
            // The last piece is shorter than a full segment unless the recording divides evenly,
            // hence the min.
            const auto piece = std::span<const float>(samples).subspan(begin, std::min(kSegment, samples.size() - begin));
            ASSERT_TRUE((*writer)->write(piece).has_value());
            // The sidecar's arrival time comes from the shared clock, so the clock must stand at
            // this segment's start before the piece is recorded. Otherwise the audio would be
            // placed at the wrong time in the meeting.
            Clock::setShared(std::make_shared<ManualClock>(start));
            AudioSegmentSidecarWriter sidecar(path, source, {16000.0, 1});
            sidecar.record(piece, 0, false);
            sidecar.close();
            // The writer has to be idle before the loop moves the shared clock on to the next
            // segment's start.
            sidecar.waitUntilIdle();
        }
        Clock::setShared(nullptr);
    }

    std::shared_ptr<Meeting> addMeeting() {
        auto meeting = Meeting::create("Conversation", meetingStart(), MeetingType::conversation);
        context->insert(meeting);
        return meeting;
    }

    // Leaves saving to the caller, so a test can add several rows and store them with one save.
    std::shared_ptr<Transcript> addRow(const std::shared_ptr<Meeting>& meeting, AudioSource source, double start,
                                       double end) {
        auto row = Transcript::create("words", atSecond(start), atSecond(end), source);
        context->insert(row);
        row->setMeeting(meeting);
        return row;
    }

    // One statement per turn on its own source; the far side's turns also come back as statements
    // of the microphone (the echo), shifted by the room's delay.
    struct Rows {
        // `echo` holds the microphone copies of the far side's turns, the rows a pass should
        // remove, while `user` holds those it must keep. `remote` is keyed by the turn's voice
        // number, which is never 0.
        std::vector<std::shared_ptr<Transcript>> user, echo;
        std::map<int, std::vector<std::shared_ptr<Transcript>>> remote;
    };
    // `systemOverrun` lets each system statement end that much later than its speech (statement
    // times are never exact), into the next turn.
    Rows addRows(const std::shared_ptr<Meeting>& meeting, const TwoSourceMeeting& generated, const EchoRoom& room,
                 double systemOverrun = 0) {
        Rows rows;
        for (const MeetingTurn& turn : generated.turns) {
            // Voice 0 is the user and gives one microphone row. Another voice gives two rows: with
            // a room delay of 0.1 s, a turn from 10 to 12 s becomes a system row from 10 to 12 s
            // and an echo row from 10.1 to 12.1 s.
            if (turn.voice == 0) {
                rows.user.push_back(addRow(meeting, AudioSource::microphone, turn.start, turn.end));
            } else {
                rows.remote[turn.voice].push_back(
                    addRow(meeting, AudioSource::systemAudio, turn.start, turn.end + systemOverrun));
                rows.echo.push_back(
                    addRow(meeting, AudioSource::microphone, turn.start + room.delaySeconds, turn.end + room.delaySeconds));
            }
        }
        // Saved before a pass runs, so that a later hasChanges() speaks of the pass and not of
        // this setup.
        EXPECT_TRUE(context->save().has_value());
        return rows;
    }

    // Generates both recordings, writes their segment files and adds the matching rows. The new
    // meeting is left in the `meeting` member, which attribute() and rowStates() use, so this has
    // to run before them. The first of `voices` is the user's, the rest belong to the far side.
    Rows prepare(const EchoRoom& room, int turns, const std::vector<test::ConversationVoice>& voices = test::meetingVoices(),
                 double systemOverrun = 0) {
        const TwoSourceMeeting generated = test::makeTwoSourceMeeting(turns, room, 7, voices);
        writeSegments(AudioSource::microphone, generated.microphone);
        writeSegments(AudioSource::systemAudio, generated.system);
        meeting = addMeeting();
        return addRows(meeting, generated, room, systemOverrun);
    }

    // Runs one pass to its end, with the event loop turning inside waitFor. Tests that must step
    // in from outside while the pass is under way keep the task themselves instead.
    void attribute() {
        QCoro::Task<> pass = service->attribute(meeting);
        QCoro::waitFor(pass);
        EXPECT_FALSE(service->isAttributing());
    }

    // Keyed by statement id, so two snapshots can be compared whatever order the meeting returns
    // its transcripts in.
    std::map<QUuid, RowState> rowStates() const {
        std::map<QUuid, RowState> states;
        for (const auto& row : meeting->transcripts()) {
            states[row->id()] = {row->speakerLabel(), row->speakerEmbeddingData(), row->snippetPath(),
                                 row->suggestedSpeakerID(), row->speaker() != nullptr};
        }
        return states;
    }

    // Counts through the pointers the test holds: they keep the objects alive after the pass
    // removes the rows, and isDeleted() tells which are gone.
    static int removed(const std::vector<std::shared_ptr<Transcript>>& rows) {
        return static_cast<int>(std::ranges::count_if(rows, [](const auto& row) { return row->isDeleted(); }));
    }

    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
    std::unique_ptr<SpeakerIDService> speakers;
    std::unique_ptr<DiarizationService> diarization;
    std::unique_ptr<SpeakerAttributionService> service;
    std::shared_ptr<Meeting> meeting;
};

TEST_F(AttributionPassTest, LabelsBothSourcesRemovesTheEchoAndKeepsTaggedStatements) {
    const EchoRoom& room = test::rooms().front();
    Rows rows = prepare(room, 14);
    // A statement the user already tagged by hand.
    auto alice = Speaker::create("Alice", false);
    context->insert(alice);
    const auto tagged = rows.user.back();
    // Speaker and label are both set, as the checks below expect the pass to respect a statement
    // that already has a speaker.
    tagged->setSpeaker(alice);
    tagged->setSpeakerLabel("Alice");
    ASSERT_TRUE(context->save().has_value());

    test::MessageCapture log;
    attribute();

    for (const auto& row : rows.user) {
        EXPECT_FALSE(row->isDeleted());
        // This row carries Alice's name instead of a numbered label and has its own checks further
        // down.
        if (row == tagged) continue;
        EXPECT_EQ(row->speakerLabel(), "Speaker 1");
    }
    // The number in the label has to equal the voice number of the generated turns, so voice 2
    // must come out as "Remote Speaker 2" on each of its rows. Mixing up two remote voices fails
    // here.
    for (const auto& [voice, remote] : rows.remote) {
        for (const auto& row : remote) EXPECT_EQ(row->speakerLabel(), QStringLiteral("Remote Speaker %1").arg(voice));
    }
    // At least nine tenths, in whole numbers: of 10 echo rows 9 must go, and of 9 rows all 9,
    // since 8 * 10 is less than 9 * 9.
    EXPECT_GE(removed(rows.echo) * 10, static_cast<int>(rows.echo.size()) * 9);

    // The tagged statement is untouched.
    EXPECT_EQ(tagged->speakerLabel(), "Alice");
    EXPECT_FALSE(tagged->speakerEmbeddingData().has_value());
    EXPECT_FALSE(tagged->snippetPath().has_value());

    // Every labelled statement has its voice and a snippet in the snippets folder.
    for (const auto& row : meeting->transcripts()) {
        if (row == tagged) continue;
        // A voice is 256 floats of four bytes, 1024 bytes in all. A missing voice counts as size
        // 0, so it fails the check without an exception.
        EXPECT_EQ(row->speakerEmbeddingData().value_or(QByteArray()).size(), 256 * 4);
        EXPECT_FALSE(row->matchScore().has_value());
        // An assertion and not an expectation, because the next statement dereferences the path.
        ASSERT_TRUE(row->snippetPath().has_value()) << row->speakerLabel().toStdString();
        const auto file = VoiceSnippetFiles::resolve(*row->snippetPath(), snippetsFolder());
        ASSERT_TRUE(file.has_value());
        EXPECT_TRUE(QFile::exists(*file));
    }
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(log.contains("Attribution: ")) << log.lines().join('\n').toStdString();

    // A second pass changes nothing: labels, snippets, suggestions and speakers stay. The voice
    // stored on a statement is computed again from the audio that is left (the echo is gone), so it
    // is the same voice, not the same bytes.
    const auto before = rowStates();
    const auto snippetFiles = QDir(snippetsFolder()).entryList(QDir::Files);
    attribute();
    auto after = rowStates();
    ASSERT_EQ(after.size(), before.size());
    for (auto& [id, state] : after) {
        const RowState& earlier = before.at(id);
        // Likeness is measured only where both passes stored a voice. If just one did, the
        // difference stays in the states and the comparison after the loop reports it.
        if (state.embedding && earlier.embedding) {
            EXPECT_GT(voiceprint::cosineSimilarity(voiceprint::readFloats(*state.embedding),
                                                   voiceprint::readFloats(*earlier.embedding)),
                      0.95f)
                << state.label.toStdString();
            // The likeness has been checked, so the bytes are made equal and the comparison below
            // decides on the other four fields.
            state.embedding = earlier.embedding;
        }
    }
    EXPECT_EQ(after, before);
    // The file names are compared too, which catches a second pass that writes extra snippets
    // while the rows keep their old paths.
    EXPECT_EQ(QDir(snippetsFolder()).entryList(QDir::Files), snippetFiles);
}

// The user sounds exactly like one of the far side's voices, and the far side's statements run
// 1.5 s into the next turn: the user's cluster is alike to a system-audio cluster and the user's
// statements overlap system statements, yet the microphone does not follow the system audio, so
// nothing the user said is deleted.
TEST_F(AttributionPassTest, AUserWhoSoundsLikeTheFarSideKeepsTheirWords) {
    const auto& voices = test::meetingVoices();
    // Index 0 is the user, so the user and far-side voice 1 are generated with one and the same
    // voice. With the overrun, a system turn that ends at 10 s gets a row that ends at 11.5 s.
    Rows rows = prepare(test::rooms().front(), 14, {voices[1], voices[1], voices[2]}, 1.5);
    attribute();
    EXPECT_EQ(removed(rows.user), 0);
    for (const auto& row : rows.user) {
        EXPECT_TRUE(row->snippetPath().has_value());
        // The prefix is enough: a user row mistaken for the far side would start with "Remote
        // Speaker" and fail.
        EXPECT_TRUE(row->speakerLabel().startsWith(QStringLiteral("Speaker "))) << row->speakerLabel().toStdString();
    }
}

TEST_F(AttributionPassTest, WithoutAudioStatementsAreDecidedFromTheirOwnVoices) {
    meeting = addMeeting();
    // No segment files are written and the row has no stored voice either, so there is nothing to
    // decide from and the row keeps the label it was created with.
    const auto row = addRow(meeting, AudioSource::microphone, 1, 4);
    ASSERT_TRUE(context->save().has_value());
    test::MessageCapture log;
    attribute();
    EXPECT_TRUE(log.contains("Attribution: no diarizable audio for meeting — labels stay generic"));
    EXPECT_EQ(row->speakerLabel(), "Unknown");
    EXPECT_FALSE(row->snippetPath().has_value());
}

TEST_F(AttributionPassTest, AMeetingDeletedWhileItsAudioIsDiarizedIsLeftAlone) {
    Rows rows = prepare(test::rooms().front(), 6);
    // The signal fires when processing starts, and the meeting is removed right inside it, so the
    // deletion falls in the middle of the pass. The isDeleted() check keeps a later signal from
    // removing it again.
    QObject::connect(diarization.get(), &DiarizationService::isProcessingChanged, [&] {
        if (diarization->isProcessing() && !meeting->isDeleted()) {
            context->remove(meeting);
            EXPECT_TRUE(context->save().has_value());
        }
    });
    test::MessageCapture log;
    attribute();
    EXPECT_TRUE(log.contains("Attribution: meeting deleted mid-pass — abandoning"));
    // The user's rows are read through the held pointers, as the meeting they belonged to has been
    // removed by now.
    for (const auto& row : rows.user) {
        EXPECT_EQ(row->speakerLabel(), "Unknown");
        EXPECT_FALSE(row->snippetPath().has_value());
    }
    EXPECT_TRUE(QDir(snippetsFolder()).entryList(QDir::Files).isEmpty());
}

// How a running pass is stopped, and what it logs.
struct PassStop {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores and needs each name to be different.
    const char* name;
    // Called while the first detection is held. It gets the service, the context and the meeting,
    // and each case uses just the ones it needs.
    std::function<void(SpeakerAttributionService&, ModelContext&, const std::shared_ptr<Meeting>&)> stop;
    const char* stopLine;  // logged once the pass has heard of it
    const char* endLine;   // logged as the pass ends
    // False when the stop deletes the meeting. Its rows can then not be compared with their
    // earlier state, and there is no meeting left for a later pass.
    bool meetingRemains;
};

void PrintTo(const PassStop& stop, std::ostream* os) { *os << stop.name; }

class StoppedPassTest : public AttributionPassTest, public ::testing::WithParamInterface<PassStop> {};

// A pass stopped while the microphone's audio is diarized ends there: the system audio is never
// diarized, and nothing is labelled, written or left pending. After the quit, later calls run no
// pass at all.
TEST_P(StoppedPassTest, EndsItsDiarizationAndWritesNothing) {
    const PassStop& how = GetParam();
    const auto regions = std::make_shared<test::HeldSpeechRegions>();
    // Opens the detector on every way out of the test. A failed ASSERT returns early, and without
    // this the detection would stay blocked while the fixture destroys the diarization service.
    struct Release {
        std::shared_ptr<test::HeldSpeechRegions> regions;
        ~Release() { regions->release(); }
    } release{regions};
    diarization = std::make_unique<DiarizationService>(test::diarizerFactoryWith(regions));
    // The wait in SetUp was for the service just replaced, so the new one needs its own.
    ASSERT_TRUE(test::waitUntil([&] { return diarization->isReady(); }));
    Rows rows = prepare(test::rooms().front(), 6);
    const auto before = rowStates();

    test::MessageCapture log;
    QCoro::Task<> pass = service->attribute(meeting);
    // At a count of 1 the microphone's detection has begun and cannot end before release(), so the
    // stop lands inside the diarization however fast or slow the machine is.
    ASSERT_TRUE(test::waitUntil([&] { return regions->started() == 1; }));
    how.stop(*service, *context, meeting);
    // The pass must hear of the stop while the detection is still held. Releasing earlier could
    // let the diarization finish first, and the test would then no longer cover a stop in
    // mid-diarization.
    ASSERT_TRUE(test::waitUntil([&] { return log.contains(how.stopLine); })) << log.lines().join('\n').toStdString();
    regions->release();
    ASSERT_TRUE(test::waitUntil([&] { return pass.isReady(); }));

    EXPECT_EQ(regions->started(), 1) << "the system audio is not diarized after the stop";
    EXPECT_TRUE(log.contains("Offline diarization stopped before its end: no segments"));
    EXPECT_TRUE(log.contains(how.endLine)) << log.lines().join('\n').toStdString();
    EXPECT_FALSE(service->isAttributing());
    EXPECT_FALSE(diarization->isProcessing());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(QDir(snippetsFolder()).entryList(QDir::Files).isEmpty());
    if (!how.meetingRemains) return;
    EXPECT_EQ(rowStates(), before);
    EXPECT_EQ(removed(rows.echo), 0);

    // Later passes do not start.
    QCoro::Task<> later = service->attribute(meeting);
    ASSERT_TRUE(test::waitUntil([&] { return later.isReady(); }));
    // The detector lets everything through by now, so a pass that did start a diarization would
    // raise the count instead of hanging.
    EXPECT_EQ(regions->started(), 1);
    EXPECT_EQ(rowStates(), before);
}

// One case stops the pass through the store, the other through the service itself. Their closing
// log lines differ, which shows that the pass ended for the expected reason.
INSTANTIATE_TEST_SUITE_P(
    AttributionPass, StoppedPassTest,
    ::testing::Values(
        PassStop{"MeetingDeleted",
                 [](SpeakerAttributionService&, ModelContext& context, const std::shared_ptr<Meeting>& meeting) {
                     context.remove(meeting);
                     EXPECT_TRUE(context.save().has_value());
                 },
                 "Attribution: meeting deleted — stopping the pass", "Attribution: meeting deleted mid-pass — abandoning",
                 false},
        PassStop{"ApplicationQuits",
                 [](SpeakerAttributionService& service, ModelContext&, const std::shared_ptr<Meeting>&) { service.shutDown(); },
                 "Attribution: stopping the pass for quit", "Attribution: pass cancelled — nothing written", true}),
    [](const ::testing::TestParamInfo<PassStop>& info) { return std::string(info.param.name); });

TEST_F(AttributionPassTest, PassesNeverOverlap) {
    meeting = addMeeting();
    addRow(meeting, AudioSource::microphone, 1, 4);
    auto second = addMeeting();
    auto row = Transcript::create("words", atSecond(1), atSecond(4), AudioSource::microphone);
    context->insert(row);
    row->setMeeting(second);
    ASSERT_TRUE(context->save().has_value());
    QList<bool> states;
    QObject::connect(service.get(), &SpeakerAttributionService::isAttributingChanged,
                     [&] { states.append(service->isAttributing()); });
    test::MessageCapture log;
    QCoro::Task<> first = service->attribute(meeting);
    // Requested right after the first, before the test waits for either task, so the service
    // itself has to keep the two apart.
    QCoro::Task<> next = service->attribute(second);
    ASSERT_TRUE(test::waitUntil([&] { return first.isReady() && next.isReady(); }));
    // One full on and off for each pass. A second pass that began before the first had ended would
    // break this sequence.
    EXPECT_EQ(states, (QList<bool>{true, false, true, false}));
    // Two such lines show that the second request ran as a pass of its own and was not dropped.
    EXPECT_EQ(std::ranges::count_if(log.lines(), [](const QString& line) {
                  return line.contains("Attribution: no diarizable audio for meeting");
              }),
              2);
}

TEST_F(AttributionPassTest, TheAudioCapStopsGatheringForTheSource) {
    Rows rows = prepare(test::rooms().front(), 10);
    AttributionEnvironment capped;
    capped.mainContext = [this] { return context; };
    capped.audioFolder = [this] { return audioFolder(); };
    capped.snippetsFolder = [this] { return snippetsFolder(); };
    capped.diarization = [this] { return diarization.get(); };
    capped.speakers = [this] { return speakers.get(); };
    // Less than one 25 s segment, so a recording longer than 20 s reaches the cap within its first
    // file.
    capped.audioCapSeconds = 20;
    // Hands the already built service the capped environment. This has to come before attribute(),
    // which would otherwise run with the one from SetUp.
    service->configure(capped);
    test::MessageCapture log;
    attribute();
    EXPECT_TRUE(log.contains("Attribution: audio cap reached for microphone — attributing the first"));
    EXPECT_TRUE(log.contains("Attribution: audio cap reached for systemAudio — attributing the first"));
    // Statements after the gathered audio keep their label.
    EXPECT_EQ(rows.user.back()->speakerLabel(), "Unknown");
}

// The rule that guards the user's words: a microphone stretch counts as echo only when its
// envelope follows the system audio within 300 ms.
TEST(EchoEvidence, OnlyTheSystemAudioHeardThroughTheRoomCounts) {
    if (toolsMissing()) GTEST_SKIP() << "espeak-ng and sox are needed";
    const auto& voices = test::meetingVoices();
    const auto& sentences = test::conversationSentences();
    std::vector<float> remote = test::synthesizeSpeech(voices[1], sentences[0]);
    remote.insert(remote.begin(), 4800, 0.0f);  // the 300 ms the system read starts early
    const std::vector<float> sameVoiceOtherWords = test::synthesizeSpeech(voices[1], sentences[2]);
    const std::vector<float> user = test::synthesizeSpeech(voices[0], sentences[0]);
    // Cuts off the first 4800 samples, so the microphone stretch begins where the speech does
    // while `remote` keeps its silent lead. Microphone sample 0 then lines up with system sample
    // 4800.
    const auto microphone = [&](const std::vector<float>& heard) {
        return std::vector<float>(heard.begin() + 4800, heard.end());
    };
    struct Case {
        const char* name;
        std::vector<float> microphone;
        bool echo;
    };
    std::vector<Case> cases;
    for (const EchoRoom& room : test::rooms()) {
        cases.push_back({room.name.c_str(), microphone(test::throughRoom(remote, room, 3)), true});
    }
    // This case shares only the voice with the system audio and the next one only the words.
    // Neither likeness alone may count as echo, or the user's statements could be deleted.
    cases.push_back({"the same voice saying other words", sameVoiceOtherWords, false});
    cases.push_back({"the user saying the same words", user, false});
    // A copy of the first room in which only the delay changes. At 0.8 s, or 12,800 samples, it
    // lies well beyond the 300 ms the rule allows.
    EchoRoom late = test::rooms().front();
    late.delaySeconds = 0.8;
    cases.push_back({"a delay no room gives", microphone(test::throughRoom(remote, late, 3)), false});
    for (Case& c : cases) {
        // Cuts each stretch, or pads it with silence, to the system read's length without its
        // lead, so that sentences of different lengths are judged over the same span.
        c.microphone.resize(remote.size() - 4800, 0.0f);
        EXPECT_EQ(echo::isEcho(c.microphone, remote), c.echo)
            << c.name << ": correlation " << echo::envelopeCorrelation(c.microphone, remote);
    }
}

// Rooms of increasing harshness: how many echo statements the pass removes, and how many of the
// user's statements it removes wrongly (never any).
TEST(BleedTable, EchoRemovedAndUserStatementsKeptPerRoom) {
    if (toolsMissing()) GTEST_SKIP() << "espeak-ng and sox are needed";
    std::printf("%-8s %-14s %-22s\n", "room", "echo removed", "user wrongly removed");
    for (const EchoRoom& room : test::rooms()) {
        // Deriving from the fixture gives each room its own folder, store and services inside a
        // single test. The empty TestBody is needed because the base class leaves it pure virtual.
        struct Run : AttributionPassTest {
            void TestBody() override {}
        } run;
        // GoogleTest does not drive this object, so SetUp and TearDown are called by hand around
        // each room's run.
        run.SetUp();
        AttributionPassTest::Rows rows = run.prepare(room, 14);
        run.attribute();
        const int echoRemoved = AttributionPassTest::removed(rows.echo);
        const int userRemoved = AttributionPassTest::removed(rows.user);
        std::printf("%-8s %2d of %-8zu %2d of %zu\n", room.name.c_str(), echoRemoved, rows.echo.size(), userRemoved,
                    rows.user.size());
        EXPECT_EQ(userRemoved, 0) << room.name;
        // Comparing addresses picks out the first room. Only there is a removal rate of nine
        // tenths required; for the others the rate is just printed, while the user's rows must
        // survive in each room.
        if (&room == &test::rooms().front()) {
            EXPECT_GE(echoRemoved * 10, static_cast<int>(rows.echo.size()) * 9);
        }
        run.TearDown();
    }
}

}  // namespace
}  // namespace quorix

// GoogleTest finds PrintTo by argument-dependent lookup, so this one has to sit in the namespace
// of QString, which these macros open when Qt is built with one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
