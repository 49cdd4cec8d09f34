/*
 * Keeps a bounded list of poisoned chunks in memory and mirrors it to a JSON file. The constructor
 * decodes the file once; from then on reads are answered from records_, while add changes records_
 * first and then rewrites the whole file through save. Every change ends in keepNewest, which
 * leaves the list sorted by time so that trimming can cut from the front. JSON exceptions in
 * decoding and dumping are turned into error text.
 */
#include "recovery/recovery_poisoned_chunk_store.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/outside_json.h"
#include "core/reference_date.h"
#include "recovery/recovery_file.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quorix {
namespace {

using Json = nlohmann::json;  // std::map keys: sorted at every level

// All or nothing: one bad record rejects the whole file. A missing member makes at() throw, and a
// string of the wrong type makes get throw; both end in the catch below.
std::expected<std::vector<RecoveryPoisonedChunkRecord>, QString> decode(const QByteArray& bytes) {
    try {
        const Json document = parseOutsideJson<Json>(bytes);
        if (document.is_discarded()) return std::unexpected(QStringLiteral("the file is not JSON or nests too deep"));
        if (!document.is_array()) return std::unexpected(QStringLiteral("the file is not a JSON array"));
        std::vector<RecoveryPoisonedChunkRecord> records;
        for (const Json& element : document) {
            const Json& key = element.at("key");
            const Json& recordedAt = element.at("recordedAt");
            const Json& start = key.at("startOffsetMilliseconds");
            const Json& duration = key.at("durationMilliseconds");
            // Offsets must be stored as integers, because get would quietly turn 1.5 into 1 and
            // the key would name another chunk.
            if (!recordedAt.is_number() || !start.is_number_integer() || !duration.is_number_integer())
                return std::unexpected(QStringLiteral("a record has a value of the wrong type"));
            records.push_back({{QString::fromStdString(key.at("audioFilename").get<std::string>()),
                                start.get<qint64>(), duration.get<qint64>()},
                               QString::fromStdString(element.at("appVersion").get<std::string>()),
                               fromReferenceSeconds(recordedAt.get<double>())});
        }
        return records;
    } catch (const Json::exception& error) {
        return std::unexpected(QString::fromUtf8(error.what()));
    }
}

// With a limit of 3, times 5, 1, 4, 2 become 2, 4, 5. The sort is stable, so of records with equal
// times the one added last counts as the newest.
void keepNewest(std::vector<RecoveryPoisonedChunkRecord>& records, int limit) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.recordedAt < b.recordedAt; });
    // Without this test, end() - limit would point before the beginning of a shorter list.
    if (records.size() > static_cast<size_t>(limit))
        records.erase(records.begin(), records.end() - limit);
}

}  // namespace

// The limit is at least 1; with 0, add would trim away the very record it was given.
RecoveryPoisonedChunkStore::RecoveryPoisonedChunkStore(QString filePath, int limit)
    : filePath_(std::move(filePath)), limit_(std::max(1, limit)) {
    const auto bytes = readRecoveryFile(filePath_);
    // Three cases: the read failed, the file was read and is decoded, or there is no file and the
    // list starts empty.
    std::expected<std::vector<RecoveryPoisonedChunkRecord>, QString> loaded =
        !bytes ? std::unexpected(bytes.error()) : *bytes ? decode(**bytes) : std::vector<RecoveryPoisonedChunkRecord>();
    if (!loaded) {
        qCCritical(AppLog::transcription()).noquote() << "Recovery poison list could not be loaded:" << loaded.error();
        return;
    }
    records_ = std::move(*loaded);
    keepNewest(records_, limit_);
}

QString RecoveryPoisonedChunkStore::defaultFilePath() {
    QString folder = AppPaths::dataDirectory();
    if (folder.isEmpty()) folder = AppPaths::temporaryDirectory();
    return QDir(folder).filePath(QLatin1String(fileName));
}

// Builds a new set at each call, so a set taken earlier does not show later additions.
QSet<RecoveryPoisonedChunkKey> RecoveryPoisonedChunkStore::poisonedKeys() const {
    QSet<RecoveryPoisonedChunkKey> keys;
    for (const auto& record : records_) keys.insert(record.key);
    return keys;
}

std::expected<void, QString> RecoveryPoisonedChunkStore::add(const RecoveryPoisonedChunkKey& key,
                                                             const QString& appVersion, const QDateTime& recordedAt) {
    // Taking the old record out first lets the chunk move to the place of its new time instead of
    // aging out by the old one.
    std::erase_if(records_, [&key](const auto& record) { return record.key == key; });
    records_.push_back({key, appVersion, recordedAt});
    // In a full list, a recordedAt older than all the others makes the new record the one that is
    // dropped.
    keepNewest(records_, limit_);
    return save();
}

std::expected<void, QString> RecoveryPoisonedChunkStore::save() const {
    Json array = Json::array();
    for (const auto& record : records_) {
        // Each inner pair begins with a string, so the JSON library reads the braces as an object,
        // not as nested arrays.
        array.push_back({{"appVersion", record.appVersion.toStdString()},
                         {"key",
                          {{"audioFilename", record.key.audioFilename.toStdString()},
                           {"durationMilliseconds", record.key.durationMilliseconds},
                           {"startOffsetMilliseconds", record.key.startOffsetMilliseconds}}},
                         {"recordedAt", toReferenceSeconds(record.recordedAt)}});
    }
    try {
        return writeRecoveryFile(filePath_, QByteArray::fromStdString(array.dump(2)));
    } catch (const Json::exception& error) {
        return std::unexpected(QString::fromUtf8(error.what()));
    }
}

}  // namespace quorix
