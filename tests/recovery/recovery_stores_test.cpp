/*
 * Exercises the JSON files in which recovery keeps its state between runs: urgent ranges,
 * transcript ids, poisoned chunks and processed ranges. The usual pattern is to change a store,
 * then compare its memory with the bytes on disk or with a second store opened on the same path,
 * which shows that the change was saved and can be loaded. Other tests put damaged files,
 * oversized files, named pipes or a blocked folder in the way. They pin two rules: a file that
 * can't be read gives an empty store, and a save that fails leaves memory unchanged.
 */
#include "core/reference_date.h"
#include "recovery/audio_recovery_service.h"
#include "recovery/recovery_file.h"
#include "recovery/recovery_poisoned_chunk_store.h"
#include "recovery/recovery_processed_range_store.h"
#include "recovery/recovery_transcript_id_store.h"
#include "recovery/recovery_urgent_range_store.h"
#include "support/core_application.h"
#include "support/named_pipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorix {
namespace {

using Json = nlohmann::json;

// A quarter second is exact in binary, so the dates print as 700000000.25 and the written files
// can be compared byte for byte.
const QDateTime kStart = fromReferenceSeconds(700'000'000.25);

// A file that can't be opened reads as empty bytes, so only a comparison with non-empty content
// proves that the file is there.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates, so a second call on the same path leaves nothing of the earlier content.
// The ASSERT returns from this helper only; the calling test records the failure but runs on.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// GoogleTest builds a new fixture for each test, so each one gets its own temporary folder,
// removed with the fixture. The same file names can therefore be used again without state passing
// between tests.
class RecoveryStores : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

TEST_F(RecoveryStores, UrgentRangeIsAppendedAndWrittenCompactly) {
    // The folder "sub" doesn't exist yet; the first add with something to write has to create it.
    RecoveryUrgentRangeStore store(path("sub/urgent-recovery-ranges.json"));
    EXPECT_TRUE(store.records().empty());
    ASSERT_TRUE(store.add(AudioSource::microphone, kStart, 0).has_value());  // empty span: nothing
    EXPECT_FALSE(QFile::exists(store.filePath()));
    // The last argument is a number of samples at 16000 a second: 16000 ends one second after the
    // start, at 700000001.25, and 8000 half a second after it, at 700000000.75.
    ASSERT_TRUE(store.add(AudioSource::systemAudio, kStart, 16000).has_value());
    ASSERT_TRUE(store.add(AudioSource::microphone, kStart, 8000).has_value());
    EXPECT_EQ(readAll(store.filePath()),
              QByteArray(R"([{"source":"systemAudio","start":700000000.25,"end":700000001.25},)"
                         R"({"source":"microphone","start":700000000.25,"end":700000000.75}])"));
    RecoveryUrgentRangeStore reread(store.filePath());
    EXPECT_EQ(reread.records(), store.records());
    EXPECT_EQ(reread.records()[0].end, kStart.addSecs(1));
}

TEST_F(RecoveryStores, UnreadableFilesStartEmptyAndStayOnDiskUntilTheNextSave) {
    // The first entry isn't valid JSON; the others parse but hold a record with an unknown source,
    // a missing key or a value of the wrong type. In each case the load gives an empty store.
    const std::pair<const char*, QByteArray> files[] = {
        {"lone bracket", "["},
        {"unknown source", R"([{"source":"speaker","start":1,"end":2}])"},
        {"missing key", R"([{"source":"microphone","start":1}])"},
        {"date as text", R"([{"source":"microphone","start":"1","end":2}])"},
    };
    for (const auto& [name, bytes] : files) {
        writeAll(path("urgent.json"), bytes);
        RecoveryUrgentRangeStore store(path("urgent.json"));
        EXPECT_TRUE(store.records().empty()) << name;
        // Opening a store must not write: the damaged bytes stay as they were until something is
        // saved.
        EXPECT_EQ(readAll(path("urgent.json")), bytes) << name;
    }
    // The file still holds the last damaged content from the loop, so this add has to replace it
    // rather than extend it.
    RecoveryUrgentRangeStore store(path("urgent.json"));
    ASSERT_TRUE(store.add(AudioSource::microphone, kStart, 16000).has_value());
    EXPECT_EQ(RecoveryUrgentRangeStore(path("urgent.json")).records().size(), 1u);
}

// A named pipe in the place of each file (a plain open would wait for a writer for good, at launch
// on the main thread): each store starts empty at once, and its next save puts a file there.
TEST_F(RecoveryStores, PipesInThePlaceOfTheFilesReadAsUnreadableAtOnceAndTheNextSaveReplacesThem) {
    test::ensureCoreApplication();
    const test::NamedPipe urgent(path("urgent.json"));
    const test::NamedPipe journal(path("journal.json"));
    const test::NamedPipe poisoned(path("poisoned.json"));
    const test::NamedPipe processed(path("processed.json"));
    // Starts at 1 so that the check for 0 below also fails if the lambda never got as far as
    // counting. The saved result can't show that, since a default std::expected<void> counts as
    // success.
    std::size_t loaded = 1;
    std::expected<void, QString> saved;
    // Both the loads and the saves run inside the lambda, so a blocking open in either is caught.
    ASSERT_TRUE(test::endsWithoutWaitingOnPipes(
        [&] {
            RecoveryUrgentRangeStore urgentStore(urgent.path());
            RecoveryTranscriptIDStore journalStore(journal.path());
            RecoveryPoisonedChunkStore poisonedStore(poisoned.path());
            RecoveryProcessedRangeStore processedStore(processed.path());
            loaded = urgentStore.records().size() + static_cast<std::size_t>(journalStore.ids().size()) +
                     poisonedStore.records().size() + processedStore.records().size();
            saved = urgentStore.add(AudioSource::microphone, kStart, 16000);
            // Each save runs only if the one before succeeded, so the first error is kept and
            // printed by the assertion below.
            if (saved) saved = journalStore.insert(QUuid::createUuid());
            if (saved) saved = poisonedStore.add(RecoveryPoisonedChunkKey::fromSeconds("a.caf", 0, 30), "1.0", kStart);
            const AudioSegmentWindow segment{"/a/a.caf", AudioSource::microphone, kStart, 60, kStart.addSecs(60)};
            if (saved) saved = processedStore.add(segment, {kStart, kStart.addSecs(30)}, kStart);
        },
        {&urgent, &journal, &poisoned, &processed}));
    EXPECT_EQ(loaded, 0u);
    ASSERT_TRUE(saved.has_value()) << saved.error().toStdString();
    for (const auto* pipe : {&urgent, &journal, &poisoned, &processed}) {
        // isFile() is false for a pipe, so this shows that a regular file now has the pipe's name,
        // not that data was written into the pipe.
        EXPECT_TRUE(QFileInfo(pipe->path()).isFile()) << pipe->path().toStdString();
    }
    EXPECT_EQ(RecoveryUrgentRangeStore(urgent.path()).records().size(), 1u);
    EXPECT_EQ(RecoveryTranscriptIDStore(journal.path()).ids().size(), 1);
}

// A recovery file is read only up to kMostRecoveryFileBytes: a larger one (padded with blanks
// here, so it would parse) is refused from its size, unread, and its store starts empty.
TEST_F(RecoveryStores, AFileOverTheBoundIsRefusedUnread) {
    // Blanks after the closing bracket are legal JSON, so size alone separates the two cases:
    // exactly the bound loads its one record, one byte more loads none.
    const QByteArray record = R"([{"source":"microphone","start":1,"end":2}])";
    const struct {
        qint64 size;
        std::size_t records;
    } cases[] = {{kMostRecoveryFileBytes, 1}, {kMostRecoveryFileBytes + 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The padding makes up the difference, so the file is c.size bytes in total.
        writeAll(path("urgent.json"), record + QByteArray(c.size - record.size(), ' '));
        EXPECT_EQ(RecoveryUrgentRangeStore(path("urgent.json")).records().size(), c.records);
        const auto read = readRecoveryFile(path("urgent.json"));
        EXPECT_EQ(read.has_value(), c.records == 1);
        if (!read) {
            // The message gives the file name without its folder.
            EXPECT_EQ(read.error(), QStringLiteral("urgent.json is larger than %1 bytes").arg(kMostRecoveryFileBytes));
        }
    }
}

TEST_F(RecoveryStores, FailedWriteKeepsMemoryAsItWas) {
    // A plain file can't hold other files, so saving below it fails whatever permissions the tests
    // run with.
    writeAll(path("blocker"), "a file where the folder should be");
    RecoveryUrgentRangeStore store(path("blocker/urgent.json"));
    EXPECT_FALSE(store.add(AudioSource::microphone, kStart, 16000).has_value());
    // The new record may enter memory only once it's on disk; otherwise the store would report a
    // range that a restart loses.
    EXPECT_TRUE(store.records().empty());

    RecoveryTranscriptIDStore journal(path("blocker/ids.json"));
    EXPECT_FALSE(journal.insert(QUuid::createUuid()).has_value());
    EXPECT_TRUE(journal.ids().isEmpty());

    // The service logs and reports instead of failing its caller.
    AudioRecoveryService service(path("blocker"));
    // The service was given the same blocked path, so the save beneath this call fails. The call
    // must still return normally, with no range left in memory.
    service.recordUrgentRange(AudioSource::systemAudio, kStart, 16000);
    EXPECT_TRUE(service.urgentRangeStore().records().empty());
}

TEST_F(RecoveryStores, JournalIsSortedUpperCaseAndReadsAnyCase) {
    const QUuid a = QUuid::fromString(QStringLiteral("0f0e0d0c-0b0a-0908-0706-050403020100"));
    const QUuid b = QUuid::fromString(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"));
    RecoveryTranscriptIDStore journal(path("recovery-transcript-ids.json"));
    // Inserted in the order b, a but expected in the order a, b, which shows that the file is
    // sorted and not kept in order of insertion. The lower-case a is written in upper case.
    ASSERT_TRUE(journal.insert(b).has_value());
    ASSERT_TRUE(journal.insert(a).has_value());
    EXPECT_EQ(readAll(journal.filePath()),
              QByteArray(R"(["0F0E0D0C-0B0A-0908-0706-050403020100","AAAAAAAA-0000-0000-0000-000000000001"])"));

    // The two spellings parse to the same QUuid, so the set holds one id.
    writeAll(path("dup.json"), R"(["0f0e0d0c-0b0a-0908-0706-050403020100","0F0E0D0C-0B0A-0908-0706-050403020100"])");
    RecoveryTranscriptIDStore duplicates(path("dup.json"));
    EXPECT_EQ(duplicates.ids(), QSet<QUuid>{a});

    // A string that isn't a UUID makes the file unreadable, like broken JSON.
    writeAll(path("bad.json"), R"(["not-a-uuid"])");
    EXPECT_TRUE(RecoveryTranscriptIDStore(path("bad.json")).ids().isEmpty());

    // save() writes the given set and leaves ids() alone.
    ASSERT_TRUE(duplicates.save({a, b}).has_value());
    EXPECT_EQ(duplicates.ids().size(), 1);
    EXPECT_EQ(RecoveryTranscriptIDStore(path("dup.json")).ids().size(), 2);
}


TEST_F(RecoveryStores, SubtractingFromUrgentRanges) {
    const QDateTime t = kStart;
    // Builds a microphone range from offsets in seconds, so the table reads as plain numbers.
    // Negative offsets lie before kStart.
    const auto mic = [t](int from, int to) {
        return RecoveryUrgentRange{AudioSource::microphone, t.addSecs(from), t.addSecs(to)};
    };
    // Every case starts from -5 to -1, 0 to 30 and 40 to 50. Taking out 10-20 splits the middle
    // range into 0-10 and 20-30 at its old position in the list. Taking out 30-40 only touches two
    // ranges and changes nothing. Taking out -10 to 10 removes the first range whole and leaves
    // 10-30 of the second.
    const struct {
        const char* name;
        AudioSource source;
        int from, to;
        std::vector<RecoveryUrgentRange> expected;
    } cases[] = {
        {"middle cut in place", AudioSource::microphone, 10, 20, {mic(-5, -1), mic(0, 10), mic(20, 30), mic(40, 50)}},
        {"other source untouched", AudioSource::systemAudio, 10, 20, {mic(-5, -1), mic(0, 30), mic(40, 50)}},
        {"touching span keeps it whole", AudioSource::microphone, 30, 40, {mic(-5, -1), mic(0, 30), mic(40, 50)}},
        {"covering span drops it", AudioSource::microphone, -1, 35, {mic(-5, -1), mic(40, 50)}},
        {"cut at the front", AudioSource::microphone, -10, 10, {mic(10, 30), mic(40, 50)}},
    };
    for (const auto& c : cases) {
        QFile::remove(path("urgent.json"));
        RecoveryUrgentRangeStore store(path("urgent.json"));
        ASSERT_TRUE(store.save({mic(-5, -1), mic(0, 30), mic(40, 50)}).has_value());
        // A second store is opened so that subtract works on records loaded from the file, as it
        // would after a restart.
        RecoveryUrgentRangeStore loaded(path("urgent.json"));
        ASSERT_TRUE(loaded.subtract(c.source, t.addSecs(c.from), t.addSecs(c.to)).has_value()) << c.name;
        EXPECT_EQ(loaded.records(), c.expected) << c.name;
        // Opened once more to show that the result was written and not just changed in memory.
        EXPECT_EQ(RecoveryUrgentRangeStore(path("urgent.json")).records(), c.expected) << c.name;
    }
}

TEST_F(RecoveryStores, PoisonedChunksAreSortedCappedAndWrittenWithSortedKeys) {
    // The second argument is the most records the store keeps, here 2.
    RecoveryPoisonedChunkStore store(path("poisoned-recovery-chunks.json"), 2);
    const RecoveryPoisonedChunkKey first{"microphone_a.caf", 30000, 30000};
    ASSERT_TRUE(store.add(first, "1.0", kStart).has_value());
    ASSERT_TRUE(store.add(first, "1.1", kStart.addSecs(5)).has_value());  // same key: one record, the newer
    ASSERT_EQ(store.records().size(), 1u);
    EXPECT_EQ(store.records()[0].appVersion, "1.1");
    // Keys come in alphabetical order with an indent of two, unlike the compact urgent file. The
    // time is that of the second add, five seconds after kStart.
    EXPECT_EQ(readAll(store.filePath()), QByteArray(R"([
  {
    "appVersion": "1.1",
    "key": {
      "audioFilename": "microphone_a.caf",
      "durationMilliseconds": 30000,
      "startOffsetMilliseconds": 30000
    },
    "recordedAt": 700000005.25
  }
])"));
    // Over the limit, the oldest record goes.
    ASSERT_TRUE(store.add({"b.caf", 0, 1}, "1.1", kStart.addSecs(1)).has_value());
    // The records now carry the times +5, +1 and +9 s. The one at +1, b.caf, goes although it was
    // added after the first: age is judged by recordedAt, not by order of adding.
    ASSERT_TRUE(store.add({"c.caf", 0, 1}, "1.1", kStart.addSecs(9)).has_value());
    EXPECT_EQ(store.poisonedKeys(), (QSet<RecoveryPoisonedChunkKey>{first, {"c.caf", 0, 1}}));
    EXPECT_EQ(RecoveryPoisonedChunkStore(store.filePath(), 2).poisonedKeys(), store.poisonedKeys());

    // A longer file loads as its newest records and stays as it is until the next add.
    RecoveryPoisonedChunkStore wide(path("wide.json"), 10);
    // Times fall as i rises: record 0 is at +10 s and record 4 at +6 s. The newest three are
    // therefore 0, 1 and 2, the first ones added, so keeping the last ones added would fail the
    // check below.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(wide.add({"w.caf", i, 1}, "1", kStart.addSecs(10 - i)).has_value());
    const QByteArray five = readAll(wide.filePath());
    RecoveryPoisonedChunkStore narrow(wide.filePath(), 3);
    EXPECT_EQ(narrow.poisonedKeys(), (QSet<RecoveryPoisonedChunkKey>{{"w.caf", 0, 1}, {"w.caf", 1, 1}, {"w.caf", 2, 1}}));
    // The bytes were taken before the narrow store was opened, so this proves that trimming on
    // load happens in memory only.
    EXPECT_EQ(readAll(wide.filePath()), five);
}

TEST_F(RecoveryStores, ProcessedRangesAreClippedMergedAndKeptPerSegment) {
    const AudioSegmentWindow segment{path("microphone_x.caf"), AudioSource::microphone, kStart, 300, kStart};
    // Same file name, but a start 1000 s later: the store must treat it as another segment, so a
    // record is tied to name and start together.
    AudioSegmentWindow sameNameOtherStart = segment;
    sameNameOtherStart.start = kStart.addSecs(1000);
    RecoveryProcessedRangeStore store(path("processed-recovery-ranges.json"));
    const auto range = [](const AudioSegmentWindow& s, int from, int to) {
        return RecoveryTimeRange{s.start.addSecs(from), s.start.addSecs(to)};
    };
    // Ranges are clipped to the segment's 300 s: -10 to 30 is kept as 0-30, then 30-60 extends it
    // to 0-60. 280-400 is cut to 280-300. 310-400 lies wholly outside, so that add succeeds but
    // stores nothing.
    ASSERT_TRUE(store.add(segment, range(segment, -10, 30), kStart.addSecs(1)).has_value());  // from offset 0
    ASSERT_TRUE(store.add(segment, range(segment, 30, 60), kStart.addSecs(2)).has_value());   // touching: folded
    ASSERT_TRUE(store.add(segment, range(segment, 280, 400), kStart.addSecs(3)).has_value());  // up to 300
    ASSERT_TRUE(store.add(segment, range(segment, 310, 400), kStart.addSecs(4)).has_value());  // after the end
    ASSERT_TRUE(store.add(sameNameOtherStart, range(sameNameOtherStart, 0, 30), kStart.addSecs(5)).has_value());
    // The ranges come back as dates paired with the segment's full path, though the file holds
    // only the name and offsets.
    EXPECT_EQ(store.ranges(segment), (std::vector<std::pair<QString, RecoveryTimeRange>>{
                                         {segment.url, range(segment, 0, 60)}, {segment.url, range(segment, 280, 300)}}));
    EXPECT_EQ(store.ranges(sameNameOtherStart).size(), 1u);
    EXPECT_EQ(RecoveryProcessedRangeStore(store.filePath()).records(), store.records());
    const QByteArray written = readAll(store.filePath());
    // The merged record carries the time of the later add, +2 s, giving 700000002.25. Only the
    // start of the file is compared, which is enough to pin the layout and key order.
    EXPECT_TRUE(written.startsWith(R"([
  {
    "audioFilename": "microphone_x.caf",
    "endOffset": 60.0,
    "recordedAt": 700000002.25,
    "segmentStart": 700000000.25,
    "startOffset": 0.0
  },)")) << written.toStdString();
}

// Every silent file gets a record and files are kept for weeks: a record leaves only with its
// file, however many there are, or that file would be read again at every pass.
TEST_F(RecoveryStores, ProcessedRangesLeaveOnlyWithTheirFiles) {
    // Must give the same name and start as record i in the JSON below, or the lookup finds
    // nothing. Segments follow one another every 300 s.
    const auto segmentNumber = [](int i) {
        return AudioSegmentWindow{QStringLiteral("/audio/systemAudio_%1.caf").arg(i), AudioSource::systemAudio,
                                  kStart.addSecs(i * 300), 300, kStart.addSecs(i * 300 + 300)};
    };
    // The file is written directly, without going through 5000 adds. recordedAt grows with i, so
    // record 0 is the oldest and would be the first to go under a limit like that of the poisoned
    // chunks.
    Json many = Json::array();
    for (int i = 0; i < 5000; ++i) {
        many.push_back({{"audioFilename", QStringLiteral("systemAudio_%1.caf").arg(i).toStdString()},
                        {"endOffset", 300.0},
                        {"recordedAt", 700'000'000.0 + i},
                        {"segmentStart", toReferenceSeconds(kStart.addSecs(i * 300))},
                        {"startOffset", 0.0}});
    }
    writeAll(path("processed-recovery-ranges.json"), QByteArray::fromStdString(many.dump(2)));
    RecoveryProcessedRangeStore store(path("processed-recovery-ranges.json"));
    ASSERT_EQ(store.records().size(), 5000u);
    EXPECT_EQ(store.ranges(segmentNumber(0)).size(), 1u);  // the oldest record too

    // Another one is added without pushing any out.
    const AudioSegmentWindow newest = segmentNumber(5000);
    // Recorded 30 days after kStart, so neither the count nor the age of the older records may
    // push them out.
    ASSERT_TRUE(store.add(newest, {newest.start, newest.start.addSecs(300)}, kStart.addDays(30)).has_value());
    EXPECT_EQ(store.records().size(), 5001u);
    EXPECT_EQ(store.ranges(segmentNumber(0)).size(), 1u);

    // The files still listed keep their records; the others' go, on disk as well.
    const std::vector<AudioSegmentWindow> listed = {segmentNumber(1), segmentNumber(4999), newest};
    // Of the 5001 records, those of segments 1, 4999 and 5000 stay, and the other 4998 are
    // removed.
    ASSERT_TRUE(store.keepSegments(listed).has_value());
    EXPECT_EQ(store.records().size(), 3u);
    for (const AudioSegmentWindow& segment : listed) EXPECT_EQ(store.ranges(segment).size(), 1u) << segment.url.toStdString();
    EXPECT_EQ(RecoveryProcessedRangeStore(store.filePath()).records(), store.records());
}

TEST_F(RecoveryStores, JournalRemoveKeepsTheRestOnlyWhenWritten) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    RecoveryTranscriptIDStore journal(path("ids.json"));
    ASSERT_TRUE(journal.insert(a).has_value());
    ASSERT_TRUE(journal.insert(b).has_value());
    // The second id was never in the journal; asking to remove it isn't an error and doesn't stop
    // a from being removed.
    ASSERT_TRUE(journal.remove({a, QUuid::createUuid()}).has_value());
    EXPECT_EQ(journal.ids(), QSet<QUuid>{b});
    EXPECT_EQ(RecoveryTranscriptIDStore(path("ids.json")).ids(), QSet<QUuid>{b});

    writeAll(path("blocker"), "x");
    RecoveryTranscriptIDStore blocked(path("blocker/ids.json"));
    // setIds fills memory without needing a write; insert would fail on this path and leave
    // nothing to remove.
    blocked.setIds({a, b});
    EXPECT_FALSE(blocked.remove({a}).has_value());
    // Since the shorter list couldn't be written, a stays in memory as well, so it isn't forgotten
    // before the removal is on disk.
    EXPECT_EQ(blocked.ids(), (QSet<QUuid>{a, b}));
}

}  // namespace
}  // namespace quorix
