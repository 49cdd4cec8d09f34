// The statement player on a real store and real segment files, with a fake audio output.
#include "playback_fixture.h"
#include "support/message_capture.h"

#include "core/app_paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <atomic>

#include <sndfile.h>

#include <qcoro/qcorosignal.h>

namespace quorix {
namespace {

using test::playbackAt;

// Holds a preparation until the test opens it.
class Gate : public QObject {
    Q_OBJECT
public:
    // Resumes the preparations that are already waiting on opened. One that reaches its wait later
    // stays suspended until the next call, so open() has to follow the play() it is meant for.
    void open() { emit opened(); }
signals:
    void opened();
};

class AudioPlaybackServiceTest : public test::PlaybackFixture {};

// The fake output, counting the files opened on the window's (the test's) thread.
class ThreadNotingOutput final : public AudioOutput {
public:
    // Shares the inner output with the fixture, so the test can still ask fakeOutput for paths and
    // players while this wrapper does the counting.
    explicit ThreadNotingOutput(std::shared_ptr<FakeAudioOutput> inner) : inner_(std::move(inner)) {}
    // The application object lives on the thread that runs the test, so its thread stands for the
    // window's. The call is counted first and then passed on, which leaves the fake's results and
    // failures as they are.
    std::expected<std::unique_ptr<AudioPlayer>, QString> open(const QString& path, float volume) override {
        if (QThread::currentThread() == qApp->thread()) ++openedOnWindowThread;
        return inner_->open(path, volume);
    }
    // Atomic because open() may run on a worker thread while the test reads the count.
    std::atomic<int> openedOnWindowThread{0};

private:
    std::shared_ptr<FakeAudioOutput> inner_;
};

TEST_F(AudioPlaybackServiceTest, TheFileIsDecodedOffTheWindowsThreadAndItsEndStillArrives) {
    segment(AudioSource::microphone, 0, 20);
    auto output = std::make_shared<ThreadNotingOutput>(fakeOutput);
    auto& player = makeService(output);
    // Two rounds, 2 to 6 s and 8 to 12 s, both inside the 20 s segment. The second shows that the
    // service can play again after a natural end.
    for (const double start : {2.0, 8.0}) {
        auto spoken = statement(start, start + 4);
        player.play(spoken);
        ASSERT_TRUE(waitForPlaying(*spoken));
        // Read only once the statement plays, because by then the file must have been opened.
        EXPECT_EQ(output->openedOnWindowThread.load(), 0);
        EXPECT_EQ(fakeOutput->playingPlayers().size(), 1u);
        // finish() has to report true, otherwise there was no player to end and the wait for idle
        // would prove nothing.
        ASSERT_TRUE(fakeOutput->finish());
        ASSERT_TRUE(waitForIdle());
        EXPECT_TRUE(clipsLeft().isEmpty());
    }
}

TEST_F(AudioPlaybackServiceTest, PlaysTheStatementsClipUntilItEndsThenDeletesIt) {
    segment(AudioSource::microphone, 0, 20);
    auto& player = makeService();
    auto spoken = statement(2, 6);

    player.play(spoken);
    // Set inside play() itself: no event loop has run between the press and this check.
    EXPECT_EQ(player.preparingTranscriptID(), spoken->id());
    ASSERT_TRUE(waitForPlaying(*spoken));
    // Playing replaces preparing, so the two states do not overlap. The segment covers 2 to 6 s in
    // full, so there is no notice about missing audio either.
    EXPECT_FALSE(player.preparingTranscriptID());
    EXPECT_FALSE(player.playbackMessage());
    ASSERT_EQ(fakeOutput->openedPaths().size(), 1);
    // The path is taken while the clip plays, so that its deletion can be checked after the end.
    const QString clip = fakeOutput->openedPaths().front();
    EXPECT_EQ(QFileInfo(clip).path(), AudioPlaybackClipBuilder::clipDirectory());
    EXPECT_EQ(fakeOutput->lastVolume(), 1.0f);
    EXPECT_TRUE(QFile::exists(clip));

    ASSERT_TRUE(fakeOutput->finish());
    ASSERT_TRUE(waitForIdle());
    EXPECT_FALSE(QFile::exists(clip));
    EXPECT_TRUE(clipsLeft().isEmpty());
}

TEST_F(AudioPlaybackServiceTest, PressesStopCancelOrSwitchStatements) {
    segment(AudioSource::microphone, 0, 20);
    Gate gate;
    bool holding = false;
    auto& player = makeService({}, [&](AudioSource source, QDateTime start, QDateTime end, QString folder,
                                      CancellationToken cancellation)
                                   -> QCoro::Task<std::expected<std::optional<AudioPlaybackService::Clip>,
                                                                AudioPlaybackService::ClipFailure>> {
        // Off for the first two plays of A, which run straight through, and switched on later to
        // keep B in its preparing state.
        if (holding) co_await qCoro(&gate, &Gate::opened);
        auto made = AudioPlaybackService::defaultPrepareOriginal(source, start, end, folder, cancellation);
        co_return co_await std::move(made);
    });
    auto a = statement(1, 4);
    auto b = statement(5, 9);

    // A second press on the playing statement stops it and deletes its clip.
    player.play(a);
    ASSERT_TRUE(waitForPlaying(*a));
    const QString clipA = fakeOutput->openedPaths().back();
    // The same statement again means stop. The effects are checked without running the event loop,
    // so the stop and the deletion must both be finished when play() returns.
    player.play(a);
    EXPECT_FALSE(player.playingTranscriptID());
    EXPECT_FALSE(QFile::exists(clipA));
    EXPECT_TRUE(fakeOutput->playingPlayers().empty());

    // B pressed while A plays: A stops and its clip goes, B prepares.
    player.play(a);
    ASSERT_TRUE(waitForPlaying(*a));
    const QString clipA2 = fakeOutput->openedPaths().back();
    // Has to be set before the press, or B could go on to playing before its preparing state is
    // checked.
    holding = true;
    player.play(b);
    EXPECT_FALSE(player.isPlaying(a->id()));
    EXPECT_FALSE(QFile::exists(clipA2));
    EXPECT_EQ(player.preparingTranscriptID(), b->id());

    // A press while preparing cancels: nothing is shown, and the late clip is dropped and deleted.
    player.play(b);
    EXPECT_FALSE(player.preparingTranscriptID());
    // Opened only after the cancel, so the held preparation resumes when nobody wants its result.
    // Settling then gives the service the chance to receive that result and wrongly play it.
    gate.open();
    test::settle();
    ASSERT_TRUE(test::waitUntil([&] { return clipsLeft().isEmpty(); }));
    EXPECT_FALSE(player.playingTranscriptID());
    EXPECT_FALSE(player.unavailableTranscriptID());
    // Both openings belong to the two plays of A; the cancelled B never reached the output.
    EXPECT_EQ(fakeOutput->openedPaths().size(), 2);
}

TEST_F(AudioPlaybackServiceTest, AStaleResultIsDroppedAndItsClipDeleted) {
    segment(AudioSource::microphone, 0, 20);
    Gate gate;
    // calls tells the first request from the second, and delivered counts the requests that have
    // produced their result.
    int calls = 0;
    int delivered = 0;
    auto& player = makeService({}, [&](AudioSource source, QDateTime start, QDateTime end, QString folder,
                                      CancellationToken)
                                   -> QCoro::Task<std::expected<std::optional<AudioPlaybackService::Clip>,
                                                                AudioPlaybackService::ClipFailure>> {
        // The first request ignores its cancellation and delivers a clip late.
        const bool first = ++calls == 1;
        // Only the request for A waits; the one for B passes straight through and overtakes it.
        if (first) co_await qCoro(&gate, &Gate::opened);
        // An empty token takes the place of the service's own, so switching to B cannot cut this
        // preparation short and A's clip is really made.
        auto made = AudioPlaybackService::defaultPrepareOriginal(source, start, end, folder, {});
        auto clip = co_await std::move(made);
        // Counted after the clip has been prepared, so a count of 2 means that A's late result is
        // on its way back to the service.
        ++delivered;
        co_return clip;
    });
    auto a = statement(1, 4);
    auto b = statement(5, 9);
    player.play(a);
    // Pressed while A is still held at the gate, which turns A's request into the stale one.
    player.play(b);
    ASSERT_TRUE(waitForPlaying(*b));
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return delivered == 2; }));
    // The count rises just before the result is handed over; settling lets the service deal with
    // it before the checks.
    test::settle();
    EXPECT_TRUE(player.isPlaying(b->id()));
    // One opening, for B: the late clip of A never got as far as the output.
    EXPECT_EQ(fakeOutput->openedPaths().size(), 1);
    EXPECT_EQ(clipsLeft().size(), 1) << "only the playing clip is kept";
}

TEST_F(AudioPlaybackServiceTest, DeletingTheStatementWhilePreparingLeavesNothing) {
    segment(AudioSource::microphone, 0, 20);
    Gate gate;
    auto& player = makeService({}, [&](AudioSource source, QDateTime start, QDateTime end, QString folder,
                                      CancellationToken cancellation)
                                   -> QCoro::Task<std::expected<std::optional<AudioPlaybackService::Clip>,
                                                                AudioPlaybackService::ClipFailure>> {
        // Waits without a flag, since this test makes a single request and needs it held until the
        // statement is gone.
        co_await qCoro(&gate, &Gate::opened);
        auto made = AudioPlaybackService::defaultPrepareOriginal(source, start, end, folder, cancellation);
        co_return co_await std::move(made);
    });
    auto spoken = statement(1, 4);
    player.play(spoken);
    // Deleted through another context, as a consolidation run would.
    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    (*other)->remove((*other)->model<Transcript>(spoken->id()));
    // The deletion must be saved before the gate opens, so that the statement has already left the
    // store when the clip is delivered.
    ASSERT_TRUE((*other)->save().has_value());

    gate.open();
    ASSERT_TRUE(waitForIdle());
    test::settle();
    // A vanished statement is not a failure: the service goes idle with no error shown, no file
    // opened and no clip left behind.
    EXPECT_FALSE(player.unavailableTranscriptID());
    EXPECT_TRUE(fakeOutput->openedPaths().isEmpty());
    EXPECT_TRUE(clipsLeft().isEmpty());
}

TEST_F(AudioPlaybackServiceTest, AClipWithAHoleTellsThatOnlyPartIsAvailable) {
    segment(AudioSource::microphone, 0, 4);
    segment(AudioSource::microphone, 6, 4);
    auto& player = makeService();
    // Of 2 to 8 s, the segments hold 2 to 4 and 6 to 8; the two seconds between them are missing.
    // The statement still plays, with a notice.
    auto spoken = statement(2, 8);
    player.play(spoken);
    ASSERT_TRUE(waitForPlaying(*spoken));
    EXPECT_EQ(player.playbackMessage(), QStringLiteral("Only part of this recording is available."));
    player.stop();
    EXPECT_FALSE(player.playbackMessage());
}

TEST_F(AudioPlaybackServiceTest, TheSnippetPlaysWhenNoSegmentCoversTheStatementForAtMostTenSeconds) {
    struct Case {
        const char* name;
        double seconds;  // the statement's duration
        double limit;    // when the timer ends it
    };
    // The limit is the smaller of the duration and 10 s: 4 s stays 4, and 30 s is cut to 10.
    const Case cases[] = {{"a short statement ends with its duration", 4, 4}, {"a long one after 10 s", 30, 10}};
    auto& player = makeService();
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own file, because a snippet carried by two statements is refused as
        // ambiguous.
        const QString stored = snippet(QStringLiteral("snippet-%1.caf").arg(index++));
        // Starts at 100 s, where no segment exists, so the service has to fall back on the
        // snippet.
        auto spoken = statement(100, 100 + c.seconds, AudioSource::microphone, stored);
        player.play(spoken);
        ASSERT_TRUE(waitForPlaying(*spoken)) << c.name;
        // The stored snippet itself is opened, not a copy. That is why there is no temporary clip
        // to report or to clean up, and why stopping must leave the file in place.
        EXPECT_EQ(fakeOutput->openedPaths().back(), QDir(snippetsFolder()).filePath(QFileInfo(stored).fileName()))
            << c.name;
        EXPECT_FALSE(player.temporaryClipURL()) << c.name;
        EXPECT_TRUE(clipsLeft().isEmpty()) << c.name;
        // Brackets the limit from both sides: for 4 s the statement still plays at 3.9 and has
        // ended at 4.1; for 30 s the same holds at 9.9 and 10.1.
        clock->advance(c.limit - 0.1);
        player.tick();
        EXPECT_TRUE(player.isPlaying(spoken->id())) << c.name;
        clock->advance(0.2);
        player.tick();
        EXPECT_FALSE(player.playingTranscriptID()) << c.name;
        EXPECT_TRUE(fakeOutput->playingPlayers().empty()) << c.name;
        EXPECT_TRUE(QFile::exists(fakeOutput->openedPaths().back())) << c.name << ": a snippet is never deleted";
    }
}

TEST_F(AudioPlaybackServiceTest, FailuresShowTheirTextForTwoSeconds) {
    // Covers 200 to 205 s of system audio only. The cases that must get past the search for audio
    // use this source and range; the microphone cases find no segment.
    segment(AudioSource::systemAudio, 200, 5);
    struct Case {
        const char* name;
        // A function and not a ready statement, so that its side effects, such as arming a failure
        // or adding rows to the store, happen just before its own case runs.
        std::function<std::shared_ptr<Transcript>()> make;
        QString text;
    };
    const QString shared = snippet(QStringLiteral("shared.caf"));
    const QString lone = snippet(QStringLiteral("lone.caf"));
    const Case cases[] = {
        {"no segment and no snippet", [&] { return statement(10, 12); }, "Audio no longer available"},
        {"the snippet file is gone",
         [&] { return statement(10, 12, AudioSource::microphone, QStringLiteral("Quorix/VoiceSnippets/gone.caf")); },
         "Audio no longer available"},
        {"a snippet path that leaves its folder names no snippet",
         [&] { return statement(10, 12, AudioSource::microphone, QStringLiteral("Quorix/VoiceSnippets/../Quorix.store")); },
         "Audio no longer available"},
        {"end equals start", [&] { return statement(201, 201, AudioSource::systemAudio); },
         "This transcript does not have a valid audio time range."},
        {"a snippet carried by two statements",
         [&] {
             // The returned statement is not needed: it is made so that the store holds a second
             // row with the same snippet path.
             statement(20, 22, AudioSource::microphone, shared);
             return statement(30, 32, AudioSource::microphone, shared);
         },
         "This saved clip is shared by different statements and cannot be matched reliably."},
        {"a snippet of a statement in no store",
         [&] {
             // Created but never inserted into a context. The snippet file does exist, so the
             // failure comes from the missing row and not from a missing file.
             auto loose = Transcript::create(QStringLiteral("x"), playbackAt(40), playbackAt(42), AudioSource::microphone);
             loose->setSnippetPath(lone);
             return loose;
         },
         "This saved clip could not be matched to its transcript."},
        {"the player refuses to start",
         [&] {
             // Armed for the next start only. The statement lies inside the segment, so
             // preparation succeeds and the failure comes from the player.
             fakeOutput->refuseNextStart();
             return statement(201, 203, AudioSource::systemAudio);
         },
         "Audio playback could not start."},
        {"the file cannot be opened",
         [&] {
             // The output's own error text must reach the user unchanged.
             fakeOutput->failNextOpen(QStringLiteral("The audio file could not be opened: broken"));
             return statement(201, 203, AudioSource::systemAudio);
         },
         "The audio file could not be opened: broken"},
    };
    auto& player = makeService();
    for (const Case& c : cases) {
        // A new capture for each case, so that a line logged by an earlier one cannot satisfy the
        // check below.
        test::MessageCapture log;
        auto spoken = c.make();
        player.play(spoken);
        // Waits for the id and not for the text, because the text of the previous case is still
        // there and several cases share the same one.
        ASSERT_TRUE(test::waitUntil([&] { return player.unavailableTranscriptID() == spoken->id(); })) << c.name;
        EXPECT_EQ(player.unavailableMessage(), c.text) << c.name;
        EXPECT_FALSE(player.preparingTranscriptID()) << c.name;
        EXPECT_FALSE(player.playingTranscriptID()) << c.name;
        EXPECT_TRUE(log.contains(QStringLiteral("Playback failed: ") + c.text)) << c.name;
        EXPECT_TRUE(clipsLeft().isEmpty()) << c.name;
        clock->advance(2.1);
        player.tick();
        // The reset clears the id alone, and it is the id that marks a statement as failed.
        EXPECT_FALSE(player.unavailableTranscriptID()) << c.name;
        EXPECT_EQ(player.unavailableMessage(), c.text) << c.name << ": the text stays";
    }
}

TEST_F(AudioPlaybackServiceTest, ASegmentOfAnotherRateIsRefused) {
    segment(AudioSource::microphone, 0, std::vector<float>(16000 * 4, 0.2f));
    // Rewrite it as 48 kHz: the clip builder refuses to resample.
    const QString path = QDir(audioFolder()).entryInfoList({QStringLiteral("*.caf")}).front().filePath();
    // For writing, libsndfile takes the rate, channel count and format from this struct, so all
    // three must be set before the file is opened.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // Four seconds at the new rate, as long as the segment it replaces, so the rate is what
    // differs and not the length.
    std::vector<float> samples(48000 * 4, 0.2f);
    // The call counts frames; with one channel that equals the number of samples.
    sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
    // Closing completes the file on disk, so it must come before the service reads it.
    sf_close(file);

    auto& player = makeService();
    auto spoken = statement(1, 3);
    player.play(spoken);
    ASSERT_TRUE(test::waitUntil([&] { return player.unavailableTranscriptID() == spoken->id(); }));
    EXPECT_EQ(player.unavailableMessage(), QStringLiteral("This recording has an unsupported audio format."));
    EXPECT_TRUE(clipsLeft().isEmpty());
}

TEST_F(AudioPlaybackServiceTest, AnEarlierFailuresResetLeavesALaterOneAlone) {
    auto& player = makeService();
    // A fails at 0 s and B at 1 s. At 2.05 s A's reset is due while B is only 1.05 s old and must
    // stay; at 3.05 s B's own two seconds are over. The ids need no stored statement.
    player.markUnavailable(QUuid::createUuid(), QStringLiteral("A"));
    clock->advance(1);
    const QUuid b = QUuid::createUuid();
    player.markUnavailable(b, QStringLiteral("B"));
    clock->advance(1.05);
    player.tick();
    EXPECT_EQ(player.unavailableTranscriptID(), b);
    EXPECT_EQ(player.unavailableMessage(), QStringLiteral("B"));
    clock->advance(1);
    player.tick();
    EXPECT_FALSE(player.unavailableTranscriptID());
}

TEST_F(AudioPlaybackServiceTest, AFinishFromAReplacedPlayerChangesNothing) {
    segment(AudioSource::microphone, 0, 20);
    auto& player = makeService();
    auto a = statement(1, 4);
    auto b = statement(5, 9);
    player.play(a);
    ASSERT_TRUE(waitForPlaying(*a));
    auto* first = fakeOutput->playingPlayers().front();
    // Switching to B may destroy A's player. The guarded pointer then becomes null, so the late
    // finish below is sent only if the object still exists.
    QPointer<FakeAudioOutput::Player> firstAlive(first);
    player.play(b);
    ASSERT_TRUE(waitForPlaying(*b));
    if (firstAlive) firstAlive->finishNow(true);
    // Lets a queued finish arrive before checking that B still plays.
    test::settle();
    EXPECT_TRUE(player.isPlaying(b->id()));
}

TEST_F(AudioPlaybackServiceTest, OldClipsAreSweptAndNewOnesKept) {
    // The folder has to exist first, since opening a file for writing does not create its parent.
    ASSERT_TRUE(AppPaths::ensurePrivateDirectory(AudioPlaybackClipBuilder::clipDirectory()).has_value());
    const QString old = QDir(AudioPlaybackClipBuilder::clipDirectory()).filePath(QStringLiteral("old.caf"));
    const QString fresh = QDir(AudioPlaybackClipBuilder::clipDirectory()).filePath(QStringLiteral("fresh.caf"));
    for (const auto& [path, written] : {std::pair{old, playbackAt(-60)}, std::pair{fresh, clock->now().addSecs(-60)}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the age the sweep goes by without any waiting. Qt can change a file's time only
        // while the file is open.
        ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    }
    AudioPlaybackService::sweepOldClips(AudioPlaybackClipBuilder::clipDirectory(),
                                        AudioPlaybackService::kClipSweepAgeSeconds);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(fresh));
}

}  // namespace
}  // namespace quorix

#include "audio_playback_service_test.moc"
