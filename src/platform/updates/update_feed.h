#pragma once

#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace quorix {

// Why an update check found no answer.
struct UpdateCheckError {
    enum class Kind { notConfigured = 1, insecureAddress, redirected, tooLarge, transferFailed, httpStatus, malformed };
    Kind kind;
    QString detail;

    // The text shown to the user.
    QString message() const;
};

// The newest release a feed names.
struct UpdateRelease {
    QString version;
    // Only ever an https address (others are dropped when the feed is read).
    std::optional<QUrl> releaseNotes;
};

// The largest feed read; a bigger one is refused.
inline constexpr qint64 kMaxUpdateFeedBytes = 1024 * 1024;

// A feed address is allowed when it is https, or http to a loopback address.
bool isAllowedFeedUrl(const QUrl& url);

// Reads a feed: a JSON object {"releases": [{"version": "1.2.0", "releaseNotesURL": "https://..."}]}
// and returns the release with the highest version. Versions are dotted numbers ("1.10.2");
// anything else makes the feed malformed.
std::expected<UpdateRelease, UpdateCheckError> parseUpdateFeed(const QByteArray& feed);

// Compares dotted version numbers part by part (missing parts count as 0): <0, 0 or >0.
// Nothing when either is not a dotted number.
std::optional<int> compareVersions(const QString& left, const QString& right);

}  // namespace quorix
