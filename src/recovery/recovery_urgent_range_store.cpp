/*
 * Keeps a list of time spans, each tied to an audio source, in memory and in a JSON file. The
 * constructor fills the list once through decode(). add(), subtract() and keepOverlapping() each
 * build the next list beside records_, pass it to save() and swap it in only after the write
 * succeeded. Overlap is tested with strict comparisons, so two spans that merely share an end
 * point do not overlap.
 */
#include "recovery/recovery_urgent_range_store.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/outside_json.h"
#include "core/reference_date.h"
#include "recovery/recovery_file.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace quorix {
namespace {

using Json = nlohmann::ordered_json;

std::expected<std::vector<RecoveryUrgentRange>, QString> decode(const QByteArray& bytes) {
    try {
        const Json document = parseOutsideJson<Json>(bytes);
        if (document.is_discarded()) return std::unexpected(QStringLiteral("the file is not JSON or nests too deep"));
        if (!document.is_array()) return std::unexpected(QStringLiteral("the file is not a JSON array"));
        std::vector<RecoveryUrgentRange> records;
        for (const Json& element : document) {
            if (!element.is_object()) return std::unexpected(QStringLiteral("an element is not an object"));
            // at() throws when a key is absent and get() when the type is wrong; both reach the
            // catch below, so a single malformed element rejects the whole file.
            const auto source = audioSourceFromRaw(
                QString::fromStdString(element.at("source").get<std::string>()));
            if (!source) return std::unexpected(QStringLiteral("an element names an unknown source"));
            const Json& start = element.at("start");
            const Json& end = element.at("end");
            if (!start.is_number() || !end.is_number())
                return std::unexpected(QStringLiteral("an element has a date that is not a number"));
            records.push_back({*source, fromReferenceSeconds(start.get<double>()),
                               fromReferenceSeconds(end.get<double>())});
        }
        return records;
    } catch (const Json::exception& error) {
        return std::unexpected(QString::fromUtf8(error.what()));
    }
}

}  // namespace

RecoveryUrgentRangeStore::RecoveryUrgentRangeStore(QString filePath) : filePath_(std::move(filePath)) {
    const auto bytes = readRecoveryFile(filePath_);
    // Nothing to load is a normal start: the list stays empty and no error is logged.
    if (bytes && !*bytes) return;
    std::expected<std::vector<RecoveryUrgentRange>, QString> loaded =
        bytes ? decode(**bytes) : std::unexpected(bytes.error());
    if (!loaded) {
        qCCritical(AppLog::transcription()).noquote()
            << "Urgent recovery ranges could not be loaded:" << loaded.error();
        return;
    }
    records_ = std::move(*loaded);
}

std::expected<void, QString> RecoveryUrgentRangeStore::add(AudioSource source, const QDateTime& start,
                                                           qint64 sampleCount) {
    const double seconds = static_cast<double>(sampleCount) / 16000.0;
    // 24,000 samples are 1.5 seconds, so the end lies 1,500 ms after the start.
    const QDateTime end = start.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
    // Spans that round to 0 ms are dropped as a success, without a write: 7 samples are 0.4375 ms
    // and go, 9 are 0.5625 ms, become 1 ms and stay. A negative count is dropped here too.
    if (end <= start) return {};
    std::vector<RecoveryUrgentRange> next = records_;
    // Spans are not merged, so overlapping ones stay as separate records.
    next.push_back({source, start, end});
    if (auto saved = save(next); !saved) return saved;
    records_ = std::move(next);
    return {};
}

std::expected<void, QString> RecoveryUrgentRangeStore::subtract(AudioSource source, const QDateTime& start,
                                                                const QDateTime& end) {
    std::vector<RecoveryUrgentRange> next;
    for (const RecoveryUrgentRange& record : records_) {
        if (record.source != source || !(record.start < end && record.end > start)) {
            next.push_back(record);
            continue;
        }
        // Keeps what sticks out on either side. Cutting 12–15 from 10–20 leaves 10–12 and 15–20,
        // cutting 5–15 leaves 15–20, and a record wholly inside the cut leaves nothing. The pieces
        // take the record's place, so list order holds.
        if (record.start < start) next.push_back({source, record.start, start});
        if (record.end > end) next.push_back({source, end, record.end});
    }
    // The file is written even when no record was cut, unlike in keepOverlapping().
    if (auto saved = save(next); !saved) return saved;
    records_ = std::move(next);
    return {};
}

std::expected<void, QString> RecoveryUrgentRangeStore::keepOverlapping(
    const std::vector<RecoveryUrgentRange>& segments, const std::vector<RecoveryUrgentRange>& listedWith) {
    std::vector<RecoveryUrgentRange> next;
    for (const RecoveryUrgentRange& record : records_) {
        const bool held = std::any_of(segments.begin(), segments.end(), [&record](const RecoveryUrgentRange& segment) {
            return segment.source == record.source && segment.start < record.end && segment.end > record.start;
        });
        // Source, start and end must all match. A record that subtract() has shortened since the
        // list was taken no longer matches and so stays.
        const bool listed = std::find(listedWith.begin(), listedWith.end(), record) != listedWith.end();
        if (held || !listed) next.push_back(record);
    }
    // Records are only dropped here, not altered, so an equal count means an identical list and
    // the write can be skipped.
    if (next.size() == records_.size()) return {};
    if (auto saved = save(next); !saved) return saved;
    records_ = std::move(next);
    return {};
}

std::expected<void, QString> RecoveryUrgentRangeStore::save(
    const std::vector<RecoveryUrgentRange>& records) const {
    if (auto made = AppPaths::ensurePrivateDirectory(QFileInfo(filePath_).absolutePath()); !made)
        return std::unexpected(made.error());
    Json array = Json::array();
    for (const RecoveryUrgentRange& record : records) {
        Json element = Json::object();
        element["source"] = rawValue(record.source).toStdString();
        element["start"] = toReferenceSeconds(record.start);
        element["end"] = toReferenceSeconds(record.end);
        array.push_back(std::move(element));
    }
    return writeFileAtomically(filePath_, QByteArray::fromStdString(array.dump()));
}

}  // namespace quorix
