#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace quorix {

// A refused write of a context file, or what is wrong with one that could not be read whole.
class ContextFilesError {
public:
    enum class Kind { writeFailed, tooLong, unreadable, tooLarge };

    static ContextFilesError writeFailed(const QString& reason) { return {Kind::writeFailed, reason, 0, 0}; }
    static ContextFilesError tooLong(int actual, int max) { return {Kind::tooLong, {}, actual, max}; }
    // The file could not be read at all (not UTF-8 text, not a regular file, no access).
    static ContextFilesError unreadable(const QString& fileName, const QString& why);
    // The file is larger than ContextFilesService::maxReadBytes: only its beginning is read.
    static ContextFilesError tooLarge(const QString& fileName, qint64 bytes);

    Kind kind() const { return kind_; }
    int actual() const { return actual_; }
    int max() const { return max_; }
    QString localizedDescription() const;

private:
    ContextFilesError(Kind kind, QString reason, int actual, int max)
        : kind_(kind), reason_(std::move(reason)), actual_(actual), max_(max) {}

    Kind kind_;
    QString reason_;
    int actual_;
    int max_;
};

// A context file as read: its text (the whole lines within the first maxReadBytes of a larger
// file; empty when it is not UTF-8) and, when the file could not be read whole, why.
struct ContextFileText {
    QString text;
    std::optional<ContextFilesError> problem;
};

// The user's two Markdown context files, "soul.md" (who the user is, with its "## Vocabulary"
// section) and "preferences.md" (how summaries and digests should read), in the private folder
// "context" of the data folder. Creating the service makes the folder and installs the default
// files that are missing; reads never fail, and read at most maxReadBytes of a file; writes are
// atomic, capped at 200 lines and maxReadBytes, and refused over a file that could not be read
// whole (it keeps the user's text until the user mends it).
class ContextFilesService {
public:
    static constexpr int lineCap = 200;
    static constexpr qint64 maxReadBytes = 128 * 1024;
    static constexpr const char* soulFileName = "soul.md";
    static constexpr const char* preferencesFileName = "preferences.md";

    // The name of the speaker flagged as the user, put in front of a freshly installed soul.md.
    using UserNameLookup = std::function<std::optional<QString>()>;

    // Makes `directory` (private, mode 0700) and installs the missing defaults.
    explicit ContextFilesService(QString directory, UserNameLookup userName = {});

    // The process-wide instance over AppPaths::contextDirectory(); the first call (at launch)
    // prepares the folder. The lookup only matters on that first call; by default it asks
    // SummarizationService for the speaker flagged as the user.
    static ContextFilesService& shared(UserNameLookup userName = {});

    const QString& contextDirectory() const { return directory_; }
    QString soulPath() const;
    QString preferencesPath() const;

    // The file's text as read() gives it.
    QString readSoul() const;
    QString readPreferences() const;
    // "soul.md" or "preferences.md" with what is wrong with it, if anything.
    ContextFileText read(const QString& fileName) const;
    static ContextFileText readFile(const QString& path);

    // Replaces "soul.md" or "preferences.md" (no other name is accepted) with the content.
    std::expected<void, ContextFilesError> write(const QString& content, const QString& fileName) const;
    std::expected<void, ContextFilesError> writeSoul(const QString& content) const;
    std::expected<void, ContextFilesError> writePreferences(const QString& content) const;

    // The bullet terms of the vocabulary sections of soul.md, first spelling kept. Never touches
    // the disk on the calling thread: gives the terms last read, and has the thread pool check
    // the file (its size, time and inode) and read it again only when it changed. This service's
    // own writes update the terms at once.
    QStringList vocabulary() const;

    // Adds the terms that are new (compared without case) and returns them, trimmed, in the
    // order given. Nothing is written when no term is new.
    std::expected<QStringList, ContextFilesError> addVocabulary(const QStringList& terms) const;

    // "# About the user" and "# Summary & digest preferences" sections for the non-blank
    // files, joined by an empty line; the empty string when both are blank or missing.
    static QString promptContext(const QString& soulPath, const QString& preferencesPath);
    // The system prompt of a summary or digest: the prompt context of the two files in the folder,
    // a "---" separator and the task's fixed prompt; the fixed prompt alone when both files are blank.
    static QString systemPrompt(const QString& contextDirectory, const QString& taskPrompt);
    // The text without leading and trailing spaces and tabs (line feeds are kept).
    static QString trimSpacesAndTabs(const QString& text);

    // Lines of a text: pieces between newline characters (LF, VT, FF, CR, CRLF, NEL, LS, PS).
    static int lineCount(const QString& text);
    static QStringList vocabularyTerms(const QString& soulText);

private:
    struct VocabularyCache;

    void installDefault(const QString& baseName, bool withUserName) const;

    QString directory_;
    UserNameLookup userName_;
    std::shared_ptr<VocabularyCache> vocabulary_;
};

}  // namespace quorix
