/*
 * Remembers which seconds of each segment file have been handled, so that planning can subtract
 * them. A record belongs to a segment by bare file name and start time, and holds offsets in
 * seconds; ranges turns these back into clock times. add folds neighbouring spans into one record
 * and keepSegments prunes, and both change records_ before save rewrites the whole file. The list
 * stays sorted by recordedAt throughout.
 */
#include "recovery/recovery_processed_range_store.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/outside_json.h"
#include "core/reference_date.h"
#include "recovery/recovery_file.h"

#include <QFileInfo>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace quorix {
namespace {

using Json = nlohmann::json;  // std::map keys: sorted

// One bad record rejects the whole file, so a partly read list is never used.
std::expected<std::vector<RecoveryProcessedRangeRecord>, QString> decode(const QByteArray& bytes) {
    try {
        const Json document = parseOutsideJson<Json>(bytes);
        if (document.is_discarded()) return std::unexpected(QStringLiteral("the file is not JSON or nests too deep"));
        if (!document.is_array()) return std::unexpected(QStringLiteral("the file is not a JSON array"));
        std::vector<RecoveryProcessedRangeRecord> records;
        for (const Json& element : document) {
            // Whole numbers pass as well as fractions, so an offset may stand in the file as 12 or
            // 12.5. A missing member makes at() throw into the catch below.
            for (const char* number : {"segmentStart", "startOffset", "endOffset", "recordedAt"}) {
                if (!element.at(number).is_number())
                    return std::unexpected(QStringLiteral("a record has a value of the wrong type"));
            }
            records.push_back({QString::fromStdString(element.at("audioFilename").get<std::string>()),
                               fromReferenceSeconds(element.at("segmentStart").get<double>()),
                               element.at("startOffset").get<double>(), element.at("endOffset").get<double>(),
                               fromReferenceSeconds(element.at("recordedAt").get<double>())});
        }
        return records;
    } catch (const Json::exception& error) {
        return std::unexpected(QString::fromUtf8(error.what()));
    }
}

void sortOldestFirst(std::vector<RecoveryProcessedRangeRecord>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.recordedAt < b.recordedAt; });
}

// Rounds to the nearest millisecond: an offset of 1.0006 s moves the instant by 1001 ms.
QDateTime shifted(const QDateTime& instant, double seconds) {
    return instant.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

}  // namespace

RecoveryProcessedRangeStore::RecoveryProcessedRangeStore(QString filePath) : filePath_(std::move(filePath)) {
    const auto bytes = readRecoveryFile(filePath_);
    std::expected<std::vector<RecoveryProcessedRangeRecord>, QString> loaded =
        !bytes ? std::unexpected(bytes.error()) : *bytes ? decode(**bytes) : std::vector<RecoveryProcessedRangeRecord>();
    if (!loaded) {
        qCCritical(AppLog::transcription()).noquote()
            << "Processed recovery ranges could not be loaded:" << loaded.error();
        return;
    }
    // Unlike the poisoned chunks, these records are not cut to a limit.
    records_ = std::move(*loaded);
    sortOldestFirst(records_);
}

std::vector<std::pair<QString, RecoveryTimeRange>> RecoveryProcessedRangeStore::ranges(
    const AudioSegmentWindow& segment) const {
    // Records hold the name without its folder, so they still match when the folder's path
    // changes. The result carries the full url, which is what recoveryWork compares.
    const QString name = QFileInfo(segment.url).fileName();
    std::vector<std::pair<QString, RecoveryTimeRange>> result;
    for (const auto& record : records_) {
        // A file name used again with another start gets none of the earlier spans.
        if (record.audioFilename != name || record.segmentStart != segment.start) continue;
        result.push_back({segment.url, {shifted(segment.start, record.startOffset), shifted(segment.start, record.endOffset)}});
    }
    return result;
}

std::expected<void, QString> RecoveryProcessedRangeStore::add(const AudioSegmentWindow& segment,
                                                              const RecoveryTimeRange& range,
                                                              const QDateTime& recordedAt) {
    // Nothing to record counts as success, and neither memory nor the file is touched.
    if (range.end <= range.start) return {};
    double startOffset = secondsBetween(segment.start, range.start);
    if (std::isnan(startOffset) || startOffset < 0) startOffset = 0;
    // In a segment of 300 s, a range from -10 to 320 s is recorded as 0-300. One from 310 to 320 s
    // gets the end 300, before its start, and is left out by the next test.
    double endOffset = std::min(secondsBetween(segment.start, range.end), segment.duration);
    // Written as a negation so that a NaN offset, for which every comparison is false, also
    // returns here.
    if (!(endOffset > startOffset)) return {};

    const QString name = QFileInfo(segment.url).fileName();
    std::vector<RecoveryProcessedRangeRecord> kept;
    for (const auto& record : records_) {
        const bool sameSegment = record.audioFilename == name && record.segmentStart == segment.start;
        // Equal edges count, so touching spans fold. The bounds grow during the loop: with 0-60
        // and 90-120 stored, adding 60-90 first grows to 0-90 and then to 0-120, leaving one
        // record. One pass is enough while a segment's stored records do not touch each other, and
        // folding here keeps it so.
        if (sameSegment && record.startOffset <= endOffset && record.endOffset >= startOffset) {
            startOffset = std::min(startOffset, record.startOffset);
            endOffset = std::max(endOffset, record.endOffset);
        } else {
            kept.push_back(record);
        }
    }
    // The folded record takes the new recordedAt, and the times of the records it replaces are
    // lost.
    kept.push_back({name, segment.start, startOffset, endOffset, recordedAt});
    sortOldestFirst(kept);
    records_ = std::move(kept);
    return save();
}

std::expected<void, QString> RecoveryProcessedRangeStore::keepSegments(const std::vector<AudioSegmentWindow>& segments) {
    // Name and start together identify a segment, as in ranges and add; a kept name with another
    // start does not save the old record.
    QSet<std::pair<QString, qint64>> present;
    for (const AudioSegmentWindow& segment : segments)
        present.insert({QFileInfo(segment.url).fileName(), segment.start.toMSecsSinceEpoch()});
    // An empty list of segments drops every record, so a folder that could not be listed must not
    // be passed as an empty one. remove_if keeps the order of what stays, so no new sort is
    // needed.
    const auto gone = std::remove_if(records_.begin(), records_.end(), [&present](const auto& record) {
        return !present.contains({record.audioFilename, record.segmentStart.toMSecsSinceEpoch()});
    });
    // With nothing gone, the file is not rewritten.
    if (gone == records_.end()) return {};
    records_.erase(gone, records_.end());
    return save();
}

std::expected<void, QString> RecoveryProcessedRangeStore::save() const {
    Json array = Json::array();
    for (const auto& record : records_) {
        array.push_back({{"audioFilename", record.audioFilename.toStdString()},
                         {"endOffset", record.endOffset},
                         {"recordedAt", toReferenceSeconds(record.recordedAt)},
                         {"segmentStart", toReferenceSeconds(record.segmentStart)},
                         {"startOffset", record.startOffset}});
    }
    // dump throws on text that is not valid UTF-8; callers get that as an error value, like a
    // failed write.
    try {
        return writeRecoveryFile(filePath_, QByteArray::fromStdString(array.dump(2)));
    } catch (const Json::exception& error) {
        return std::unexpected(QString::fromUtf8(error.what()));
    }
}

}  // namespace quorix
