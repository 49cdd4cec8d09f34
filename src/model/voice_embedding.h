#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

namespace quorix {

// The shared voice-embedding form: 256 IEEE-754 32-bit floats, little-endian, 1,024 bytes, no
// header. A blob is a valid embedding only with exactly 256 values, all finite, not all zero.
inline constexpr int kVoiceEmbeddingDimension = 256;
inline constexpr int kVoiceEmbeddingBytes = kVoiceEmbeddingDimension * 4;

// The values when `blob` is a valid embedding of `dimension` values, otherwise nothing.
std::optional<std::vector<float>> decodeEmbedding(const QByteArray& blob,
                                                  int dimension = kVoiceEmbeddingDimension);
// The blob form of `values` (any length; 4 bytes per value).
QByteArray encodeEmbedding(const std::vector<float>& values);
bool isValidEmbedding(const QByteArray& blob);

}  // namespace quorix
