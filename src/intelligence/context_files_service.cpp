/*
 * Keeps the user's two Markdown context files: installs defaults, reads and writes them, and puts
 * their text in front of a task prompt. Reads go through `readFile`, which returns text together
 * with an optional problem; `write` refuses to replace a file whose read reports one. The terms
 * listed under the soul file's vocabulary heading are also held in memory, so that `vocabulary`
 * can answer without waiting for the disk. That cache is shared with tasks on the thread pool and
 * compares file stamps to notice edits made outside the service.
 */
#include "intelligence/context_files_service.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/pool_task.h"
#include "core/regular_file.h"
#include "core/strict_utf8.h"
#include "intelligence/summarization_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace quorix {

namespace {

// Besides LF and CR this covers vertical tab, form feed, next line (0x85) and the Unicode line and
// paragraph separators. Headings, bullets and the line cap all rest on this set.
bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Splits at every newline character, a CR LF pair counting as one; empty pieces are kept.
QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isNewline(text.at(i))) {
            continue;
        }
        lines.append(text.mid(start, i - start));
        if (text.at(i) == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            ++i;
        }
        start = i + 1;
    }
    // The rest is appended even when empty, so "a\r\nb\n" gives "a", "b" and "", and an empty text
    // gives one empty line.
    lines.append(text.mid(start));
    return lines;
}

bool isBlankText(const QString& text) {
    for (QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && !isNewline(c)) {
            return false;
        }
    }
    return true;
}

// The heading's name when the line is a second-level heading.
std::optional<QString> headingName(const QString& line) {
    const QString trimmed = ContextFilesService::trimSpacesAndTabs(line);
    // The blank after the two hash signs matters: "### Names" is no match, so deeper headings do
    // not end a section. A bare "## " loses its blank in the trim and is no heading either.
    if (!trimmed.startsWith(QLatin1String("## "))) {
        return std::nullopt;
    }
    return ContextFilesService::trimSpacesAndTabs(trimmed.mid(3));
}

bool isVocabularyHeading(const QString& name) {
    return name.compare(QLatin1String("vocabulary"), Qt::CaseInsensitive) == 0;
}

std::optional<QString> bulletTerm(const QString& line) {
    const QString trimmed = ContextFilesService::trimSpacesAndTabs(line);
    if (!trimmed.startsWith(QLatin1String("- ")) && !trimmed.startsWith(QLatin1String("* "))) {
        return std::nullopt;
    }
    return ContextFilesService::trimSpacesAndTabs(trimmed.mid(2));
}

// "50.0 MB", "131.4 KB".
QString sizeText(qint64 bytes) {
    constexpr double kib = 1024.0;
    if (bytes >= 1024 * 1024) return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (kib * kib), 0, 'f', 1);
    return QStringLiteral("%1 KB").arg(static_cast<double>(bytes) / kib, 0, 'f', 1);
}

// The whole lines within `bytes` (a piece cut from a longer file); a piece without a line break
// is cut before the character it splits.
QByteArray wholeLines(const QByteArray& bytes) {
    // A line feed byte never occurs inside a multi-byte UTF-8 character, so cutting after it
    // cannot split one.
    if (const qsizetype end = bytes.lastIndexOf('\n'); end >= 0) return bytes.left(end + 1);
    qsizetype end = bytes.size();
    while (end > 0 && (static_cast<unsigned char>(bytes.at(end - 1)) & 0xC0) == 0x80) --end;
    // The loop has dropped the continuation bytes (10xxxxxx); this drops the lead byte they
    // belonged to. For "a" followed by E2 82, the start of a three-byte character, `end` goes from
    // 3 to 2 and then to 1, leaving "a".
    if (end > 0 && static_cast<unsigned char>(bytes.at(end - 1)) >= 0xC0) --end;
    return bytes.left(end);
}

// What tells one version of a file from another without reading it.
struct FileStamp {
    // Tells a missing file from an empty one.
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    // Shows a file that was replaced by another of the same size and time.
    quint64 inode = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QString& path) {
    struct stat info {};
    // `stat` follows links, so the stamp is that of the link's target. When it fails, the result
    // equals the stamp of a missing file.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
    return {true, static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            static_cast<quint64>(info.st_ino)};
}

void logProblem(const ContextFileText& read) {
    if (read.problem) qCWarning(AppLog::context()).noquote() << read.problem->localizedDescription();
}

// The first resource that opens decides: if its bytes are not UTF-8 the answer is nothing, and the
// second path is not tried.
std::optional<QString> defaultResource(const QString& baseName) {
    for (const QString& path : {QStringLiteral(":/%1.md").arg(baseName), QStringLiteral(":/DefaultContext/%1.md").arg(baseName)}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        return strictUtf8(file.readAll());
    }
    return std::nullopt;
}

}  // namespace

// `mutex` guards the terms, the stamp and the flag. `soulPath` is set in the service's constructor
// before the first task starts and is read without the lock.
struct ContextFilesService::VocabularyCache {
    QString soulPath;
    std::mutex mutex;
    QStringList terms;
    std::optional<FileStamp> stamp;  // of the soul.md the terms come from; nothing: not read yet
    // Set when a refresh is queued and cleared when it ends, so a burst of calls to `vocabulary`
    // starts one task.
    bool checking = false;

    // On the thread pool: reads soul.md again when it is not the file the terms came from.
    static void refresh(const std::shared_ptr<VocabularyCache>& cache) {
        // Taken before the read: if the file changes in between, the stored stamp is the older one
        // and the next refresh reads again. A stamp taken afterwards could label old terms as
        // current.
        const FileStamp now = stampOf(cache->soulPath);
        {
            std::lock_guard lock(cache->mutex);
            // An unset stamp equals no stamp, so the first refresh always goes on to the read,
            // even when the file is missing.
            if (cache->stamp == now) {
                cache->checking = false;
                return;
            }
        }
        // Read and parsed outside the lock, so that callers of `vocabulary` do not wait for the
        // disk.
        const ContextFileText read = readFile(cache->soulPath);
        logProblem(read);
        const QStringList terms = vocabularyTerms(read.text);
        // Terms and stamp change under one lock and stay a pair. If older terms land here after a
        // write, their stamp differs from the file's and the next refresh replaces them.
        std::lock_guard lock(cache->mutex);
        cache->terms = terms;
        cache->stamp = now;
        cache->checking = false;
    }

    // After this service wrote soul.md: its terms are known without reading it.
    void wrote(const QString& text) {
        const FileStamp now = stampOf(soulPath);
        std::lock_guard lock(mutex);
        terms = vocabularyTerms(text);
        stamp = now;
    }
};

ContextFilesError ContextFilesError::unreadable(const QString& fileName, const QString& why) {
    return {Kind::unreadable,
            QStringLiteral("%1 could not be read: %2. It was left as it is and nothing is written over it; "
                           "mend it in a text editor (saved as UTF-8) or remove it.")
                .arg(fileName, why),
            0, 0};
}

// One `arg` call fills all the places at once, so a file name that contains "%2" is not filled in
// again. The limit is used twice through %3.
ContextFilesError ContextFilesError::tooLarge(const QString& fileName, qint64 bytes) {
    return {Kind::tooLarge,
            QStringLiteral("%1 is %2, more than the %3 a context file may hold: only its first %3 are read, and "
                           "nothing is written over it until it is shortened.")
                .arg(fileName, sizeText(bytes), QStringLiteral("%1 KB").arg(ContextFilesService::maxReadBytes / 1024)),
            0, 0};
}

QString ContextFilesError::localizedDescription() const {
    switch (kind_) {
    case Kind::writeFailed: return QStringLiteral("Failed to save context file: ") + reason_;
    case Kind::tooLong:
        return QStringLiteral("Content is %1 lines, exceeds the %2-line cap.").arg(actual_).arg(max_);
    case Kind::unreadable:
    case Kind::tooLarge: return reason_;
    }
    return {};
}

ContextFilesService::ContextFilesService(QString directory, UserNameLookup userName)
    : directory_(std::move(directory)), userName_(std::move(userName)),
      vocabulary_(std::make_shared<VocabularyCache>()) {
    // Has to come before the call to `vocabulary` below, whose task reads this path.
    vocabulary_->soulPath = soulPath();
    if (auto made = AppPaths::ensurePrivateDirectory(directory_); !made) {
        qCCritical(AppLog::context(), "Failed to create context dir: %s", qUtf8Printable(made.error()));
        return;
    }
    // The defaults go in before the first vocabulary read, so that it can find their terms. The
    // flag puts the user's name at the top of the soul file.
    installDefault(QStringLiteral("soul"), true);
    installDefault(QStringLiteral("preferences"), false);
    (void)vocabulary();  // the first read, on the thread pool
}

ContextFilesService& ContextFilesService::shared(UserNameLookup userName) {
    if (!userName) {
        userName = [] { return SummarizationService::shared().currentUserSpeakerName(); };
    }
    // Built on the first call, so the `userName` of that call is the one that counts; later calls
    // get the same instance whatever they pass.
    static ContextFilesService instance(AppPaths::contextDirectory(), std::move(userName));
    return instance;
}

QString ContextFilesService::soulPath() const { return QDir(directory_).filePath(QLatin1String(soulFileName)); }

QString ContextFilesService::preferencesPath() const {
    return QDir(directory_).filePath(QLatin1String(preferencesFileName));
}

void ContextFilesService::installDefault(const QString& baseName, bool withUserName) const {
    const QString target = QDir(directory_).filePath(baseName + QStringLiteral(".md"));
    // `exists` follows links and is false for a link whose target is gone. The second test keeps
    // such a link from being replaced by the default.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        return;
    }
    std::optional<QString> content = defaultResource(baseName);
    if (!content) {
        qCCritical(AppLog::context(), "Bundled default %s.md not found", qUtf8Printable(baseName));
        return;
    }
    QString text = *content;
    if (withUserName && userName_) {
        if (std::optional<QString> name = userName_(); name && !name->isEmpty()) {
            text = QStringLiteral("My name is ") + *name + QStringLiteral(".\n\n") + text;
        }
    }
    if (auto written = writeFileAtomically(target, text.toUtf8()); !written) {
        qCCritical(AppLog::context(), "Failed to write %s.md: %s", qUtf8Printable(baseName),
                   qUtf8Printable(written.error()));
        return;
    }
    qCInfo(AppLog::context(), "Copied bundled default %s.md to context dir", qUtf8Printable(baseName));
}

// The problem is dropped here: an unreadable file looks like an empty one, and an oversized file
// gives its first lines.
QString ContextFilesService::readSoul() const { return readFile(soulPath()).text; }

QString ContextFilesService::readPreferences() const { return readFile(preferencesPath()).text; }

ContextFileText ContextFilesService::read(const QString& fileName) const {
    return readFile(QDir(directory_).filePath(fileName));
}

// There are three outcomes to tell apart. A missing file is empty text without a problem, an
// unreadable one is empty text with a problem, and one that is too large is its beginning with a
// problem.
ContextFileText ContextFilesService::readFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    if (!QFileInfo::exists(path)) return {};
    // Opened without waiting, as what it is at the open: a pipe or device (even one put there
    // since the check above) would block the read, or never end it. A link is followed: the user
    // may keep the file with their own.
    const auto fd = openRegularFileForReading(path, LastLink::followed);
    if (!fd) {
        // `unreadable` puts the file name in front itself, so a name already leading the error
        // text is cut off to avoid saying it twice.
        const QString prefix = name + QStringLiteral(": ");
        return {{}, ContextFilesError::unreadable(name, fd.error().startsWith(prefix)
                                                            ? fd.error().mid(prefix.size())
                                                            : QStringLiteral("it is not a regular file"))};
    }
    QFile file;
    // From a successful open on, `file` owns the descriptor and closes it; after a failed one it
    // has to be closed by hand.
    if (!file.open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        return {{}, ContextFilesError::unreadable(name, file.errorString())};
    }
    // The extra byte tells a file of exactly the limit, which is fine, from a longer one.
    QByteArray bytes = file.read(maxReadBytes + 1);
    if (file.error() != QFileDevice::NoError) return {{}, ContextFilesError::unreadable(name, file.errorString())};
    std::optional<ContextFilesError> problem;
    if (bytes.size() > maxReadBytes) {
        // The cut at the limit may fall inside a character, which would make the strict decoding
        // below reject the whole text.
        bytes = wholeLines(bytes.left(maxReadBytes));
        // The size on disk may have changed since the read, so the reported size is kept at one
        // byte over the limit or more.
        problem = ContextFilesError::tooLarge(name, std::max(file.size(), maxReadBytes + 1));
    }
    std::optional<QString> text = strictUtf8(bytes);
    if (!text) return {{}, ContextFilesError::unreadable(name, QStringLiteral("it is not UTF-8 text"))};
    return {std::move(*text), std::move(problem)};
}

// The checks run from the name to the file on disk, and nothing is touched until all have passed.
// A refusal leaves the old file and the cached terms as they were.
std::expected<void, ContextFilesError> ContextFilesService::write(const QString& content,
                                                                  const QString& fileName) const {
    if (fileName != QLatin1String(soulFileName) && fileName != QLatin1String(preferencesFileName)) {
        return std::unexpected(ContextFilesError::writeFailed(QStringLiteral("Unknown context file ") + fileName));
    }
    // A final line break counts as starting another line: "a\n" has two.
    const int lines = lineCount(content);
    if (lines > lineCap) {
        return std::unexpected(ContextFilesError::tooLong(lines, lineCap));
    }
    // Stateless makes half a surrogate pair at the end an error at once, instead of holding it
    // back for a next call that never comes.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(content);
    if (encoder.hasError()) {
        return std::unexpected(ContextFilesError::writeFailed(QStringLiteral("Could not encode content as UTF-8")));
    }
    // What could not be read back whole is never written (the assistant's tool writes up to megabytes).
    if (bytes.size() > maxReadBytes) {
        return std::unexpected(ContextFilesError::writeFailed(
            QStringLiteral("The content is %1, more than the %2 a context file may hold")
                .arg(sizeText(bytes.size()), QStringLiteral("%1 KB").arg(maxReadBytes / 1024))));
    }
    const QString path = QDir(directory_).filePath(fileName);
    // The user's text in a file that could not be read whole would be lost.
    if (ContextFileText current = readFile(path); current.problem) {
        logProblem(current);
        return std::unexpected(*current.problem);
    }
    if (auto written = writeFileAtomically(path, bytes); !written) {
        return std::unexpected(ContextFilesError::writeFailed(written.error()));
    }
    // Done after the write has succeeded, so the next call to `vocabulary` already returns the new
    // terms.
    if (fileName == QLatin1String(soulFileName)) vocabulary_->wrote(content);
    return {};
}

std::expected<void, ContextFilesError> ContextFilesService::writeSoul(const QString& content) const {
    return write(content, QLatin1String(soulFileName));
}

std::expected<void, ContextFilesError> ContextFilesService::writePreferences(const QString& content) const {
    return write(content, QLatin1String(preferencesFileName));
}

// Returns the terms as they stand and has the file checked in the background, so an edit made
// outside shows up in a later call. Before the first read has finished the list is empty.
QStringList ContextFilesService::vocabulary() const {
    std::lock_guard lock(vocabulary_->mutex);
    if (!vocabulary_->checking) {
        // The mutex is held here and `refresh` takes it as well, so the task must run on another
        // thread. Its copy of the pointer keeps the cache alive should the service go first.
        vocabulary_->checking = true;
        (void)runOnPool([cache = vocabulary_] { VocabularyCache::refresh(cache); });
    }
    return vocabulary_->terms;
}

QStringList ContextFilesService::vocabularyTerms(const QString& soulText) {
    QStringList terms;
    QStringList seen;
    bool inside = false;
    for (const QString& line : splitLines(soulText)) {
        if (std::optional<QString> name = headingName(line)) {
            // Each second-level heading switches the state, so several vocabulary sections all
            // count and any other heading ends one.
            inside = isVocabularyHeading(*name);
            continue;
        }
        if (!inside) {
            continue;
        }
        std::optional<QString> term = bulletTerm(line);
        // Terms are compared without case and the first spelling stays: "- Foo" followed by "-
        // foo" gives "Foo".
        if (!term || term->isEmpty() || seen.contains(term->toLower())) {
            continue;
        }
        seen.append(term->toLower());
        terms.append(*term);
    }
    return terms;
}

// Works from the file rather than the cache, which may lag behind, and because the whole text is
// written back. Returns the terms that were really added.
std::expected<QStringList, ContextFilesError> ContextFilesService::addVocabulary(const QStringList& terms) const {
    ContextFileText soul = read(QLatin1String(soulFileName));
    if (soul.problem) {
        logProblem(soul);
        return std::unexpected(*soul.problem);
    }
    const QString text = std::move(soul.text);
    QStringList known;
    for (const QString& term : vocabularyTerms(text)) {
        known.append(term.toLower());
    }
    QStringList added;
    for (const QString& given : terms) {
        const QString term = ContextFilesService::trimSpacesAndTabs(given);
        if (term.isEmpty() || known.contains(term.toLower())) {
            continue;
        }
        // Recording each accepted term makes a repeat within `terms` itself count once.
        known.append(term.toLower());
        added.append(term);
    }
    // With nothing new the file is not rewritten.
    if (added.isEmpty()) {
        return added;
    }
    QStringList bullets;
    for (const QString& term : added) {
        bullets.append(QStringLiteral("- ") + term);
    }

    QStringList lines = splitLines(text);
    qsizetype heading = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (std::optional<QString> name = headingName(lines.at(i)); name && isVocabularyHeading(*name)) {
            heading = i;
            break;
        }
    }
    QString updated;
    if (heading >= 0) {
        qsizetype end = lines.size();
        for (qsizetype i = heading + 1; i < lines.size(); ++i) {
            if (headingName(lines.at(i))) {
                end = i;
                break;
            }
        }
        // New bullets go after the section's last line that is not blank, which keeps the gap
        // before the next heading. For "## Vocabulary", "", "- a", "", "## Other" the position
        // moves from 1 to 3; in an empty section it stays right below the heading.
        qsizetype insertAt = heading + 1;
        for (qsizetype i = heading + 1; i < end; ++i) {
            if (!lines.at(i).trimmed().isEmpty()) {
                insertAt = i + 1;
            }
        }
        for (qsizetype i = 0; i < bullets.size(); ++i) {
            lines.insert(insertAt + i, bullets.at(i));
        }
        // Every line break becomes a plain line feed, CR LF pairs included. A final break
        // survives, because the split left an empty last piece.
        updated = lines.join(QLatin1Char('\n'));
    } else {
        updated = text;
        // These two steps leave one blank line before the new heading: "abc" gets two line feeds,
        // "abc\n" one and "abc\n\n" none.
        if (!updated.endsWith(QLatin1Char('\n'))) updated += QLatin1Char('\n');
        if (!updated.endsWith(QLatin1String("\n\n"))) updated += QLatin1Char('\n');
        updated += QStringLiteral("## Vocabulary\n\n") + bullets.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    // The line cap and the size limit apply here too, so a nearly full file can refuse the terms;
    // then none of them is added.
    if (auto written = writeSoul(updated); !written) {
        return std::unexpected(written.error());
    }
    return added;
}

// A problem is logged and does not stop the prompt: an oversized file adds its first lines and an
// unreadable one adds nothing.
QString ContextFilesService::promptContext(const QString& soulPath, const QString& preferencesPath) {
    const ContextFileText soulRead = readFile(soulPath);
    const ContextFileText preferencesRead = readFile(preferencesPath);
    logProblem(soulRead);
    logProblem(preferencesRead);
    const QString& soul = soulRead.text;
    const QString& preferences = preferencesRead.text;
    QStringList sections;
    // A blank file gets no heading, so with both blank the result is empty, which `systemPrompt`
    // tests for.
    if (!isBlankText(soul)) {
        sections.append(QStringLiteral("# About the user\n\n") + soul);
    }
    if (!isBlankText(preferences)) {
        sections.append(QStringLiteral("# Summary & digest preferences\n\n") + preferences);
    }
    return sections.join(QStringLiteral("\n\n"));
}

int ContextFilesService::lineCount(const QString& text) { return static_cast<int>(splitLines(text).size()); }

// Unlike `QString::trimmed`, this leaves line breaks and other white space in place.
QString ContextFilesService::trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin))) ++begin;
    while (end > begin && blank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

QString ContextFilesService::systemPrompt(const QString& contextDirectory, const QString& taskPrompt) {
    const QDir folder(contextDirectory);
    const QString context = promptContext(folder.filePath(QLatin1String(soulFileName)),
                                          folder.filePath(QLatin1String(preferencesFileName)));
    // Without context the task prompt goes out unchanged, with no separator in front.
    if (context.isEmpty()) {
        return taskPrompt;
    }
    return context + QStringLiteral("\n\n---\n\n") + taskPrompt;
}

}  // namespace quorix
