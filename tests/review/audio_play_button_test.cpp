// The play button over the real playback service, with a fake audio output.
#include "playback_fixture.h"
#include "review/audio_play_button.h"


#include <qcoro/qcorosignal.h>

namespace quorix {
namespace {

// A single-signal object that keeps a clip preparation suspended: the test's prepare function
// awaits released, and release() lets it go on.
class Hold : public QObject {
    Q_OBJECT
public:
    void release() { emit released(); }
signals:
    void released();
};

class AudioPlayButtonTest : public test::PlaybackFixture {};

TEST_F(AudioPlayButtonTest, ShowsTheServicesStateForItsStatement) {
    // The segments cover 0 to 4 s and 6 to 10 s. The statement 1 to 3 lies whole in the first, 2
    // to 8 crosses the hole from 4 to 6, and 50 to 52 has no audio.
    segment(AudioSource::microphone, 0, 4);
    segment(AudioSource::microphone, 6, 4);
    Hold hold;
    bool holding = false;
    auto& player = makeService({}, [&](AudioSource source, QDateTime start, QDateTime end, QString folder,
                                      CancellationToken cancellation)
                                   -> QCoro::Task<std::expected<std::optional<AudioPlaybackService::Clip>,
                                                                AudioPlaybackService::ClipFailure>> {
        // The flag is captured by reference, so the test decides before each press whether that
        // preparation waits. A signal is not remembered: release() resumes only a coroutine that
        // is already waiting here.
        if (holding) co_await qCoro(&hold, &Hold::released);
        auto made = AudioPlaybackService::defaultPrepareOriginal(source, start, end, folder, cancellation);
        co_return co_await std::move(made);
    });
    auto whole = statement(1, 3);
    auto holed = statement(2, 8);
    auto missing = statement(50, 52);
    AudioPlayButton wholeButton(whole, &player);
    AudioPlayButton holedButton(holed, &player);
    AudioPlayButton missingButton(missing, &player);

    struct Expected {
        QString symbol;
        QString tooltip;
        QString accessible;
        bool enabled;
    };
    // Compares all visible properties in one go, so that each state also proves the size
    // unchanged; the label tells which step failed.
    auto check = [](const AudioPlayButton& button, const Expected& e, const char* when) {
        EXPECT_EQ(button.symbol(), e.symbol) << when;
        EXPECT_EQ(button.toolTip(), e.tooltip) << when;
        EXPECT_EQ(button.accessibleName(), e.accessible) << when;
        EXPECT_EQ(button.isEnabled(), e.enabled) << when;
        EXPECT_EQ(button.size(), QSize(24, 24)) << when;
    };
    const Expected idle{"play.fill", "Play audio", "Play transcript audio", true};

    check(wholeButton, idle, "at rest");

    holding = true;
    wholeButton.click();
    check(wholeButton, {"spinner", "Cancel audio preparation", "Cancel audio preparation", true}, "preparing");
    check(holedButton, idle, "another statement while one prepares");
    hold.release();
    ASSERT_TRUE(waitForPlaying(*whole));
    holding = false;
    check(wholeButton, {"stop.fill", "Stop playback", "Stop audio playback", true}, "playing");
    check(holedButton, idle, "another statement while one plays");

    // Pressing another statement stops the first and prepares the pressed one.
    holding = true;
    holedButton.click();
    check(wholeButton, idle, "the first after another was pressed");
    EXPECT_EQ(holedButton.symbol(), QStringLiteral("spinner"));
    hold.release();
    ASSERT_TRUE(waitForPlaying(*holed));
    holding = false;
    // The tooltip carries the notice about the hole, while the accessible name stays the plain
    // stop action.
    check(holedButton,
          {"stop.fill", "Only part of this recording is available.", "Stop audio playback", true}, "playing with gaps");
    holedButton.click();
    check(holedButton, idle, "stopped by a second press");

    // Nothing holds this preparation, but its failure still arrives through the event loop, hence
    // the wait.
    missingButton.click();
    ASSERT_TRUE(test::waitUntil([&] { return missingButton.symbol() == QStringLiteral("speaker.slash"); }));
    check(missingButton,
          {"speaker.slash", "Audio no longer available", "Audio no longer available", false}, "failed");
    missingButton.click();
    EXPECT_FALSE(player.preparingTranscriptID()) << "a failed button cannot be pressed";
    // Moves the test clock just past the two seconds; the failure is cleared when tick() looks at
    // the new time.
    clock->advance(2.1);
    player.tick();
    check(missingButton, idle, "two seconds after the failure");
}

}  // namespace
}  // namespace quorix

#include "audio_play_button_test.moc"
