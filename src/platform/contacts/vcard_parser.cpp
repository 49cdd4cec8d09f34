#include "platform/contacts/vcard_parser.h"

#include <QCryptographicHash>
#include <QList>
#include <QStringDecoder>

#include <optional>

namespace quorix {

namespace {

struct PropertyLine {
    QByteArray name;              // upper case, group removed
    QList<QByteArray> parameters;  // as written, upper-cased names
    QByteArray value;
};

// Joins folded lines: a line break followed by a space or a tab continues the line (RFC 6350),
// and in quoted-printable values (vCard 2.1) a trailing "=" continues it as well.
QList<QByteArray> unfoldedLines(const QByteArray& text, qsizetype maxLineBytes) {
    QList<QByteArray> lines;
    QByteArray current;
    bool overlong = false;
    auto finish = [&] {
        if (!overlong && !current.isEmpty()) lines.append(current);
        current.clear();
        overlong = false;
    };
    const QList<QByteArray> raw = text.split('\n');
    for (QByteArray line : raw) {
        if (line.endsWith('\r')) line.chop(1);
        const bool continues = !line.isEmpty() && (line.front() == ' ' || line.front() == '\t');
        const bool softBreak = current.endsWith('=') && current.toUpper().contains("QUOTED-PRINTABLE");
        if (continues && !current.isEmpty()) {
            line.remove(0, 1);
        } else if (softBreak) {
            current.chop(1);
        } else {
            finish();
        }
        if (current.size() + line.size() > maxLineBytes) overlong = true;
        if (!overlong) current.append(line);
    }
    finish();
    return lines;
}

std::optional<PropertyLine> splitLine(const QByteArray& line) {
    // The value starts at the first colon outside a quoted parameter value.
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon <= 0) return std::nullopt;
    const QList<QByteArray> head = line.left(colon).split(';');
    PropertyLine property;
    property.name = head.front().trimmed().toUpper();
    if (const qsizetype dot = property.name.lastIndexOf('.'); dot >= 0) property.name = property.name.mid(dot + 1);
    for (qsizetype i = 1; i < head.size(); ++i) property.parameters.append(head[i].trimmed());
    property.value = line.mid(colon + 1);
    return property;
}

// The value of parameter `name` (upper case), or the bare vCard 2.1 form ("QUOTED-PRINTABLE").
std::optional<QByteArray> parameter(const PropertyLine& property, const QByteArray& name) {
    for (const QByteArray& p : property.parameters) {
        const qsizetype equals = p.indexOf('=');
        if (equals < 0) continue;
        if (p.left(equals).trimmed().toUpper() == name) {
            QByteArray value = p.mid(equals + 1).trimmed();
            if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2) value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return std::nullopt;
}

bool hasBareParameter(const PropertyLine& property, const QByteArray& word) {
    for (const QByteArray& p : property.parameters) {
        if (p.toUpper() == word) return true;
    }
    return false;
}

QByteArray encodingOf(const PropertyLine& property) {
    if (auto encoding = parameter(property, "ENCODING")) return encoding->toUpper();
    if (hasBareParameter(property, "QUOTED-PRINTABLE")) return "QUOTED-PRINTABLE";
    if (hasBareParameter(property, "BASE64")) return "BASE64";
    return {};
}

QByteArray decodeQuotedPrintable(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out.append(text[i]);
            continue;
        }
        if (i + 2 < text.size()) {
            bool ok = false;
            const int byte = text.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(byte));
                i += 2;
                continue;
            }
        }
        out.append('=');
    }
    return out;
}

QString decodeText(const PropertyLine& property) {
    QByteArray bytes = property.value;
    if (encodingOf(property) == "QUOTED-PRINTABLE") bytes = decodeQuotedPrintable(bytes);
    if (auto charset = parameter(property, "CHARSET")) {
        QStringDecoder decoder(charset->constData());
        if (decoder.isValid()) return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// Splits at unescaped `separator` and resolves the backslash escapes of each piece.
QStringList splitEscaped(const QString& value, QChar separator) {
    QStringList pieces;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            current.append(next == u'n' || next == u'N' ? QChar(u'\n') : next);
        } else if (c == separator) {
            pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    pieces.append(current);
    return pieces;
}

QString unescaped(const QString& value) {
    return splitEscaped(value, QChar()).join(QString());
}

std::optional<QByteArray> decodedBase64(const QByteArray& text, qsizetype maxBytes) {
    QByteArray compact = text;
    compact.replace(' ', QByteArray()).replace('\t', QByteArray());
    if (compact.isEmpty() || compact.size() / 4 * 3 > maxBytes + 3) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > maxBytes) return std::nullopt;
    return decoded.decoded;
}

// Inline picture data only: base64 (2.1 and 3.0) or a "data:" address (4.0). Addresses of any
// other kind are ignored, never fetched.
std::optional<QByteArray> pictureData(const PropertyLine& property, qsizetype maxBytes) {
    const QByteArray encoding = encodingOf(property);
    if (encoding == "B" || encoding == "BASE64") return decodedBase64(property.value, maxBytes);
    const QByteArray value = property.value.trimmed();
    if (!value.left(5).toLower().startsWith("data:")) return std::nullopt;
    const qsizetype comma = value.indexOf(',');
    if (comma < 0 || !value.left(comma).toLower().endsWith(";base64")) return std::nullopt;
    return decodedBase64(value.mid(comma + 1), maxBytes);
}

QString fallbackIdentifier(const QString& sourceKey, int position) {
    const QByteArray key = sourceKey.toUtf8() + '#' + QByteArray::number(position);
    return QStringLiteral("vcf-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
}

QString phoneText(const QString& value) {
    return value.startsWith(u"tel:", Qt::CaseInsensitive) ? value.mid(4) : value;
}

}  // namespace

std::vector<StoredContact> parseVCards(const QByteArray& text, const QString& sourceKey, const VCardLimits& limits) {
    std::vector<StoredContact> contacts;
    std::optional<StoredContact> card;
    int depth = 0;
    int position = 0;
    for (const QByteArray& line : unfoldedLines(text, limits.maxLineBytes)) {
        const auto property = splitLine(line);
        if (!property) continue;
        const QByteArray upperValue = property->value.trimmed().toUpper();
        if (property->name == "BEGIN" && upperValue == "VCARD") {
            if (depth++ == 0) card = StoredContact{};
            continue;
        }
        if (property->name == "END" && upperValue == "VCARD") {
            if (depth > 0 && --depth == 0 && card) {
                if (card->identifier.isEmpty()) card->identifier = fallbackIdentifier(sourceKey, position);
                ++position;
                contacts.push_back(std::move(*card));
                card.reset();
                if (static_cast<int>(contacts.size()) >= limits.maxCards) break;
            }
            continue;
        }
        if (depth != 1 || !card) continue;  // outside a card, or inside an embedded one
        const QByteArray& name = property->name;
        if (name == "PHOTO") {
            if (!card->thumbnailData) card->thumbnailData = pictureData(*property, limits.maxPictureBytes);
            continue;
        }
        const QString value = decodeText(*property);
        if (name == "UID") {
            card->identifier = unescaped(value).trimmed();
        } else if (name == "FN") {
            card->formattedName = unescaped(value).trimmed();
        } else if (name == "N") {
            const QStringList parts = splitEscaped(value, u';');
            card->familyName = parts.value(0).trimmed();
            card->givenName = parts.value(1).trimmed();
            for (qsizetype i = 2; i < parts.size(); ++i) {
                if (!parts[i].trimmed().isEmpty()) card->additionalNames.append(parts[i].trimmed());
            }
        } else if (name == "NICKNAME") {
            for (const QString& nickname : splitEscaped(value, u',')) {
                if (!nickname.trimmed().isEmpty()) card->nicknames.append(nickname.trimmed());
            }
        } else if (name == "ORG") {
            card->organization = splitEscaped(value, u';').value(0).trimmed();
        } else if (name == "EMAIL") {
            if (const QString email = unescaped(value).trimmed(); !email.isEmpty()) card->emails.append(email);
        } else if (name == "TEL") {
            if (const QString phone = phoneText(unescaped(value).trimmed()); !phone.isEmpty()) card->phones.append(phone);
        }
    }
    return contacts;
}

}  // namespace quorix
