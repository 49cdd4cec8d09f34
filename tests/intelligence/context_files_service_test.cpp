/*
 * Checks the service that keeps a user's soul.md and preferences.md in one folder: installing the
 * defaults, reading, writing, merging vocabulary terms and building the text put in front of a
 * prompt. Most tests construct the service over a temporary folder, which installs the missing
 * defaults at once, then act through it and compare the files on disk. Some change a file behind
 * the service's back to see how it copes. Two limits run through the cases, a cap on lines for
 * writes and a cap on bytes for both reads and writes.
 */
#include "intelligence/context_files_service.h"

#include "support/core_application.h"
#include "support/event_loop.h"
#include "support/named_pipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorix {
namespace {

// A file that cannot be opened reads as "<missing>", which keeps it apart from an empty file.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

// Goes around the service. Opening for writing empties an existing file but creates no folders, so
// the parent has to exist. The bytes are on disk when the function returns, because the QFile
// closes as it goes out of scope.
void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString defaultResource(const char* name) { return readAll(QStringLiteral(":/DefaultContext/") + QLatin1String(name)); }

// The folder lies two levels below the temporary one and is not made here. Creating it is up to
// the service, or to a test that wants files in place before the service starts.
class ContextFiles : public ::testing::Test {
protected:
    QString folder() const { return QDir(root.path()).filePath("Quorix/context"); }
    QString file(const char* name) const { return QDir(folder()).filePath(QLatin1String(name)); }

    QTemporaryDir root;
};

TEST_F(ContextFiles, FirstLaunchInstallsBothDefaultsInAPrivateFolder) {
    const ContextFilesService service(folder());
    // A missing resource would read as "<missing>", and so would a file that was never installed.
    // The comparisons below would then agree on nothing, so the resource is shown to be real
    // first.
    EXPECT_FALSE(defaultResource("soul.md").startsWith('<'));
    EXPECT_EQ(readAll(file("soul.md")), defaultResource("soul.md"));
    EXPECT_EQ(readAll(file("preferences.md")), defaultResource("preferences.md"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
    // The mask drops the file type and leaves the permission bits: the owner may do everything,
    // all others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ContextFiles, AFolderThatCannotBeMadeLeavesTheAppWithoutDefaults) {
    // A regular file takes the name of the parent folder, so "Quorix/context" cannot be created.
    // The constructor reports nothing; the failure appears when something is written.
    writeRaw(QDir(root.path()).filePath("Quorix"), "a file where the folder should be");
    const ContextFilesService service(folder());
    EXPECT_FALSE(QFileInfo::exists(file("soul.md")));
    EXPECT_EQ(service.readSoul(), QString());
    const auto written = service.writePreferences(QStringLiteral("Short."));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ContextFilesError::Kind::writeFailed);
}

TEST_F(ContextFiles, AnExistingFileIsNeverReplaced) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    // An empty file still counts as existing. It gets neither the default text nor the line with
    // the name, while the other default is installed as usual.
    writeRaw(file("soul.md"), "");
    const ContextFilesService service(folder(), [] { return std::optional<QString>(QStringLiteral("Ana")); });
    EXPECT_EQ(readAll(file("soul.md")), QString());
    EXPECT_EQ(readAll(file("preferences.md")), defaultResource("preferences.md"));
}

TEST_F(ContextFiles, AFreshSoulNamesTheUserWhenKnown) {
    const ContextFilesService service(folder(), [] { return std::optional<QString>(QStringLiteral("Ana Lima")); });
    // The name goes into soul.md only, as a line and a blank line ahead of the unchanged default.
    EXPECT_EQ(readAll(file("soul.md")), QStringLiteral("My name is Ana Lima.\n\n") + defaultResource("soul.md"));
    EXPECT_EQ(readAll(file("preferences.md")), defaultResource("preferences.md"));
}

TEST_F(ContextFiles, DefaultsStayWithinTheLineCapAndCarryAVocabularySection) {
    const ContextFilesService service(folder());
    EXPECT_LE(ContextFilesService::lineCount(service.readSoul()), ContextFilesService::lineCap);
    EXPECT_LE(ContextFilesService::lineCount(service.readPreferences()), ContextFilesService::lineCap);
    // The line feeds on both sides make this match a whole heading line; "### Vocabulary" would
    // not do.
    EXPECT_TRUE(service.readSoul().contains(QStringLiteral("\n## Vocabulary\n")));
}

TEST(ContextLineCount, CountsPiecesBetweenNewlineCharacters) {
    struct Case {
        QString text;
        int lines;
    };
    // The count is the number of separators plus one, so an empty text has one line and "a\nb\n"
    // has three. A carriage return followed by a line feed is a single separator: "a\r\n\r\nb"
    // holds two and counts three lines. Vertical tab, form feed and the Unicode line ends separate
    // as well.
    const Case cases[] = {
        {"", 1},          {"one", 1},         {"a\nb\n", 3},       {"a\r\nb", 2},      {"a\rb", 2},
        {"a\r\n\r\nb", 3}, {"a\vb\fc", 3},     {QStringLiteral("a\u2028b\u2029c\u0085d"), 4}, {"\n", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContextFilesService::lineCount(c.text), c.lines) << c.text.toStdString();
    }
}

TEST_F(ContextFiles, WritesAreCappedAt200Lines) {
    const ContextFilesService service(folder());
    QStringList lines;
    for (int i = 0; i < 200; ++i) lines.append(QStringLiteral("line %1").arg(i));
    const QString exactly200 = lines.join('\n');
    ASSERT_TRUE(service.writePreferences(exactly200).has_value());
    EXPECT_EQ(readAll(file("preferences.md")), exactly200);

    const auto refused = service.writePreferences(exactly200 + '\n');
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ContextFilesError::Kind::tooLong);
    EXPECT_EQ(refused.error().localizedDescription(), QStringLiteral("Content is 201 lines, exceeds the 200-line cap."));
    EXPECT_EQ(readAll(file("preferences.md")), exactly200);
}

TEST_F(ContextFiles, WritesFailWithAReason) {
    const ContextFilesService service(folder());
    struct Case {
        const char* name;
        QString content;
        QString fileName;
        const char* messageStart;
    };
    // 0xD800 is one half of a surrogate pair and has no UTF-8 form by itself. The last content is
    // one byte over the cap, hence the rounded 128.0 KB in its message, and it is a single line so
    // that the line cap cannot be what refuses it.
    const Case cases[] = {
        {"lone surrogate", QString(QChar(0xD800)), "soul.md", "Failed to save context file: Could not encode content as UTF-8"},
        {"another file", "x", "../notes.md", "Failed to save context file: Unknown context file"},
        {"a path", "x", "sub/soul.md", "Failed to save context file: Unknown context file"},
        {"more than a read takes back", QString(ContextFilesService::maxReadBytes + 1, QLatin1Char('x')), "soul.md",
         "Failed to save context file: The content is 128.0 KB, more than the 128 KB a context file may hold"},
    };
    const QString soulBefore = readAll(file("soul.md"));
    for (const Case& c : cases) {
        const auto result = service.write(c.content, c.fileName);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_TRUE(result.error().localizedDescription().startsWith(QLatin1String(c.messageStart))) << c.name;
    }
    // This is where "../notes.md" would have landed, one level above the context folder.
    EXPECT_FALSE(QFileInfo::exists(QDir(root.path()).filePath("Quorix/notes.md")));
    EXPECT_EQ(readAll(file("soul.md")), soulBefore);
    EXPECT_FALSE(service.read(QStringLiteral("soul.md")).problem.has_value());

    // The folder disappears after the service was constructed. A write then fails and does not
    // bring the folder back; only construction installs it.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    const auto missingFolder = service.writeSoul(QStringLiteral("x"));
    ASSERT_FALSE(missingFolder.has_value());
    EXPECT_EQ(missingFolder.error().kind(), ContextFilesError::Kind::writeFailed);
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(ContextFiles, ReadsOfMissingOrBrokenFilesAreEmpty) {
    const ContextFilesService service(folder());
    QFile::remove(file("soul.md"));
    // The bytes 0xFF and 0xFE never occur in UTF-8. The file is there but cannot be decoded, and
    // these plain readers give an empty text for it just as for the missing one.
    writeRaw(file("preferences.md"), QByteArray("\xff\xfe bad", 6));
    EXPECT_EQ(service.readSoul(), QString());
    EXPECT_EQ(service.readPreferences(), QString());
    EXPECT_TRUE(service.vocabulary().isEmpty());
}

// What read() says of each kind of file, and that neither a whole-file write nor a vocabulary
// merge goes over one that could not be read whole.
TEST_F(ContextFiles, AFileThatCouldNotBeReadWholeIsNamedAndNeverWrittenOver) {
    test::ensureCoreApplication();
    const ContextFilesService service(folder());
    // Whole lines of 14 bytes are added until the size passes the cap, so the file ends up at most
    // 14 bytes too large.
    QByteArray large;
    while (large.size() <= ContextFilesService::maxReadBytes) large += "- a term line\n";
    struct Case {
        const char* name;
        std::optional<QByteArray> bytes;  // none: a named pipe with no writer
        bool linked;                      // soul.md is a link to the file, kept in another folder
        std::optional<ContextFilesError::Kind> problem;
        const char* readText;  // the start of what read() gives
    };
    // A single byte that is not UTF-8 makes the whole text unreadable; it is not patched with
    // replacement characters. A file over the cap is the one case that gives both a problem and
    // some text, namely its beginning.
    const Case cases[] = {
        {"UTF-8", QByteArray("Caf\xc3\xa9\n"), false, std::nullopt, "Caf\u00e9\n"},
        {"a link to UTF-8 text", QByteArray("Linked\n"), true, std::nullopt, "Linked\n"},
        {"one Latin-1 byte", QByteArray("Line 1\nCaf\xe9\nLine 3\n"), false, ContextFilesError::Kind::unreadable, ""},
        {"a named pipe", std::nullopt, false, ContextFilesError::Kind::unreadable, ""},
        {"a link to a named pipe", std::nullopt, true, ContextFilesError::Kind::unreadable, ""},
        {"larger than the read cap", large, false, ContextFilesError::Kind::tooLarge, "- a term line\n- a term line\n"},
    };
    const QString elsewhere = QDir(root.path()).filePath("elsewhere.md");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link takes away the link and not its target, so both names are cleared before
        // each case.
        QFile::remove(file("soul.md"));
        QFile::remove(elsewhere);
        // In the linked cases the content or the pipe is made at the other path, and soul.md only
        // points to it.
        const QString target = c.linked ? elsewhere : file("soul.md");
        std::optional<test::NamedPipe> pipe;
        if (c.bytes) {
            writeRaw(target, *c.bytes);
        } else {
            pipe.emplace(target);
            ASSERT_TRUE(pipe->isMade());
        }
        if (c.linked) {
            ASSERT_TRUE(QFile::link(elsewhere, file("soul.md")));
        }
        // A pipe is refused as what it is at the open, never waited on.
        ContextFileText read;
        if (pipe) {
            ASSERT_TRUE(test::endsWithoutWaitingOnPipes([&] { read = service.read("soul.md"); }, {&*pipe}));
        } else {
            read = service.read("soul.md");
        }
        const QString expected = QString::fromUtf8(c.readText);
        // Every string starts with an empty one, so an expected empty text needs a check of its
        // own.
        EXPECT_TRUE(expected.isEmpty() ? read.text.isEmpty() : read.text.startsWith(expected));
        EXPECT_LE(read.text.toUtf8().size(), ContextFilesService::maxReadBytes);
        ASSERT_EQ(read.problem.has_value(), c.problem.has_value());
        if (!c.problem) {
            if (!c.linked) {
                EXPECT_TRUE(service.addVocabulary({QStringLiteral("Quorix")}).has_value());
            }
            // What follows is about files with a problem: neither way of writing may touch them.
            continue;
        }
        EXPECT_EQ(read.problem->kind(), *c.problem);
        EXPECT_TRUE(read.problem->localizedDescription().startsWith("soul.md ")) << read.problem->localizedDescription().toStdString();
        if (pipe) {
            EXPECT_TRUE(read.problem->localizedDescription().startsWith("soul.md could not be read: it is not a regular file."))
                << read.problem->localizedDescription().toStdString();
        }
        const auto added = service.addVocabulary({QStringLiteral("Quorix")});
        ASSERT_FALSE(added.has_value());
        // The merge reads the file first and passes on the same reason that read() gave, so the
        // user learns what is wrong with the file and not just that the merge failed.
        EXPECT_EQ(added.error().localizedDescription(), read.problem->localizedDescription());
        EXPECT_FALSE(service.writeSoul(QStringLiteral("Replaced\n")).has_value());
        if (c.bytes) {
            // The raw bytes are compared here, because decoding them as readAll() does would hide
            // a change to the invalid byte.
            QFile kept(file("soul.md"));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), *c.bytes) << "the user's text, untouched";
        } else {
            // isFile() follows links, so this covers both pipe cases: a regular file put in place
            // of the pipe or of the link would make it true.
            EXPECT_FALSE(QFileInfo(file("soul.md")).isFile()) << "the pipe is still there, not replaced";
        }
    }
}

// The vocabulary transcription asks for every chunk comes from memory: this service's writes
// change it at once, an edit made elsewhere is picked up by the thread pool, and a file larger
// than the read cap gives the terms of its first lines.
TEST_F(ContextFiles, TheVocabularyFollowsTheFileWithoutReadingItOnTheCallersThread) {
    test::ensureCoreApplication();
    const ContextFilesService service(folder());
    ASSERT_TRUE(service.writeSoul(QStringLiteral("## Vocabulary\n- Alpha\n")).has_value());
    // Asked once without waiting, since a write through the service has to show in the vocabulary
    // at once.
    EXPECT_EQ(service.vocabulary(), QStringList{"Alpha"});

    writeRaw(file("soul.md"), "## Vocabulary\n- Beta\n- Gamma\n");
    // The first answers may still be the old terms. Asking again while the loop turns gives the
    // pool time to read the file and replace them.
    EXPECT_TRUE(test::waitUntil([&] { return service.vocabulary() == QStringList({"Beta", "Gamma"}); }));

    QByteArray large("## Vocabulary\n- Delta\n");
    while (large.size() <= 4 * ContextFilesService::maxReadBytes) large += "Some text that is no term at all.\n";
    // This second section starts far behind the cap, so its term may not appear. A reader that
    // took in the whole file would return both terms.
    large += "## Vocabulary\n- Beyond the cap\n";
    writeRaw(file("soul.md"), large);
    EXPECT_TRUE(test::waitUntil([&] { return service.vocabulary() == QStringList({"Delta"}); }));
}

// What goes in front of a system prompt holds at most the read cap of each file.
TEST_F(ContextFiles, APromptCarriesAtMostTheReadCapOfEachFile) {
    // Constructed for its effect on the folder: it installs the default soul.md, so that the
    // prompt is built from both files.
    const ContextFilesService service(folder());
    QByteArray large;
    while (large.size() <= 8 * ContextFilesService::maxReadBytes) large += "A preference that goes on and on.\n";
    writeRaw(file("preferences.md"), large);
    const QString prompt = ContextFilesService::systemPrompt(folder(), QStringLiteral("Summarize."));
    EXPECT_TRUE(prompt.contains("A preference that goes on and on."));
    // Two files at the cap each, with 1024 bytes to spare for the headings and the instruction.
    // The preferences file alone is more than eight times the cap.
    EXPECT_LT(prompt.toUtf8().size(), 2 * ContextFilesService::maxReadBytes + 1024);
    EXPECT_TRUE(prompt.endsWith("Summarize."));
}

// The section heading matches in any case and with extra spaces. The bullet without text is
// skipped, "ALPHA" repeats "Alpha", and the plain line is no term. A third-level heading does not
// end the section, so the indented Gamma still belongs to it, but "## Projects" does, so Delta is
// left out.
const char* const sectionedSoul =
    "Intro line\n"
    "##   VOCABULARY  \n"
    "- Alpha\n"
    "* Beta\n"
    "-    \n"
    "- ALPHA\n"
    "plain text\n"
    "### Third level\n"
    "  - Gamma\t\n"
    "\n"
    "## Projects\n"
    "- Delta\n";

TEST(ContextVocabulary, ParsesBulletsOfEveryVocabularySection) {
    EXPECT_EQ(ContextFilesService::vocabularyTerms(sectionedSoul), QStringList({"Alpha", "Beta", "Gamma"}));
    // Terms are gathered from both sections and compared across them, so the last "one" is a
    // repeat of "One". Bullets ahead of the first section or under another heading do not count.
    EXPECT_EQ(ContextFilesService::vocabularyTerms("- Before\n## Vocabulary\n- One\n## Other\n- No\n## vocabulary\n- Two\n- one\n"),
              QStringList({"One", "Two"}));
    EXPECT_TRUE(ContextFilesService::vocabularyTerms("# Vocabulary\n- Not\n").isEmpty());
}

TEST_F(ContextFiles, AddingVocabularyInsertsAfterTheLastTermOfTheSection) {
    const ContextFilesService service(folder());
    ASSERT_TRUE(service.writeSoul(sectionedSoul).has_value());
    // "alpha" is already in the section, and the two spellings of Epsilon are one term once they
    // are trimmed and compared without case. Only the first is added, and only it is returned.
    const auto added = service.addVocabulary({QStringLiteral("alpha"), QStringLiteral("  Epsilon\t"), QStringLiteral("epsilon")});
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, QStringList({"Epsilon"}));
    // The new bullet follows the Gamma line, ahead of the blank line that closes the section. The
    // rest of the text, odd spacing included, stays as it was.
    EXPECT_EQ(readAll(file("soul.md")), QString(sectionedSoul).replace("  - Gamma\t\n", "  - Gamma\t\n- Epsilon\n"));
}

TEST_F(ContextFiles, AddingVocabularyToABlankSectionGoesRightAfterItsHeading) {
    const ContextFilesService service(folder());
    ASSERT_TRUE(service.writeSoul("## Vocabulary\n\n\n## Next\n").has_value());
    ASSERT_TRUE(service.addVocabulary({QStringLiteral("Zeta")}).has_value());
    // With no term to follow, the heading itself is the anchor, and the blank lines move down
    // unchanged.
    EXPECT_EQ(readAll(file("soul.md")), QStringLiteral("## Vocabulary\n- Zeta\n\n\n## Next\n"));
}

TEST_F(ContextFiles, AddingVocabularyWithoutASectionAppendsOne) {
    const ContextFilesService service(folder());
    struct Case {
        const char* name;
        std::optional<QByteArray> before;  // none: the file is missing
        QString after;
    };
    // A new section is set off by a blank line, and only the missing line feeds are added: "Hello"
    // needs two, "Hello\n\n" none. A missing file is treated as empty text, so it begins with
    // both. The last case already has a section, and its line ends are all rewritten as line
    // feeds.
    const Case cases[] = {
        {"missing file", std::nullopt, "\n\n## Vocabulary\n\n- Quorix\n"},
        {"one word", QByteArray("Hello"), "Hello\n\n## Vocabulary\n\n- Quorix\n"},
        {"ends with two line feeds", QByteArray("Hello\n\n"), "Hello\n\n## Vocabulary\n\n- Quorix\n"},
        {"carriage returns become line feeds", QByteArray("## Vocabulary\r\n- A\r\n"), "## Vocabulary\n- A\n- Quorix\n"},
    };
    for (const Case& c : cases) {
        QFile::remove(file("soul.md"));
        if (c.before) writeRaw(file("soul.md"), *c.before);
        const auto added = service.addVocabulary({QStringLiteral("Quorix")});
        ASSERT_TRUE(added.has_value()) << c.name;
        EXPECT_EQ(readAll(file("soul.md")), c.after) << c.name;
    }
}

TEST_F(ContextFiles, AddingNothingNewLeavesTheFileAlone) {
    const ContextFilesService service(folder());
    ASSERT_TRUE(service.writeSoul(sectionedSoul).has_value());
    const QFileInfo written(file("soul.md"));
    // Two of these terms are present in another case and the third is blank. Having nothing to add
    // is a success with an empty list, not an error.
    const auto added = service.addVocabulary({QStringLiteral("beta"), QStringLiteral("  "), QStringLiteral("GAMMA")});
    ASSERT_TRUE(added.has_value());
    EXPECT_TRUE(added->isEmpty());
    EXPECT_EQ(QFileInfo(file("soul.md")).lastModified(), written.lastModified());
    EXPECT_EQ(QFileInfo(file("soul.md")).fileTime(QFileDevice::FileMetadataChangeTime),
              written.fileTime(QFileDevice::FileMetadataChangeTime));
}

TEST_F(ContextFiles, AddingPastTheCapAddsNothing) {
    const ContextFilesService service(folder());
    QString full = QStringLiteral("## Vocabulary\n");
    // The heading and 198 terms end in 199 line feeds, which count as 200 lines. One more term
    // would make 201, so the merge is refused as a whole and the file keeps its text.
    for (int i = 0; i < 198; ++i) full += QStringLiteral("- term%1\n").arg(i);  // 200 lines with the final one
    ASSERT_EQ(ContextFilesService::lineCount(full), 200);
    ASSERT_TRUE(service.writeSoul(full).has_value());
    const auto added = service.addVocabulary({QStringLiteral("overflow")});
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().kind(), ContextFilesError::Kind::tooLong);
    EXPECT_EQ(readAll(file("soul.md")), full);
}

TEST(ContextPromptContext, JoinsTheNonBlankFiles) {
    QTemporaryDir folder;
    const QString soul = folder.filePath("soul.md");
    const QString preferences = folder.filePath("preferences.md");
    EXPECT_EQ(ContextFilesService::promptContext(soul, preferences), QString());

    // White space alone counts as blank, and the heading of a blank file is left out along with
    // it.
    writeRaw(soul, " \t\n\r\n");
    writeRaw(preferences, "Be brief.");
    EXPECT_EQ(ContextFilesService::promptContext(soul, preferences),
              QStringLiteral("# Summary & digest preferences\n\nBe brief."));

    // The text goes in untrimmed. Its own final line feed and the blank line between the parts add
    // up to the two empty lines expected before the next heading.
    writeRaw(soul, "  I run sales.\n");
    EXPECT_EQ(ContextFilesService::promptContext(soul, preferences),
              QStringLiteral("# About the user\n\n  I run sales.\n\n\n# Summary & digest preferences\n\nBe brief."));
}

}  // namespace
}  // namespace quorix
