/*
 * Pulls references to work tools out of free text with three regular expressions run one after the
 * other: web addresses, hash-sign channels, issue keys. The address pass also records where every
 * address lies, so that the channel pass can skip matches inside one. Compiled patterns are shared
 * by all calls, while match positions and results stay local to each call. `distinctReferences`
 * runs the extraction on each text and drops repeats across all of them.
 */
#include "integrations/reference_extraction.h"

#include <QSet>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace quorix {
namespace {

const char16_t kTrailingURLPunctuation[] = u".,;:!?)]}'\"";

// Upper-case words that look like issue prefixes but are not. Without this set "GPT-4" would pass
// as a Linear key and "COVID-19" as a Jira key.
const QSet<QString>& nonIssuePrefixes() {
    static const QSet<QString> prefixes = {QStringLiteral("GPT"), QStringLiteral("UTF"), QStringLiteral("ISO"),
                                           QStringLiteral("COVID"), QStringLiteral("MP"), QStringLiteral("SHA"),
                                           QStringLiteral("RFC")};
    return prefixes;
}

icu::UnicodeString toUnicode(const QString& text) {
    // The result holds its own copy of the characters, so it does not depend on `text` staying
    // alive.
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// Positions count UTF-16 units, half-open: `end` is one past the last unit.
struct Match {
    int32_t start = 0;
    int32_t end = 0;
    QStringList groups;  // group 0 first
};

// The three expressions, compiled once for the process. A compiled pattern is shared by every
// thread; each search makes a matcher of its own. Null when a pattern cannot be compiled.
struct Patterns {
    std::unique_ptr<icu::RegexPattern> address = compile(u"https?://[^\\s<>\\\"']+");
    // The look-behind rejects a hash after a word character or a slash, as in "C#foo". Names start
    // with a lower-case letter or a digit, so "#General" gives no match.
    std::unique_ptr<icu::RegexPattern> channel = compile(u"(?<![\\w/])#([a-z0-9][a-z0-9_-]{0,79})");
    // The look-around keeps a key from being cut out of a longer run: "ABC-1234567" has seven
    // digits and gives no match, rather than its first six.
    std::unique_ptr<icu::RegexPattern> issueKey = compile(u"(?<![A-Za-z0-9])([A-Z]{2,10})-(\\d{1,6})(?![A-Za-z0-9])");

    static std::unique_ptr<icu::RegexPattern> compile(const char16_t* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

// Every non-overlapping match of `pattern` in `text`, left to right; empty without a pattern.
std::vector<Match> allMatches(const icu::RegexPattern* pattern, const QString& text) {
    if (pattern == nullptr) return {};
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it has to outlive the loop below.
    const icu::UnicodeString input = toUnicode(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return {};
    std::vector<Match> matches;
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        match.start = matcher->start(status);
        match.end = matcher->end(status);
        // `groupCount` leaves out group 0, hence the `<=`.
        for (int32_t group = 0; group <= matcher->groupCount(); ++group) {
            const int32_t from = matcher->start(group, status);
            const int32_t to = matcher->end(group, status);
            if (U_FAILURE(status) || from < 0) {
                match.groups << QString();
                // A failed status would make the next `find` return false and end the search
                // early, so it is cleared once the empty group is stored.
                status = U_ZERO_ERROR;
                continue;
            }
            // ICU and QString both index by UTF-16 unit, so the matcher's offsets fit `text`
            // directly.
            match.groups << text.mid(from, to - from);
        }
        matches.push_back(std::move(match));
    }
    return matches;
}

}  // namespace

std::vector<ExtractedReference> extractReferences(const QString& text) {
    std::vector<ExtractedReference> references;
    if (text.isEmpty()) return references;

    std::vector<std::pair<int32_t, int32_t>> addressRanges;
    for (const Match& match : allMatches(patterns().address.get(), text)) {
        // The range is stored before trimming and for addresses of every site, since a hash inside
        // an unknown site's address is no channel either.
        addressRanges.emplace_back(match.start, match.end);
        const QString trimmed = trimTrailingPunctuation(match.groups.value(0));
        if (const auto platform = classifyURL(trimmed)) {
            references.push_back({*platform, trimmed, trimmed, trimmed});
        }
    }

    for (const Match& match : allMatches(patterns().channel.get(), text)) {
        if (match.groups.size() < 2) continue;
        const bool insideAddress = std::any_of(addressRanges.begin(), addressRanges.end(), [&](const auto& range) {
            return match.start < range.second && range.first < match.end;
        });
        if (insideAddress) continue;
        const QString name = match.groups[1];
        if (isLikelyNotChannel(name)) continue;
        references.push_back({IntegrationPlatform::slack, name, QStringLiteral("#") + name, std::nullopt});
    }

    for (const Match& match : allMatches(patterns().issueKey.get(), text)) {
        if (match.groups.size() < 3) continue;
        const QString key = match.groups[0];
        const QString prefix = match.groups[1];
        if (nonIssuePrefixes().contains(prefix)) continue;
        // The pattern allows prefixes of 2 to 10 letters, so "ENG-42" goes to Linear and "PROJ-7"
        // to Jira.
        const auto platform = prefix.size() >= 4 ? IntegrationPlatform::jira : IntegrationPlatform::linear;
        references.push_back({platform, key, key, std::nullopt});
    }
    return references;
}

std::vector<ExtractedReference> distinctReferences(const QStringList& texts) {
    std::vector<ExtractedReference> distinct;
    QSet<QString> seen;
    for (const QString& text : texts) {
        for (ExtractedReference& reference : extractReferences(text)) {
            // The platform is part of the key, so the same identifier in two tools stays two
            // references.
            const QString key = rawValue(reference.platform) + QLatin1Char(':') + reference.identifier;
            if (seen.contains(key)) continue;
            seen.insert(key);
            distinct.push_back(std::move(reference));
        }
    }
    return distinct;
}

QString trimTrailingPunctuation(const QString& url) {
    QString trimmed = url;
    const QString punctuation = QString::fromUtf16(kTrailingURLPunctuation);
    while (!trimmed.isEmpty() && punctuation.contains(trimmed.back())) trimmed.chop(1);
    return trimmed;
}

// The first hit wins, so an address that mentions both slack.com and linear.app counts as Slack.
// An atlassian.net address with neither path belongs to no tool.
std::optional<IntegrationPlatform> classifyURL(const QString& url) {
    const auto has = [&url](const char* part) { return url.contains(QLatin1String(part), Qt::CaseSensitive); };
    if (has("slack.com") || has("slack-files.com")) return IntegrationPlatform::slack;
    if (has("notion.so") || has("notion.site")) return IntegrationPlatform::notion;
    if (has("linear.app")) return IntegrationPlatform::linear;
    if (has("atlassian.net") && has("/browse/")) return IntegrationPlatform::jira;
    if (has("atlassian.net") && has("/wiki/")) return IntegrationPlatform::confluence;
    return std::nullopt;
}

bool isLikelyNotChannel(const QString& name) {
    // `all_of` is true for an empty range, so without this line an empty name would count as a
    // number.
    if (name.isEmpty()) return false;
    if (std::all_of(name.begin(), name.end(), [](QChar c) { return c.isDigit(); })) return true;
    // "fff" and "1a2b3c" have a colour's length and pass on to the digit test; "general" has seven
    // letters and stops here as a possible channel.
    if (name.size() != 3 && name.size() != 6 && name.size() != 8) return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    });
}

}  // namespace quorix
