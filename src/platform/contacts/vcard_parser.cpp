#include "platform/contacts/vcard_parser.h"

#include <QCryptographicHash>
#include <QList>
#include <QStringDecoder>

#include <QByteArrayView>

#include <algorithm>
#include <optional>

namespace quorix {

namespace {

struct PropertyLine {
    QByteArray name;              // upper case, group removed
    QList<QByteArray> parameters;  // as written, upper-cased names
    QByteArray value;
};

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

// The logical lines of a vCard text, one at a time. A line break followed by a space or a tab
// continues the line (RFC 6350); in a quoted-printable property (vCard 2.1) a trailing "=" continues
// it as well (a soft line break). Every byte is looked at a bounded number of times. Lines longer
// than maxLineBytes are skipped whole; empty lines are skipped.
class UnfoldedLines {
public:
    UnfoldedLines(const QByteArray& text, qsizetype maxLineBytes) : text_(text), maxLineBytes_(maxLineBytes) {}

    // The next line; none at the end of the text.
    std::optional<QByteArray> next() {
        while (position_ < text_.size()) {
            start_ = position_;
            QByteArray line;
            bool overlong = false;
            std::optional<bool> quotedPrintable;  // known once the name and parameters are read
            bool endsWithEquals = false;          // the line so far, even when too long to keep
            bool first = true;
            while (position_ < text_.size()) {
                qsizetype end = text_.indexOf('\n', position_);
                if (end < 0) end = text_.size();
                QByteArrayView physical(text_.constData() + position_, end - position_);
                if (physical.endsWith('\r')) physical.chop(1);
                if (!first) {
                    const bool folded = !physical.isEmpty() && (physical.front() == ' ' || physical.front() == '\t');
                    if (folded && !line.isEmpty()) {
                        physical = physical.sliced(1);
                    } else if (endsWithEquals && isQuotedPrintable(line, quotedPrintable)) {
                        if (!overlong) line.chop(1);
                        endsWithEquals = false;
                    } else {
                        break;
                    }
                }
                first = false;
                position_ = end + 1;
                if (!physical.isEmpty()) endsWithEquals = physical.back() == '=';
                if (line.size() + physical.size() > maxLineBytes_) overlong = true;
                if (!overlong) line.append(physical);
            }
            if (!overlong && !line.isEmpty()) return line;
        }
        return std::nullopt;
    }

    // Where the last line returned starts, and where the text after it starts.
    qsizetype lineStart() const { return start_; }
    qsizetype lineEnd() const { return std::min(position_, text_.size()); }

private:
    // Whether the property of `line` is quoted-printable, decided once its name and parameters
    // (everything before the value's colon) are known.
    static bool isQuotedPrintable(const QByteArray& line, std::optional<bool>& known) {
        if (known) return *known;
        const std::optional<PropertyLine> property = splitLine(line);
        if (!property) return false;
        known = encodingOf(*property) == "QUOTED-PRINTABLE";
        return *known;
    }

    const QByteArray& text_;
    qsizetype maxLineBytes_;
    qsizetype position_ = 0;
    qsizetype start_ = 0;
};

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
    qsizetype cardStart = 0;
    UnfoldedLines lines(text, limits.maxLineBytes);
    while (const std::optional<QByteArray> line = lines.next()) {
        const auto property = splitLine(*line);
        if (!property) continue;
        const QByteArray upperValue = property->value.trimmed().toUpper();
        if (property->name == "BEGIN" && upperValue == "VCARD") {
            if (depth++ == 0) {
                card = StoredContact{};
                cardStart = lines.lineStart();
            }
            continue;
        }
        // A card longer than the limit is dropped whole, as soon as it is seen to be.
        if (card && lines.lineEnd() - cardStart > limits.maxCardBytes) card.reset();
        if (property->name == "END" && upperValue == "VCARD") {
            if (depth > 0 && --depth == 0) {
                // Positions count dropped cards too: the identifiers of the others never shift.
                const int cardPosition = position++;
                if (card) {
                    if (card->identifier.isEmpty()) card->identifier = fallbackIdentifier(sourceKey, cardPosition);
                    contacts.push_back(std::move(*card));
                    card.reset();
                }
                if (static_cast<int>(contacts.size()) >= limits.maxCards) break;
            }
            continue;
        }
        if (depth != 1 || !card) continue;  // outside a card, inside an embedded one, or dropped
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
