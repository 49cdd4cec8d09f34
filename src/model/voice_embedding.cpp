/*
 * Converts embeddings between float vectors and a fixed little-endian byte form, copying bit
 * patterns so that values survive unchanged on hosts of either byte order. Decoding enforces the
 * validity rules; encoding writes whatever it is given, so an encoded vector may still be refused
 * on decoding.
 */
#include "model/voice_embedding.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace quorix {

std::optional<std::vector<float>> decodeEmbedding(const QByteArray& blob, int dimension) {
    if (dimension <= 0 || blob.size() != static_cast<qsizetype>(dimension) * 4) return std::nullopt;
    std::vector<float> values(static_cast<size_t>(dimension));
    bool anyNonZero = false;
    for (int i = 0; i < dimension; ++i) {
        const quint32 bits = qFromLittleEndian<quint32>(blob.constData() + i * 4);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) return std::nullopt;
        // Negative zero also compares equal to 0.0f, so a blob of mixed zeros is refused.
        anyNonZero = anyNonZero || value != 0.0f;
        values[static_cast<size_t>(i)] = value;
    }
    if (!anyNonZero) return std::nullopt;
    return values;
}

QByteArray encodeEmbedding(const std::vector<float>& values) {
    QByteArray blob(static_cast<qsizetype>(values.size()) * 4, Qt::Uninitialized);
    for (size_t i = 0; i < values.size(); ++i) {
        quint32 bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        qToLittleEndian<quint32>(bits, blob.data() + i * 4);
    }
    return blob;
}

bool isValidEmbedding(const QByteArray& blob) {
    return decodeEmbedding(blob).has_value();
}

}  // namespace quorix
