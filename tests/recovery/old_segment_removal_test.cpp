// The daily maintenance pass removes old segment files only where audio recovery is done with
// them: real segment files with sidecars, a real store of statements, the real recovery scan and
// the real maintenance service, a manual clock a month after the recordings.
#include "recovery_fixture.h"
#include "support/store_sql.h"

#include <QFileInfo>

namespace quorix::test {
namespace {

class OldSegmentRemoval : public RecoveryFixture {
protected:
    // A segment of two minutes of speech with its sidecar.
    QString recordSegment(AudioSource source, const QDateTime& start) {
        const QString path = writeSegment(source, start, tone(120));
        QFile sidecar(sidecarOf(path));
        EXPECT_TRUE(sidecar.open(QIODevice::WriteOnly));
        sidecar.write("{}");
        sidecar.close();
        setModified(path, start.addSecs(120));
        return path;
    }
    static QString sidecarOf(const QString& path) {
        const QFileInfo file(path);
        return file.dir().filePath(file.completeBaseName() + QStringLiteral(".json"));
    }
    void transcribe(const QString& text, const QDateTime& start, AudioSource source = AudioSource::microphone) {
        addStatement(text, start, start.addSecs(120), source);
    }
};

TEST_F(OldSegmentRemoval, OnlyOldSegmentsWhoseSpeechIsTranscribedGoWithTheirSidecars) {
    const QDateTime now = kSegmentStart.addDays(31);
    const QDateTime recent = now.addDays(-29);
    struct Case {
        const char* name;
        AudioSource source;
        QDateTime start;
        bool transcribed;
        bool isProtected;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"old and transcribed", AudioSource::microphone, kSegmentStart, true, false, true},
        {"old system audio, transcribed", AudioSource::systemAudio, kSegmentStart.addSecs(600), true, false, true},
        {"old, its speech never transcribed", AudioSource::microphone, kSegmentStart.addSecs(3600), false, false, false},
        {"old, transcribed, but protected by recovery", AudioSource::microphone, kSegmentStart.addSecs(7200), true, true,
         false},
        {"transcribed, last written 29 days ago", AudioSource::microphone, recent, true, false, false},
    };
    QSet<QString> protectedFiles;
    std::vector<QString> paths;
    for (const Case& c : cases) {
        paths.push_back(recordSegment(c.source, c.start));
        if (c.transcribed) transcribe(QString::fromLatin1(c.name), c.start, c.source);
        if (c.isProtected) protectedFiles.insert(paths.back());
    }
    // Not a segment: never touched, however old.
    const QString other = QDir(audioFolder).filePath(QStringLiteral("notes.txt"));
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    setModified(other, kSegmentStart);

    clock->set(now);
    recovery->configure(environment());
    cleanup->setProtectedFileURLs(protectedFiles);
    cleanup->setFinishedSegmentsQuery([this] { return recovery->segmentsDoneWith(); });
    QCoro::waitFor(cleanup->runDailyCleanup());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(QFile::exists(paths[i]), !cases[i].removed);
        EXPECT_EQ(QFile::exists(sidecarOf(paths[i])), !cases[i].removed);
    }
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_EQ(cleanup->audioFileCount(), 7) << "three segments with their sidecars and the other file are left";
}

// A computer that is off at the daily hour still gets there: the launch removes them as well.
TEST_F(OldSegmentRemoval, TheLaunchRemovesThemTooForAComputerThatIsOffAtTheDailyHour) {
    const QString old = recordSegment(AudioSource::microphone, kSegmentStart);
    transcribe(QStringLiteral("said"), kSegmentStart);
    const QString untranscribed = recordSegment(AudioSource::microphone, kSegmentStart.addSecs(600));
    clock->set(kSegmentStart.addDays(31));
    recovery->configure(environment());
    cleanup->setFinishedSegmentsQuery([this] { return recovery->segmentsDoneWith(); });
    cleanup->start();
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(old); }, 10000));
    EXPECT_FALSE(QFile::exists(sidecarOf(old)));
    EXPECT_TRUE(QFile::exists(untranscribed));
    EXPECT_EQ(cleanup->armedDailyPasses().size(), 1u) << "the launch does not stand in for the daily pass";
}

// Where recovery cannot tell what it still needs, nothing is removed: no store, or a store whose
// statements cannot be read.
TEST_F(OldSegmentRemoval, NothingGoesWhenRecoveryCannotTell) {
    const QString path = recordSegment(AudioSource::microphone, kSegmentStart);
    transcribe(QStringLiteral("said"), kSegmentStart);
    clock->set(kSegmentStart.addDays(31));
    cleanup->setFinishedSegmentsQuery([this] { return recovery->segmentsDoneWith(); });

    AudioRecoveryEnvironment noStore = environment();
    noStore.modelContext = [] { return std::shared_ptr<ModelContext>(); };
    recovery->configure(noStore);
    QCoro::waitFor(cleanup->runDailyCleanup());
    EXPECT_TRUE(QFile::exists(path)) << "removed without a store";

    recovery->configure(environment());
    test::runSqlOnStoreFile(container->storePath(), "ALTER TABLE Transcript RENAME TO TranscriptGone");
    QCoro::waitFor(cleanup->runDailyCleanup());
    EXPECT_TRUE(QFile::exists(path)) << "removed while the statements could not be read";
    EXPECT_TRUE(QFile::exists(sidecarOf(path)));
}

}  // namespace
}  // namespace quorix::test
