/*
 * Judges feed addresses, reads the feed's JSON and picks the highest release, and words the errors
 * of an update check. One version parser serves both the feed reader and the comparison, so a
 * version that the reader accepts can also be compared. Nothing here touches the network or keeps
 * state between calls.
 */
#include "platform/updates/update_feed.h"

#include "core/outside_json.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <vector>

namespace quorix {
namespace {

// Accepts one to six parts of one to nine digits, which keeps each number well inside qint64.
// "1.10.2" gives {1, 10, 2}; "v1.2", "1..2" and an empty text give nothing.
std::optional<std::vector<qint64>> versionParts(const QString& version) {
    static const QRegularExpression shape(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,5}$"));
    if (!shape.match(version).hasMatch()) {
        return std::nullopt;
    }
    std::vector<qint64> parts;
    for (const QString& part : version.split(u'.')) {
        parts.push_back(part.toLongLong());
    }
    return parts;
}

UpdateCheckError malformed(const QString& detail) {
    return {UpdateCheckError::Kind::malformed, detail};
}

}  // namespace

QString UpdateCheckError::message() const {
    switch (kind) {
    case Kind::notConfigured:
        return QStringLiteral("No update feed configured.");
    case Kind::insecureAddress:
        return QStringLiteral("The update feed must be an https address: ") + detail;
    case Kind::redirected:
        return QStringLiteral("The update feed redirected to another address; Quorix does not follow redirects.");
    case Kind::tooLarge:
        return QStringLiteral("The update feed is larger than 1 MB.");
    case Kind::transferFailed:
        return QStringLiteral("Couldn't reach the update feed: ") + detail;
    case Kind::httpStatus:
        return QStringLiteral("The update feed answered with HTTP status ") + detail + u'.';
    case Kind::malformed:
        return QStringLiteral("The update feed could not be read: ") + detail;
    }
    // Reached only when kind holds a value outside the enumerators, since each case returns.
    // Leaving out a default label lets the compiler warn about a new kind without a text.
    return detail;
}

bool isAllowedFeedUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https")) {
        return true;
    }
    return scheme == QStringLiteral("http") && QHostAddress(url.host()).isLoopback();
}

std::optional<int> compareVersions(const QString& left, const QString& right) {
    const auto a = versionParts(left);
    const auto b = versionParts(right);
    if (!a || !b) {
        return std::nullopt;
    }
    // Runs to the longer length, so "1.2" equals "1.2.0". Parts compare as numbers: "1.10" is
    // above "1.9", which a text comparison would get wrong.
    for (size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
        const qint64 x = i < a->size() ? (*a)[i] : 0;
        const qint64 y = i < b->size() ? (*b)[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

std::expected<UpdateRelease, UpdateCheckError> parseUpdateFeed(const QByteArray& feed) {
    QJsonParseError error;
    const QJsonDocument document = parseOutsideJsonDocument(feed, &error);
    if (error.error != QJsonParseError::NoError) {
        return std::unexpected(malformed(error.errorString()));
    }
    if (!document.isObject() || !document.object().value(QStringLiteral("releases")).isArray()) {
        return std::unexpected(malformed(QStringLiteral("no list of releases")));
    }
    std::optional<UpdateRelease> newest;
    for (const QJsonValue& entry : document.object().value(QStringLiteral("releases")).toArray()) {
        const QString version = entry.toObject().value(QStringLiteral("version")).toString();
        // One bad version rejects the whole feed, even after good entries. An entry that is no
        // object, or whose version is no string, reads as an empty text and ends here too.
        if (!versionParts(version)) {
            return std::unexpected(malformed(QStringLiteral("a release without a version number")));
        }
        // Both versions have passed versionParts, so the comparison has a value. On a tie the
        // earlier entry stays: "1.2" followed by "1.2.0" keeps "1.2".
        if (newest && compareVersions(version, newest->version) <= 0) {
            continue;
        }
        UpdateRelease release{version, std::nullopt};
        const QUrl notes(entry.toObject().value(QStringLiteral("releaseNotesURL")).toString(), QUrl::StrictMode);
        // An unusable notes address costs only the link; the release still counts.
        if (notes.isValid() && notes.scheme() == QStringLiteral("https") && !notes.host().isEmpty()) {
            release.releaseNotes = notes;
        }
        newest = release;
    }
    // An empty list is an error, so callers need not handle a success without a release.
    if (!newest) {
        return std::unexpected(malformed(QStringLiteral("no releases")));
    }
    return *newest;
}

}  // namespace quorix
