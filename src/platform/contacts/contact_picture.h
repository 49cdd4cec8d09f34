#pragma once

#include <QByteArray>
#include <QCache>

#include <optional>

namespace quorix {

// The most pixels a contact's picture may have to be decoded: those of a 4096×4096 picture, more
// than a phone camera's photo. Decoding costs time in step with the pixels whatever size it is
// scaled to (a PNG is read row by row in full), and a flat PNG of 1 MB can claim 400 million of
// them.
inline constexpr qint64 kMostPicturePixels = 4096LL * 4096;

// A contact's picture decoded at the size it is shown: scaled down while decoding to fit `side`
// pixels (kept as it is when already smaller), as PNG; nothing when it does not decode, when its
// header gives no size, when it is in none of the raster formats a vCard carries (JPEG, PNG, GIF,
// BMP; an SVG drawing, say) or when it has more than kMostPicturePixels (both logged, never
// decoded). Qt's process-wide image allocation limit is left as it is: other threads decode at the
// same time. Any thread.
std::optional<QByteArray> downscaledPicture(const QByteArray& data, int side);

// downscaledPicture() with each picture decoded once: results (nothing included) are kept by the
// picture's bytes (their SHA-256) and the side, at most kMostEntries of them, the least recently
// used going first. A changed picture is a new entry. One thread.
class ContactPictureCache {
public:
    // A 64-px thumbnail takes a few KB: the cache stays under a few MB.
    static constexpr int kMostEntries = 512;

    std::optional<QByteArray> downscaled(const QByteArray& data, int side);
    int size() const { return static_cast<int>(pictures_.size()); }

private:
    QCache<QByteArray, std::optional<QByteArray>> pictures_{kMostEntries};
};

}  // namespace quorix
