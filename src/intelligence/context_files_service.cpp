#include "intelligence/context_files_service.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/strict_utf8.h"
#include "intelligence/summarization_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

namespace quorix {

namespace {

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

QString readUtf8File(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return strictUtf8(file.readAll()).value_or(QString());
}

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

QString ContextFilesError::localizedDescription() const {
    switch (kind_) {
    case Kind::writeFailed: return QStringLiteral("Failed to save context file: ") + reason_;
    case Kind::tooLong:
        return QStringLiteral("Content is %1 lines, exceeds the %2-line cap.").arg(actual_).arg(max_);
    }
    return {};
}

ContextFilesService::ContextFilesService(QString directory, UserNameLookup userName)
    : directory_(std::move(directory)), userName_(std::move(userName)) {
    if (auto made = AppPaths::ensurePrivateDirectory(directory_); !made) {
        qCCritical(AppLog::context(), "Failed to create context dir: %s", qUtf8Printable(made.error()));
        return;
    }
    installDefault(QStringLiteral("soul"), true);
    installDefault(QStringLiteral("preferences"), false);
}

ContextFilesService& ContextFilesService::shared(UserNameLookup userName) {
    if (!userName) {
        userName = [] { return SummarizationService::shared().currentUserSpeakerName(); };
    }
    static ContextFilesService instance(AppPaths::contextDirectory(), std::move(userName));
    return instance;
}

QString ContextFilesService::soulPath() const { return QDir(directory_).filePath(QLatin1String(soulFileName)); }

QString ContextFilesService::preferencesPath() const {
    return QDir(directory_).filePath(QLatin1String(preferencesFileName));
}

void ContextFilesService::installDefault(const QString& baseName, bool withUserName) const {
    const QString target = QDir(directory_).filePath(baseName + QStringLiteral(".md"));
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

QString ContextFilesService::readSoul() const { return readUtf8File(soulPath()); }

QString ContextFilesService::readPreferences() const { return readUtf8File(preferencesPath()); }

std::expected<void, ContextFilesError> ContextFilesService::write(const QString& content,
                                                                  const QString& fileName) const {
    if (fileName != QLatin1String(soulFileName) && fileName != QLatin1String(preferencesFileName)) {
        return std::unexpected(ContextFilesError::writeFailed(QStringLiteral("Unknown context file ") + fileName));
    }
    const int lines = lineCount(content);
    if (lines > lineCap) {
        return std::unexpected(ContextFilesError::tooLong(lines, lineCap));
    }
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(content);
    if (encoder.hasError()) {
        return std::unexpected(ContextFilesError::writeFailed(QStringLiteral("Could not encode content as UTF-8")));
    }
    if (auto written = writeFileAtomically(QDir(directory_).filePath(fileName), bytes); !written) {
        return std::unexpected(ContextFilesError::writeFailed(written.error()));
    }
    return {};
}

std::expected<void, ContextFilesError> ContextFilesService::writeSoul(const QString& content) const {
    return write(content, QLatin1String(soulFileName));
}

std::expected<void, ContextFilesError> ContextFilesService::writePreferences(const QString& content) const {
    return write(content, QLatin1String(preferencesFileName));
}

QStringList ContextFilesService::vocabulary() const { return vocabularyTerms(readSoul()); }

QStringList ContextFilesService::vocabularyTerms(const QString& soulText) {
    QStringList terms;
    QStringList seen;
    bool inside = false;
    for (const QString& line : splitLines(soulText)) {
        if (std::optional<QString> name = headingName(line)) {
            inside = isVocabularyHeading(*name);
            continue;
        }
        if (!inside) {
            continue;
        }
        std::optional<QString> term = bulletTerm(line);
        if (!term || term->isEmpty() || seen.contains(term->toLower())) {
            continue;
        }
        seen.append(term->toLower());
        terms.append(*term);
    }
    return terms;
}

std::expected<QStringList, ContextFilesError> ContextFilesService::addVocabulary(const QStringList& terms) const {
    const QString text = readSoul();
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
        known.append(term.toLower());
        added.append(term);
    }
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
        qsizetype insertAt = heading + 1;
        for (qsizetype i = heading + 1; i < end; ++i) {
            if (!lines.at(i).trimmed().isEmpty()) {
                insertAt = i + 1;
            }
        }
        for (qsizetype i = 0; i < bullets.size(); ++i) {
            lines.insert(insertAt + i, bullets.at(i));
        }
        updated = lines.join(QLatin1Char('\n'));
    } else {
        updated = text;
        if (!updated.endsWith(QLatin1Char('\n'))) updated += QLatin1Char('\n');
        if (!updated.endsWith(QLatin1String("\n\n"))) updated += QLatin1Char('\n');
        updated += QStringLiteral("## Vocabulary\n\n") + bullets.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    if (auto written = writeSoul(updated); !written) {
        return std::unexpected(written.error());
    }
    return added;
}

QString ContextFilesService::promptContext(const QString& soulPath, const QString& preferencesPath) {
    const QString soul = readUtf8File(soulPath);
    const QString preferences = readUtf8File(preferencesPath);
    QStringList sections;
    if (!isBlankText(soul)) {
        sections.append(QStringLiteral("# About the user\n\n") + soul);
    }
    if (!isBlankText(preferences)) {
        sections.append(QStringLiteral("# Summary & digest preferences\n\n") + preferences);
    }
    return sections.join(QStringLiteral("\n\n"));
}

int ContextFilesService::lineCount(const QString& text) { return static_cast<int>(splitLines(text).size()); }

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
    if (context.isEmpty()) {
        return taskPrompt;
    }
    return context + QStringLiteral("\n\n---\n\n") + taskPrompt;
}

}  // namespace quorix
