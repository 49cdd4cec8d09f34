#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <optional>

namespace quorix {

// The bytes as UTF-8 text, or nothing when they are not valid UTF-8. A sequence cut off at the end
// is invalid too: the bytes are judged whole, never as the start of a longer stream.
inline std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace quorix
