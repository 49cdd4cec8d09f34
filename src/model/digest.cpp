/*
 * Stores a generated digest of a date range as property values in PersistentModel. create() copies
 * the finished content in through the setters, stamps the generation time and computes no content
 * itself. The digest is a snapshot: action items are kept as plain texts and meetings as ids, with
 * no relationship to the live objects. The range kind is stored as raw text and turned back into a
 * DigestKind when read.
 */
#include "model/digest.h"

#include "core/clock.h"

namespace quorix {

Digest::Digest() : PersistentModel(entity()) {}

std::shared_ptr<PersistentModel> Digest::makeBlank() {
    // Gives an object without an id or content; entity() registers this function as the factory
    // for the type.
    return std::shared_ptr<Digest>(new Digest());
}

const EntityInfo& Digest::entity() {
    // Each row's type must fit what the accessors store: textArray goes with QStringList, integer
    // with qint64 and uuidArray with QList<QUuid>. No row is marked optional, and create()
    // accordingly gives a value to every one, the id included.
    static const EntityInfo info{
        "Digest",
        7,
        {
            {"id", ValueType::uuid, false, nullptr},
            {"rangeStart", ValueType::date, false, nullptr},
            {"rangeEnd", ValueType::date, false, nullptr},
            {"rangeKindRaw", ValueType::text, false, nullptr},
            {"summaryText", ValueType::text, false, nullptr},
            {"themes", ValueType::textArray, false, nullptr},
            {"decisions", ValueType::textArray, false, nullptr},
            {"openActionItems", ValueType::textArray, false, nullptr},
            {"peopleSummary", ValueType::text, false, nullptr},
            {"meetingCount", ValueType::integer, false, nullptr},
            {"llmProvider", ValueType::text, false, nullptr},
            {"llmModel", ValueType::text, false, nullptr},
            {"generatedAt", ValueType::date, false, nullptr},
            {"inputMeetingIDs", ValueType::uuidArray, false, nullptr},
        },
        &Digest::makeBlank,
    };
    return info;
}

std::shared_ptr<Digest> Digest::create(const QDateTime& rangeStart, const QDateTime& rangeEnd, DigestKind kind,
                                  const QString& summaryText, const QStringList& themes,
                                  const QStringList& decisions, const QStringList& openActionItems,
                                  const QString& peopleSummary, qint64 meetingCount, const QString& llmProvider,
                                  const QString& llmModel, const QList<QUuid>& inputMeetingIDs) {
    std::shared_ptr<Digest> digest(new Digest());
    digest->assignFreshId();
    digest->setRangeStart(rangeStart);
    digest->setRangeEnd(rangeEnd);
    digest->setRangeKindRaw(rawValue(kind));
    digest->setSummaryText(summaryText);
    digest->setThemes(themes);
    digest->setDecisions(decisions);
    digest->setOpenActionItems(openActionItems);
    digest->setPeopleSummary(peopleSummary);
    // Stored as the caller gives it, not derived from the length of inputMeetingIDs.
    digest->setMeetingCount(meetingCount);
    digest->setLlmProvider(llmProvider);
    digest->setLlmModel(llmModel);
    digest->setInputMeetingIDs(inputMeetingIDs);
    // The time of creation, independent of the range: a digest of last week made today carries
    // today's time here.
    digest->setGeneratedAt(Clock::shared()->now().toUTC());
    return digest;
}

DigestKind Digest::rangeKind() const {
    // Decoded again on each call, so a change through setRangeKindRaw() shows at once and no
    // second copy can drift.
    return storedDigestKind(rangeKindRaw());
}

QDateTime Digest::rangeStart() const {
    return dateValue(kRangeStart);
}

void Digest::setRangeStart(const QDateTime& value) {
    // Only the representation changes to UTC: 10:00 at +02:00 is stored as 08:00 UTC, the same
    // instant. Code that needs local day borders must convert back.
    setValue(kRangeStart, value.toUTC());
}

QDateTime Digest::rangeEnd() const {
    return dateValue(kRangeEnd);
}

void Digest::setRangeEnd(const QDateTime& value) {
    setValue(kRangeEnd, value.toUTC());
}

QString Digest::rangeKindRaw() const {
    return textValue(kRangeKindRaw);
}

void Digest::setRangeKindRaw(const QString& value) {
    // Writes the text without checking that it names a DigestKind; a null string becomes empty.
    setValue(kRangeKindRaw, QVariant(value.isNull() ? QString("") : value));
}

QString Digest::summaryText() const {
    return textValue(kSummaryText);
}

void Digest::setSummaryText(const QString& value) {
    setValue(kSummaryText, QVariant(value.isNull() ? QString("") : value));
}

QStringList Digest::themes() const {
    // An unset value reads as an empty list, so callers cannot tell it from a digest with no
    // themes.
    return value(kThemes).toStringList();
}

void Digest::setThemes(const QStringList& value) {
    setValue(kThemes, QVariant::fromValue(value));
}

QStringList Digest::decisions() const {
    return value(kDecisions).toStringList();
}

void Digest::setDecisions(const QStringList& value) {
    setValue(kDecisions, QVariant::fromValue(value));
}

QStringList Digest::openActionItems() const {
    return value(kOpenActionItems).toStringList();
}

void Digest::setOpenActionItems(const QStringList& value) {
    // Replaces the whole list; to add one entry, read the list, append to it and set it again.
    setValue(kOpenActionItems, QVariant::fromValue(value));
}

QString Digest::peopleSummary() const {
    return textValue(kPeopleSummary);
}

void Digest::setPeopleSummary(const QString& value) {
    setValue(kPeopleSummary, QVariant(value.isNull() ? QString("") : value));
}

qint64 Digest::meetingCount() const {
    // Gives 0 when no value has been set, as an invalid QVariant converts to zero.
    return value(kMeetingCount).toLongLong();
}

void Digest::setMeetingCount(qint64 value) {
    setValue(kMeetingCount, QVariant::fromValue(value));
}

QString Digest::llmProvider() const {
    return textValue(kLlmProvider);
}

void Digest::setLlmProvider(const QString& value) {
    setValue(kLlmProvider, QVariant(value.isNull() ? QString("") : value));
}

QString Digest::llmModel() const {
    return textValue(kLlmModel);
}

void Digest::setLlmModel(const QString& value) {
    setValue(kLlmModel, QVariant(value.isNull() ? QString("") : value));
}

QDateTime Digest::generatedAt() const {
    return dateValue(kGeneratedAt);
}

void Digest::setGeneratedAt(const QDateTime& value) {
    setValue(kGeneratedAt, value.toUTC());
}

QList<QUuid> Digest::inputMeetingIDs() const {
    // QVariant has no named conversion for a list of QUuid, so the typed value<>() is used; it
    // yields an empty list if the stored type cannot be converted.
    return value(kInputMeetingIDs).value<QList<QUuid>>();
}

void Digest::setInputMeetingIDs(const QList<QUuid>& value) {
    // Wrapped with the exact type QList<QUuid>, which the getter asks for; another container type
    // here could make it read back empty.
    setValue(kInputMeetingIDs, QVariant::fromValue(value));
}

}  // namespace quorix
