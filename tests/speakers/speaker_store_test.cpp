/*
 * Checks the library's cache of speakers and the changes it makes to their stored voice samples.
 * The cache is filled once from the store, and decisions then draw their candidates from it, so
 * several tests add or delete speakers behind its back to see what it still knows. Sample changes
 * are made in memory first and then saved; tests compare the live object with a copy read through
 * a new context to tell the two apart. Failures are forced by renaming the table or by making the
 * next save fail.
 */
#include "speaker_store_fixture.h"

namespace quorix {
namespace {

using test::axis;
using test::blob;

class VoicePrintStore : public test::SpeakerStoreTest {};

TEST_F(VoicePrintStore, TheCacheLoadsOnceTheStoreIsOpen) {
    std::shared_ptr<ModelContainer> store;
    // The provider captures the variable by reference, so the container assigned to it later is
    // visible to this same service.
    SpeakerIDService early(SpeakerEnvironment{[&] { return store; }});
    addSpeaker("Ada", {0.8f}, 1);
    addSpeaker("Bob", {0.8f}, 2);
    save();
    test::settle();  // the start-up load finds no store
    EXPECT_FALSE(early.isCacheLoaded());
    EXPECT_EQ(early.knownSpeakerCount(), 0);

    store = container;
    early.loadSpeakerCache();
    EXPECT_TRUE(early.isCacheLoaded());
    EXPECT_EQ(early.knownSpeakerCount(), 2);
    EXPECT_TRUE(logged("Loaded 2 speaker profiles"));

    addSpeaker("Cy", {0.8f}, 3);
    save();
    // The cache is already loaded, so this call does not fetch again and Cy stays unknown.
    early.loadSpeakerCache();
    EXPECT_EQ(early.knownSpeakerCount(), 2) << "the cache is loaded once per run";
}

// A failed fetch must leave the cache marked as not loaded. Otherwise the second call would do
// nothing, as it does after a successful load.
TEST_F(VoicePrintStore, AFailedCacheFetchIsRetried) {
    addSpeaker("Ada", {0.8f}, 1);
    save();
    execute("ALTER TABLE \"Speaker\" RENAME TO \"SpeakerHidden\"");
    library().loadSpeakerCache();
    EXPECT_FALSE(library().isCacheLoaded());
    EXPECT_TRUE(logged("Failed to load speaker cache: "));
    execute("ALTER TABLE \"SpeakerHidden\" RENAME TO \"Speaker\"");
    library().loadSpeakerCache();
    EXPECT_TRUE(library().isCacheLoaded());
    EXPECT_EQ(library().knownSpeakerCount(), 1);
}

// A sample needs at least 2.0 s, 256 finite values that are not all zero, and must not repeat a
// stored one. The rows share one speaker and their order matters: the scaled copy is a duplicate
// only because the row before it stored axis(1).
TEST_F(VoicePrintStore, ConfirmedSamplesPassTheGate) {
    auto ada = addSpeaker("Ada", {}, 1);
    save();
    struct Case {
        const char* name;
        std::vector<float> sample;
        double duration;
        bool stored;
        const char* skipLine;  // null when no skip line is expected
    };
    std::vector<float> infinite = axis(9);
    // A single infinite value among 256 is enough to have the sample refused.
    infinite[3] = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"1.99 s, shown rounded", axis(1), 1.99, false, "Voice sample skipped duration=2.0s dimensions=256"},
        {"not a number", axis(1), std::nan(""), false, "Voice sample skipped duration=nans dimensions=256"},
        {"all zeros", std::vector<float>(256, 0.0f), 3.0, false, "Voice sample skipped duration=3.0s dimensions=256"},
        {"255 values", std::vector<float>(255, 1.0f), 3.0, false, "Voice sample skipped duration=3.0s dimensions=255"},
        {"an infinite value", infinite, 3.0, false, "dimensions=256"},
        {"exactly 2.0 s", axis(1), 2.0, true, nullptr},
        {"the stored one scaled by 3", axis(1, 3.0f), 5.0, false, nullptr},
    };
    for (const auto& c : cases) {
        const qsizetype lines = log.lines().size();
        // The limit applies to the unrounded duration: 1.99 s is refused although the log shows it
        // as 2.0s.
        EXPECT_EQ(library().addEmbedding(c.sample, ada, c.duration), c.stored) << c.name;
        const QStringList written = log.lines().mid(lines);
        if (c.skipLine) {
            ASSERT_EQ(written.size(), 1) << c.name;
            EXPECT_TRUE(written[0].contains(c.skipLine)) << c.name << ": " << written[0].toStdString();
        } else if (!c.stored) {
            EXPECT_TRUE(written.isEmpty()) << c.name << ": a refused duplicate writes nothing";
        }
    }
    test::settle();
    const auto copy = savedCopy<Speaker>(ada->id());
    // Only the row of exactly 2.0 s reached the disk. The tripled vector points the same way, so
    // it counts as the same sample.
    EXPECT_EQ(copy->embeddings(), QList<QByteArray>{blob(axis(1))});
    EXPECT_EQ(copy->sampleCount(), 1);
    EXPECT_TRUE(logged("Added confirmed voice sample (total=1)"));
    EXPECT_EQ(library().knownSpeakerCount(), 1);
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(VoicePrintStore, TheTwentyFirstSampleReplacesTheOldestOnDisk) {
    auto ada = addSpeaker("Ada", {}, 1);
    save();
    // Each sample lies on an axis of its own, so none is refused as a duplicate. The list holds at
    // most 20, so the 21st pushes out axis 1 and leaves 2 to 21, oldest first.
    for (int i = 1; i <= 21; ++i) ASSERT_TRUE(library().addEmbedding(axis(i), ada, 3.0)) << i;
    const auto copy = savedCopy<Speaker>(ada->id());
    ASSERT_EQ(copy->embeddings().size(), 20);
    EXPECT_EQ(copy->sampleCount(), 20);
    EXPECT_EQ(copy->embeddings().front(), blob(axis(2)));
    EXPECT_EQ(copy->embeddings().back(), blob(axis(21)));
}

TEST_F(VoicePrintStore, AFailedSampleSaveKeepsTheSampleInMemoryAndSaysSo) {
    auto ada = addSpeaker("Ada", {}, 1);
    save();
    context->failNextSavesForTesting(1, "disk full");
    // The result says that the sample was accepted, not that it was saved; a caller learns of the
    // failed save from the error message.
    EXPECT_TRUE(library().addEmbedding(axis(1), ada, 3.0));
    EXPECT_EQ(library().errorMessage(), "Failed to save voice sample: save failed: disk full");
    EXPECT_TRUE(logged("Save failed in addEmbedding: save failed: disk full"));
    EXPECT_TRUE(logged("Added confirmed voice sample (total=1)"));
    EXPECT_TRUE(context->hasChanges());
    EXPECT_TRUE(savedCopy<Speaker>(ada->id())->embeddings().isEmpty());

    // The first sample is still pending in the context, so this save writes both and the count on
    // disk goes from 0 to 2.
    EXPECT_TRUE(library().addEmbedding(axis(2), ada, 3.0));
    EXPECT_EQ(library().errorMessage(), "") << "the next successful save clears the message";
    EXPECT_EQ(savedCopy<Speaker>(ada->id())->sampleCount(), 2);
}

TEST_F(VoicePrintStore, ResettingAVoiceProfile) {
    auto ada = addSpeaker("Ada", {0.8f, 0.8f}, 1);
    save();
    library().loadSpeakerCache();
    auto late = addSpeaker("Late", {0.8f}, 5);  // inserted after the cache was loaded
    save();
    ASSERT_EQ(library().knownSpeakerCount(), 1);

    // Resetting puts a speaker the cache did not know into it, while the known-speaker count stays
    // as it was.
    EXPECT_TRUE(library().resetVoiceProfile(late));
    EXPECT_TRUE(library().speakerCache().contains(late->id()));
    EXPECT_EQ(library().knownSpeakerCount(), 1) << "a reset does not recount";
    const auto copy = savedCopy<Speaker>(late->id());
    EXPECT_TRUE(copy->embeddings().isEmpty());
    EXPECT_FALSE(copy->averageEmbedding());
    EXPECT_EQ(copy->sampleCount(), 0);
    EXPECT_EQ(copy->name(), "Late");
    EXPECT_TRUE(logged("Reset one voice profile"));

    context->failNextSavesForTesting(1, "locked");
    // False reports the failed save. The samples were cleared before it and are not put back, so
    // memory and disk may differ afterwards.
    EXPECT_FALSE(library().resetVoiceProfile(ada));
    EXPECT_EQ(library().errorMessage(), "Failed to reset voice profile: save failed: locked");
    EXPECT_TRUE(logged("Voice profile reset failed: save failed: locked"));
    EXPECT_TRUE(ada->embeddings().isEmpty()) << "the cleared fields stay cleared in memory";
}

TEST_F(VoicePrintStore, RemovingFromTheCache) {
    auto ada = addSpeaker("Ada", {0.8f}, 1);
    addSpeaker("Bob", {0.8f}, 2);
    save();
    library().loadSpeakerCache();
    // An ID that is not in the cache is ignored and leaves the count alone.
    library().removeFromCache(QUuid::createUuid());
    EXPECT_EQ(library().knownSpeakerCount(), 2);
    library().removeFromCache(ada->id());
    EXPECT_EQ(library().knownSpeakerCount(), 1);
    EXPECT_FALSE(library().speakerCache().contains(ada->id()));
}

// Both speakers have the same cosines, so the lower ID decides which one leads. IDs differ from
// run to run, so the test works out the lower one itself and does not rely on insertion order.
TEST_F(VoicePrintStore, DecisionsSkipDeletedSpeakersAndBreakTiesByID) {
    auto first = addSpeaker("First", {0.9f, 0.9f}, 1);
    auto second = addSpeaker("Second", {0.9f, 0.9f}, 3);
    save();
    library().loadSpeakerCache();
    const auto& lower = first->id() < second->id() ? first : second;
    const auto& higher = lower == first ? second : first;
    const auto tie = library().decide(test::query(), "microphone", 3.0);
    EXPECT_EQ(tie.bestCandidate, lower);
    // Both speakers qualify; the tie-break picks the leader but does not drop the other.
    EXPECT_EQ(tie.qualifierCount, 2);

    context->remove(lower);  // deleted elsewhere without removeFromCache
    // The deleted speaker is still cached, so the decision itself has to pass over it. With its
    // rival gone, the remaining speaker is matched outright.
    const auto after = library().decide(test::query(), "microphone", 3.0);
    EXPECT_EQ(after.matched, higher);
    // The log shows a placeholder where the best candidate would stand.
    EXPECT_TRUE(logged("VoicePrint decision best=<private> "));
}

}  // namespace
}  // namespace quorix
