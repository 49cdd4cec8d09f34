/*
 * Checks how a meeting becomes a Markdown file: the file name, the document text, the guarded
 * write into a folder, and the service that ties them to the user's settings. Meetings and
 * statements are built in a real store inside a temporary directory and rendered with a fixed
 * locale and time zone, so text can be compared exactly. The static write is judged by its return
 * value. The service reports through an error message and a finished signal, so its test changes
 * the settings step by step and waits for that signal before looking at the folder.
 */
#include "core/app_settings.h"
#include "model/action_item.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "speech/transcript_disk_service.h"
#include "support/core_application.h"
#include "support/loopback_http_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quorix::test {
namespace {

// Locale and zone are pinned so names and times do not follow the machine. Berlin is one hour
// ahead of UTC in January, so 14:04 UTC is written as 15-04 in file names and 3:04 PM in the
// document.
const MarkdownDateFormat kFormat{QStringLiteral("en_US"), QByteArrayLiteral("Europe/Berlin")};
// 5 January 2025, 15:04 in Berlin.
const QDateTime kStart = QDateTime(QDate(2025, 1, 5), QTime(14, 4, 0), Qt::UTC);

// Gives empty bytes when the file cannot be opened, so a missing file and an empty one look the
// same; compare the result with text that is not empty.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TranscriptExport : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        AppSettings::useStoreFile(dir.filePath(QStringLiteral("settings.ini")));
        auto opened = ModelContainer::open({.storePath = dir.filePath(QStringLiteral("Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        context = container->mainContext();
    }
    void TearDown() override { AppSettings::useStoreFile({}); }

    std::shared_ptr<Meeting> meeting(const QString& title, const QDateTime& start = kStart) {
        auto m = Meeting::create(title, start, MeetingType::virtualMeeting);
        context->insert(m);
        return m;
    }
    void addStatement(const std::shared_ptr<Meeting>& m, const QString& text, int secondsIn, const QString& label,
                      AudioSource source) {
        auto row = Transcript::create(text, kStart.addSecs(secondsIn), kStart.addSecs(secondsIn + 5), source);
        row->setSpeakerLabel(label);
        context->insert(row);
        row->setMeeting(m);
    }
    // Connects before the write so the signal cannot be missed, and disconnects before returning
    // because the lambda refers to the local flag. The result says whether the signal came, not
    // whether the write succeeded; errorMessage tells that.
    bool exportAndWait(TranscriptDiskService& service, const Meeting& m) {
        bool finished = false;
        auto connection = QObject::connect(&service, &TranscriptDiskService::exportFinished, [&] { finished = true; });
        service.writeTranscriptFile(m);
        const bool done = waitUntil([&] { return finished; });
        QObject::disconnect(connection);
        return done;
    }

    // Declared first so it is destroyed last: members go in reverse order, which releases the
    // context and container before the directory is removed.
    QTemporaryDir dir;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
};

TEST_F(TranscriptExport, FileNameTable) {
    // Characters such as a colon, slash, question mark or quote become hyphens and outer spaces
    // are cut, so " / " ends as a lone hyphen. Dots stay: "../.." gives "..-.." and, with the
    // extension, "..-...md". A blank title falls back to Meeting. 08:30 UTC becomes 09-30.
    const std::tuple<const char*, QDateTime, const char*> cases[] = {
        {"Q3: Plan/Review?", kStart, "2025-01-05_15-04_Q3- Plan-Review-.md"},
        {" / ", QDateTime(QDate(2025, 1, 6), QTime(8, 30), Qt::UTC), "2025-01-06_09-30_-.md"},
        {"", QDateTime(QDate(2025, 1, 6), QTime(8, 30), Qt::UTC), "2025-01-06_09-30_Meeting.md"},
        {"   ", QDateTime(QDate(2025, 1, 6), QTime(8, 30), Qt::UTC), "2025-01-06_09-30_Meeting.md"},
        {"../..", kStart, "2025-01-05_15-04_..-...md"},
        {"a\\b|c<d>e\"f*g", kStart, "2025-01-05_15-04_a-b-c-d-e-f-g.md"},
    };
    for (const auto& [title, start, expected] : cases) {
        EXPECT_EQ(transcriptFileName(*meeting(QString::fromUtf8(title), start), kFormat), QString::fromUtf8(expected))
            << title;
    }
}

TEST_F(TranscriptExport, DocumentWithSummaryActionItemsAndStatements) {
    auto m = meeting(QStringLiteral("Roadmap"));
    // This is 30 minutes and 59 seconds. The expected 30 shows that minutes are cut off, not
    // rounded, since rounding would give 31.
    m->setEndTime(kStart.addSecs(30 * 60 + 59));
    m->setAttendeeNames({QStringLiteral("Ann"), QStringLiteral("Bo")});
    auto summary = MeetingSummary::create(QStringLiteral("We agreed.\nTwo lines."), {QStringLiteral("Ship it")}, {},
                                          QStringLiteral("claude"), QStringLiteral("model"), m);
    context->insert(summary);
    auto ann = Speaker::create(QStringLiteral("Ann"), false);
    context->insert(ann);
    auto done = ActionItem::create(QStringLiteral("Write notes"), kStart.addDays(2), ann, summary);
    done->setIsCompleted(true);
    context->insert(done);
    context->insert(ActionItem::create(QStringLiteral("Call Bo"), std::nullopt, nullptr, summary));
    // The later statement is inserted first, so the expected order can come from the start times
    // but not from insertion. The [remote] mark is expected on this system audio row and not on
    // the microphone row.
    addStatement(m, QStringLiteral("Second"), 60, QStringLiteral("Remote Speaker 1"), AudioSource::systemAudio);
    addStatement(m, QStringLiteral("First"), 0, QStringLiteral("Ann"), AudioSource::microphone);
    ASSERT_TRUE(context->save().has_value());

    // The en_US time format puts a narrow no-break space, U+202F, before PM. It is spliced in by
    // name because in a literal it would look like a plain space.
    const QString nnbsp = QString(QChar(0x202F));
    const QString expected = QStringLiteral("# Roadmap\n"
                                            "Date: Jan 5, 2025, 3:04") + nnbsp + QStringLiteral("PM\n"
                                            "Duration: 30 minutes\n"
                                            "Type: Virtual Meeting\n"
                                            "Attendees: Ann, Bo\n"
                                            "\n"
                                            "## Summary\n"
                                            "We agreed.\nTwo lines.\n"
                                            "\n"
                                            "## Key Decisions\n"
                                            "- Ship it\n"
                                            "\n"
                                            "## Action Items\n"
                                            "- [x] Write notes (Ann) — due: Jan 7, 2025\n"
                                            "- [ ] Call Bo\n"
                                            "\n"
                                            "## Transcript\n"
                                            "\n"
                                            "[3:04") + nnbsp + QStringLiteral("PM] Ann: First\n"
                                            "\n"
                                            "[3:05") + nnbsp + QStringLiteral("PM] Remote Speaker 1 [remote]: Second\n");
    EXPECT_EQ(transcriptMarkdown(*m, kFormat), expected);
}

TEST_F(TranscriptExport, BareMeetingGoesStraightToTheTranscript) {
    auto m = meeting(QStringLiteral("Quick"));
    m->setEndTime(kStart.addSecs(59));
    ASSERT_TRUE(context->save().has_value());
    const QString text = transcriptMarkdown(*m, kFormat);
    // With no attendees, summary or action items, the blank line after the type leads directly to
    // the transcript heading, which is kept even with no statements under it.
    EXPECT_TRUE(text.contains(QStringLiteral("Duration: 0 minutes\nType: Virtual Meeting\n\n## Transcript\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("## Transcript\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("Attendees")));
}

TEST_F(TranscriptExport, WriteMarkdownRefusesEveryWayOutOfTheFolder) {
    const QString folder = dir.filePath(QStringLiteral("exports/nested"));
    ASSERT_TRUE(TranscriptDiskService::writeMarkdown(QStringLiteral("one"), QStringLiteral("a.md"), folder).has_value());
    ASSERT_TRUE(TranscriptDiskService::writeMarkdown(QStringLiteral("two"), QStringLiteral("a.md"), folder).has_value());
    EXPECT_EQ(readAll(folder + QStringLiteral("/a.md")), QByteArray("two"));  // replaced whole

    // The link's target does not exist. If a write followed the link it would create outside.md,
    // which the check after the loop would find.
    QFile::link(dir.filePath(QStringLiteral("outside.md")), folder + QStringLiteral("/link.md"));
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const std::tuple<const char*, QString, QString> refusals[] = {
        {"relative folder", QStringLiteral("exports"), QStringLiteral("a.md")},
        {"parent name", folder, QStringLiteral("..")},
        {"separator in name", folder, QStringLiteral("../escape.md")},
        {"symbolic link", folder, QStringLiteral("link.md")},
        {"folder under a file", dir.filePath(QStringLiteral("blocker/sub")), QStringLiteral("a.md")},
    };
    for (const auto& [name, where, file] : refusals) {
        const auto written = TranscriptDiskService::writeMarkdown(QStringLiteral("x"), file, where);
        ASSERT_FALSE(written.has_value()) << name;
        EXPECT_EQ(written.error().kind, TranscriptDiskError::Kind::writeFailed) << name;
        EXPECT_TRUE(written.error().message().startsWith(QStringLiteral("Could not write the transcript file: "))) << name;
    }
    // An error alone would not prove that nothing was written. From exports/nested, the name
    // ../escape.md leads to exports/escape.md, so that is the place to look.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("outside.md"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("exports/escape.md"))));

    QString broken = QStringLiteral("text");
    broken.append(QChar(0xD800));  // a lone surrogate cannot be UTF-8
    const auto encoded = TranscriptDiskService::writeMarkdown(broken, QStringLiteral("b.md"), folder);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().message(), QStringLiteral("Could not encode the transcript as text."));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/b.md")));
}

TEST_F(TranscriptExport, ServiceFollowsTheSettingsAndReportsTheOutcome) {
    TranscriptDiskService service(kFormat);
    auto m = meeting(QStringLiteral("Sync"));
    ASSERT_TRUE(context->save().has_value());

    service.writeTranscriptFile(*m);  // export off: nothing at all
    EXPECT_FALSE(service.errorMessage().has_value());

    AppSettings::setValue(SettingsKeys::saveTranscriptsToDisk, true);
    int changes = 0;
    QObject::connect(&service, &TranscriptDiskService::errorMessageChanged, [&] { ++changes; });
    // With no folder chosen the message is set before the call returns, so no wait is needed. The
    // second call produces the same text, and the count of 1 shows that the signal follows a
    // change of message, not a failed export.
    service.writeTranscriptFile(*m);
    service.writeTranscriptFile(*m);
    EXPECT_EQ(service.errorMessage(), QStringLiteral("“Save transcripts to disk” is on, but no folder is chosen."));
    EXPECT_EQ(changes, 1);

    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ::chmod(locked.toLocal8Bit().constData(), 0500);
    AppSettings::setValue(SettingsKeys::transcriptsDiskPath, locked);
    // Mode 0500 takes away the right to write in the folder. Root is not held back by mode bits,
    // so the failure is checked for other users alone.
    if (::geteuid() != 0) {
        ASSERT_TRUE(exportAndWait(service, *m));
        ASSERT_TRUE(service.errorMessage().has_value());
        EXPECT_TRUE(service.errorMessage()->startsWith(QStringLiteral("Could not write the transcript file: ")));
    }
    ::chmod(locked.toLocal8Bit().constData(), 0700);

    // This folder does not exist yet, so the export has to create it, and its success must also
    // clear the earlier message.
    const QString folder = dir.filePath(QStringLiteral("out"));
    AppSettings::setValue(SettingsKeys::transcriptsDiskPath, folder);
    ASSERT_TRUE(exportAndWait(service, *m));
    EXPECT_FALSE(service.errorMessage().has_value());
    const QString path = QDir(folder).filePath(service.fileName(*m));
    EXPECT_EQ(QString::fromUtf8(readAll(path)), service.markdown(*m));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);  // no temporary file left behind
}

}  // namespace
}  // namespace quorix::test
