/*
 * Keeps a set of UUIDs in memory and in a JSON file. The constructor reads the file once through
 * decode(), which gives either a set or an error text, and the error only ends up in the log.
 * insert() and remove() share one order of work: copy ids_, change the copy, hand it to save(),
 * and adopt it after the write succeeded. A failed write therefore leaves ids_ as it was.
 */
#include "recovery/recovery_transcript_id_store.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/outside_json.h"
#include "recovery/recovery_file.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quorix {
namespace {

using Json = nlohmann::ordered_json;

std::expected<QSet<QUuid>, QString> decode(const QByteArray& bytes) {
    try {
        const Json document = parseOutsideJson<Json>(bytes);
        if (document.is_discarded()) return std::unexpected(QStringLiteral("the file is not JSON or nests too deep"));
        if (!document.is_array()) return std::unexpected(QStringLiteral("the file is not a JSON array"));
        QSet<QUuid> ids;
        for (const Json& element : document) {
            // get() throws when the element is not a string; the catch below turns that into the
            // error result.
            const QString text = QString::fromStdString(element.get<std::string>());
            const QUuid id = QUuid::fromString(text);
            // The length test turns away forms that QUuid::fromString() also reads, such as the 38
            // characters with braces. One bad element rejects the whole file.
            if (text.size() != 36 || id.isNull())
                return std::unexpected(QStringLiteral("an element is not a UUID"));
            ids.insert(id);
        }
        return ids;
    } catch (const Json::exception& error) {
        return std::unexpected(QString::fromUtf8(error.what()));
    }
}

}  // namespace

QString canonicalUuidString(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

RecoveryTranscriptIDStore::RecoveryTranscriptIDStore(QString filePath) : filePath_(std::move(filePath)) {
    const auto bytes = readRecoveryFile(filePath_);
    // The outer layer carries a read error, the inner one is empty when there is nothing to load,
    // so this case ends without a log line.
    if (bytes && !*bytes) return;
    std::expected<QSet<QUuid>, QString> loaded = bytes ? decode(**bytes) : std::unexpected(bytes.error());
    if (!loaded) {
        qCCritical(AppLog::transcription()).noquote()
            << "Recovery transcript IDs could not be loaded:" << loaded.error();
        return;
    }
    ids_ = std::move(*loaded);
}

std::expected<void, QString> RecoveryTranscriptIDStore::save(const QSet<QUuid>& ids) const {
    if (auto made = AppPaths::ensurePrivateDirectory(QFileInfo(filePath_).absolutePath()); !made)
        return std::unexpected(made.error());
    QStringList texts;
    for (const QUuid& id : ids) texts.append(canonicalUuidString(id));
    // QSet iterates in no fixed order; sorting gives the same bytes for the same set.
    std::sort(texts.begin(), texts.end());
    Json array = Json::array();
    for (const QString& text : texts) array.push_back(text.toStdString());
    return writeFileAtomically(filePath_, QByteArray::fromStdString(array.dump()));
}

std::expected<void, QString> RecoveryTranscriptIDStore::insert(const QUuid& id) {
    QSet<QUuid> next = ids_;
    next.insert(id);
    if (auto saved = save(next); !saved) return saved;
    ids_ = std::move(next);
    return {};
}

std::expected<void, QString> RecoveryTranscriptIDStore::remove(const QSet<QUuid>& forgotten) {
    QSet<QUuid> next = ids_;
    next.subtract(forgotten);
    if (auto saved = save(next); !saved) return saved;
    ids_ = std::move(next);
    return {};
}

}  // namespace quorix
