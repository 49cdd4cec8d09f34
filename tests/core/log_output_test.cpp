/*
 * Checks the path of a log message from a Qt logging category to the terminal and the systemd
 * journal. The fixture's tests log through the ordinary Qt macros while the installed writers
 * collect lines and entries in vectors, which are then examined. The plain JournalEntry tests
 * build entries directly with journalEntryFor and read their fields. The last one sends such an
 * entry to the running journal and queries it back, so it is skipped where no journal is
 * available.
 */
#include "core/app_log.h"
#include "core/journal_entry.h"
#include "core/log_output.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <systemd/sd-journal.h>

#include <chrono>
#include <thread>

namespace quorix {
namespace {

// Installs the log output with writers that keep what they are given.
class LogOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogOutput::Writers writers;
        // Both writers capture this and append to the fixture's vectors, so they must not stay
        // installed once the fixture is gone. TearDown uninstalls them while the vectors still
        // exist.
        writers.journal = [this](const JournalEntry& entry) { journal.push_back(entry); };
        writers.terminal = [this](const QString& line) { terminal.push_back(line); };
        LogOutput::install(writers);
    }
    void TearDown() override { LogOutput::uninstall(); }

    std::vector<JournalEntry> journal;
    std::vector<QString> terminal;
};

TEST_F(LogOutputTest, AFailureInALoopLeavesAFewLinesAndACount) {
    for (int i = 0; i < 60; ++i) {
        qCCritical(AppLog::audio()).noquote() << QStringLiteral("Segment write failed (errno %1)").arg(28);
    }
    EXPECT_EQ(terminal.size(), 5u);
    LogOutput::flush(true);
    ASSERT_EQ(terminal.size(), 6u);
    EXPECT_TRUE(terminal.back().contains(QStringLiteral("repeated 55 more times"))) << terminal.back().toStdString();
    ASSERT_EQ(journal.size(), 6u);
    EXPECT_EQ(journal.back().field("QUORIX_CATEGORY"), QByteArray("audio"));
}

TEST_F(LogOutputTest, TheJournalGetsTheCategoryAsAFieldAndPrivateValuesRedacted) {
    // Set explicitly so that the redaction expected below does not depend on the state an earlier
    // test left behind.
    AppLog::setPrivateLoggingEnabled(false);
    qCWarning(AppLog::meeting()).noquote() << "Ended:" << AppLog::privateValue(QStringLiteral("Salary review"));
    ASSERT_EQ(journal.size(), 1u);
    const JournalEntry& entry = journal.front();
    EXPECT_EQ(entry.field("QUORIX_CATEGORY"), QByteArray("meeting"));
    EXPECT_EQ(entry.field("PRIORITY"), QByteArray("4"));
    EXPECT_EQ(entry.field("SYSLOG_IDENTIFIER"), QByteArray("quorix"));
    EXPECT_EQ(entry.field("MESSAGE"), QByteArray("Ended: <private>"));
    // Looks through the whole entry, because a private value could also leak through a field other
    // than MESSAGE.
    for (const QByteArray& field : entry.fields) EXPECT_FALSE(field.contains("Salary"));
}

TEST(JournalEntry, PriorityAndCategoryFollowTheMessage) {
    // Priorities follow the syslog levels, from 7 for debug down to 2 for fatal. The
    // com.quorix.app. prefix is dropped from a category, a foreign one such as qt.qpa.xcb is kept
    // whole, and a null category becomes "default".
    const std::vector<std::tuple<QtMsgType, const char*, QByteArray, QByteArray>> table = {
        {QtDebugMsg, "com.quorix.app.vad", "7", "vad"},
        {QtInfoMsg, "com.quorix.app.export", "6", "export"},
        {QtWarningMsg, "qt.qpa.xcb", "4", "qt.qpa.xcb"},
        {QtCriticalMsg, "com.quorix.app.transcription", "3", "transcription"},
        {QtFatalMsg, nullptr, "2", "default"},
    };
    for (const auto& [type, category, priority, field] : table) {
        const JournalEntry entry = journalEntryFor(type, category, QStringLiteral("text"));
        EXPECT_EQ(entry.field("PRIORITY"), priority);
        EXPECT_EQ(entry.field("QUORIX_CATEGORY"), field);
    }
    const JournalEntry located = journalEntryFor(QtInfoMsg, "x", QStringLiteral("t"), "a.cpp", 12, "f()");
    EXPECT_EQ(located.field("CODE_FILE"), QByteArray("a.cpp"));
    EXPECT_EQ(located.field("CODE_LINE"), QByteArray("12"));
}

// Writes through the real journal and reads the entry back by its category field.
TEST(JournalEntry, TheRealJournalStoresTheCategoryField) {
    if (!Journal::isAvailable()) {
        GTEST_SKIP() << "no systemd journal in this session";
    }
    // A fresh token makes the message unique, so the match below cannot find a probe from an
    // earlier run.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(Journal::send(journalEntryFor(QtInfoMsg, "com.quorix.app.app", QStringLiteral("journal probe ") + token)));

    sd_journal* journal = nullptr;
    ASSERT_EQ(sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY), 0);
    const QByteArray match = "MESSAGE=journal probe " + token.toUtf8();
    // A length of 0 tells sd_journal_add_match to measure the string itself.
    sd_journal_add_match(journal, match.constData(), 0);
    bool found = false;
    // The journal stores entries asynchronously, so the search starts again from the head up to 50
    // times, 100 ms apart, which allows about five seconds.
    for (int attempt = 0; attempt < 50 && !found; ++attempt) {
        sd_journal_seek_head(journal);
        if (sd_journal_next(journal) > 0) {
            const void* data = nullptr;
            size_t length = 0;
            ASSERT_EQ(sd_journal_get_data(journal, "QUORIX_CATEGORY", &data, &length), 0);
            // The journal returns the data with the field name and equals sign in front, not the
            // bare value.
            EXPECT_EQ(QByteArray(static_cast<const char*>(data), static_cast<int>(length)), "QUORIX_CATEGORY=app");
            // A negative result means the entry has no such field, as it was built without a
            // source location.
            EXPECT_LT(sd_journal_get_data(journal, "CODE_FILE", &data, &length), 0) << "no location of our own";
            found = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    sd_journal_close(journal);
    EXPECT_TRUE(found) << "the probe did not reach the journal";
}

}  // namespace
}  // namespace quorix
