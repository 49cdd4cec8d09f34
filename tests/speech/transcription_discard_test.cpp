// Recordings the user deleted stay deleted: speech of the deleted period that is still queued,
// being transcribed, or handed over later never becomes a statement.
#include "transcription_fixture.h"


namespace quorix::test {
namespace {

class DeletedPeriod : public TranscriptionFixture {
protected:
    QStringList rowTexts() {
        QStringList texts;
        for (const auto& row : rows()) texts << row->text();
        return texts;
    }
    static SpeechResult said(const QString& text, float start, float end) {
        return SpeechResult{text, {SpeechSegment{start, end, text}}};
    }
};

TEST_F(DeletedPeriod, QueuedRunningAndLateChunksOfTheDeletedMinutesSaveNothingOfThem) {
    load();
    // A chunk that began before the deleted period and runs into it; its inference hangs.
    engine->script(ScriptableSpeechEngine::hangs());
    enqueue(400, AudioSource::microphone, kT0.addSecs(-420));
    ASSERT_TRUE(waitForEngineCalls(1));
    enqueue(20, AudioSource::microphone, kT0.addSecs(-200));        // inside the period: dropped
    enqueue(20, AudioSource::systemAudio, kT0.addSecs(-30));        // inside the period: dropped
    enqueue(10, AudioSource::microphone, kT0.addSecs(-900));        // before it: kept

    service->discardSpeechBetween(kT0.addSecs(-300), kT0);
    EXPECT_EQ(service->pendingChunks().size(), 1u);

    // The running chunk's statement before the cut-off is kept, the one inside the period is not.
    engine->release(std::vector<SpeechResult>{said(QStringLiteral("before"), 0, 10), said(QStringLiteral("inside"), 150, 160)});
    engine->setDefaultResults({said(QStringLiteral("older"), 0, 5)});
    ASSERT_TRUE(waitIdle());
    // Detection flushes speech it held when capture stopped: a chunk handed over after the deletion.
    engine->setDefaultResults({said(QStringLiteral("flushed"), 0, 5)});
    enqueue(60, AudioSource::microphone, kT0.addSecs(-60));
    ASSERT_TRUE(waitIdle());
    // Capture resumes: new speech is stored as always.
    engine->setDefaultResults({said(QStringLiteral("after"), 0, 5)});
    clock->advance(20);
    enqueue(5, AudioSource::microphone, kT0.addSecs(10));
    ASSERT_TRUE(waitIdle());

    QStringList texts = rowTexts();
    texts.sort();
    EXPECT_EQ(texts.join(','), QStringLiteral("after,before,older"));
    EXPECT_EQ(engine->calls(), 4);
}

}  // namespace
}  // namespace quorix::test
