#include "core/reference_date.h"
#include "recovery/audio_recovery_service.h"
#include "recovery/recovery_transcript_id_store.h"
#include "recovery/recovery_urgent_range_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

const QDateTime kStart = fromReferenceSeconds(700'000'000.25);

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class RecoveryStores : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

TEST_F(RecoveryStores, UrgentRangeIsAppendedAndWrittenCompactly) {
    RecoveryUrgentRangeStore store(path("sub/urgent-recovery-ranges.json"));
    EXPECT_TRUE(store.records().empty());
    ASSERT_TRUE(store.add(AudioSource::microphone, kStart, 0).has_value());  // empty span: nothing
    EXPECT_FALSE(QFile::exists(store.filePath()));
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
        EXPECT_EQ(readAll(path("urgent.json")), bytes) << name;
    }
    RecoveryUrgentRangeStore store(path("urgent.json"));
    ASSERT_TRUE(store.add(AudioSource::microphone, kStart, 16000).has_value());
    EXPECT_EQ(RecoveryUrgentRangeStore(path("urgent.json")).records().size(), 1u);
}

TEST_F(RecoveryStores, FailedWriteKeepsMemoryAsItWas) {
    writeAll(path("blocker"), "a file where the folder should be");
    RecoveryUrgentRangeStore store(path("blocker/urgent.json"));
    EXPECT_FALSE(store.add(AudioSource::microphone, kStart, 16000).has_value());
    EXPECT_TRUE(store.records().empty());

    RecoveryTranscriptIDStore journal(path("blocker/ids.json"));
    EXPECT_FALSE(journal.insert(QUuid::createUuid()).has_value());
    EXPECT_TRUE(journal.ids().isEmpty());

    // The service logs and reports instead of failing its caller.
    AudioRecoveryService service(path("blocker"));
    service.recordUrgentRange(AudioSource::systemAudio, kStart, 16000);
    EXPECT_TRUE(service.urgentRangeStore().records().empty());
}

TEST_F(RecoveryStores, JournalIsSortedUpperCaseAndReadsAnyCase) {
    const QUuid a = QUuid::fromString(QStringLiteral("0f0e0d0c-0b0a-0908-0706-050403020100"));
    const QUuid b = QUuid::fromString(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"));
    RecoveryTranscriptIDStore journal(path("recovery-transcript-ids.json"));
    ASSERT_TRUE(journal.insert(b).has_value());
    ASSERT_TRUE(journal.insert(a).has_value());
    EXPECT_EQ(readAll(journal.filePath()),
              QByteArray(R"(["0F0E0D0C-0B0A-0908-0706-050403020100","AAAAAAAA-0000-0000-0000-000000000001"])"));

    writeAll(path("dup.json"), R"(["0f0e0d0c-0b0a-0908-0706-050403020100","0F0E0D0C-0B0A-0908-0706-050403020100"])");
    RecoveryTranscriptIDStore duplicates(path("dup.json"));
    EXPECT_EQ(duplicates.ids(), QSet<QUuid>{a});

    writeAll(path("bad.json"), R"(["not-a-uuid"])");
    EXPECT_TRUE(RecoveryTranscriptIDStore(path("bad.json")).ids().isEmpty());

    // save() writes the given set and leaves ids() alone.
    ASSERT_TRUE(duplicates.save({a, b}).has_value());
    EXPECT_EQ(duplicates.ids().size(), 1);
    EXPECT_EQ(RecoveryTranscriptIDStore(path("dup.json")).ids().size(), 2);
}

}  // namespace
}  // namespace quorix
