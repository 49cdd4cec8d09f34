/*
 * Gives a speaker typed access to values that the base model keeps by property number, translating
 * between QVariant and plain Qt or optional types at each getter and setter. The two relations are
 * not among those values: the link sits on each Transcript and ActionItem, so the lists are read
 * as inverse lookups and changed by setting or clearing the link on the other object. New
 * instances come either from create, which fills in starting values, or from makeBlank, which sets
 * none.
 */
#include "model/speaker.h"

#include "core/clock.h"
#include "model/action_item.h"
#include "model/transcript.h"

#include <algorithm>

namespace quorix {

Speaker::Speaker() : PersistentModel(entity()) {}

// Handed to the schema through entity() as a plain function pointer. No fresh id or default is
// assigned here, unlike in create. The constructor is private, so std::make_shared could not reach
// it and new is called directly.
std::shared_ptr<PersistentModel> Speaker::makeBlank() {
    return std::shared_ptr<Speaker>(new Speaker());
}

const EntityInfo& Speaker::entity() {
    // The entries must stay in the order of the Property enum, since the accessors address values
    // by those numbers: kAverageEmbedding is 4 and averageEmbedding is the fifth entry. The two
    // entries marked true are those whose setters may store an invalid QVariant for an absent
    // value.
    static const EntityInfo info{
        "Speaker",
        4,
        {
            {"id", ValueType::uuid, false, nullptr},
            {"name", ValueType::text, false, nullptr},
            {"isCurrentUser", ValueType::boolean, false, nullptr},
            {"embeddings", ValueType::blobArray, false, nullptr},
            {"averageEmbedding", ValueType::blob, true, nullptr},
            {"sampleCount", ValueType::integer, false, nullptr},
            {"firstSeen", ValueType::date, false, nullptr},
            {"lastSeen", ValueType::date, false, nullptr},
            {"createdAt", ValueType::date, false, nullptr},
            {"contactIdentifier", ValueType::text, true, nullptr},
        },
        &Speaker::makeBlank,
    };
    return info;
}

std::shared_ptr<Speaker> Speaker::create(const QString& name, bool isCurrentUser) {
    std::shared_ptr<Speaker> speaker(new Speaker());
    speaker->assignFreshId();
    speaker->setName(name);
    speaker->setIsCurrentUser(isCurrentUser);
    speaker->setEmbeddings({});
    speaker->setContactIdentifier(std::nullopt);
    speaker->setAverageEmbedding(std::nullopt);
    speaker->setSampleCount(0);
    // The clock is read once for each date, so the three may differ slightly and should not be
    // compared for equality.
    speaker->setFirstSeen(Clock::shared()->now().toUTC());
    speaker->setLastSeen(Clock::shared()->now().toUTC());
    speaker->setCreatedAt(Clock::shared()->now().toUTC());
    return speaker;
}

std::vector<std::shared_ptr<Transcript>> Speaker::transcripts() const {
    return castAll<Transcript>(inverseObjects(Transcript::entity(), Transcript::kSpeaker));
}

std::expected<std::vector<std::shared_ptr<Transcript>>, StoreError> Speaker::fetchTranscripts(
    const FetchDescriptor<Transcript>& descriptor) const {
    return fetchInverse(Transcript::kSpeaker, descriptor);
}

// Replaces the whole set by editing the transcripts' own links: with A and B linked and B and C
// passed in, A is cleared, then B and C are pointed here. The speaker must already be owned by a
// shared_ptr, or shared_from_this throws.
void Speaker::setTranscripts(const std::vector<std::shared_ptr<Transcript>>& transcripts) {
    const auto self = std::static_pointer_cast<Speaker>(shared_from_this());
    // The list is returned by value, so clearing links inside the loop does not disturb the
    // iteration. Membership is decided by pointer identity, not by id.
    for (const auto& current : this->transcripts()) {
        if (std::find(transcripts.begin(), transcripts.end(), current) == transcripts.end()) current->setSpeaker(nullptr);
    }
    for (const auto& transcript : transcripts) {
        if (!transcript) continue;
        transcript->setSpeaker(self);
        adoptSource(Transcript::kSpeaker, transcript);
    }
}

std::vector<std::shared_ptr<ActionItem>> Speaker::actionItems() const {
    return castAll<ActionItem>(inverseObjects(ActionItem::entity(), ActionItem::kAssignedTo));
}

std::expected<std::vector<std::shared_ptr<ActionItem>>, StoreError> Speaker::fetchActionItems(
    const FetchDescriptor<ActionItem>& descriptor) const {
    return fetchInverse(ActionItem::kAssignedTo, descriptor);
}

// Works as setTranscripts does, through ActionItem's assignedTo link: items left out of the list
// lose their assignee and null entries are skipped.
void Speaker::setActionItems(const std::vector<std::shared_ptr<ActionItem>>& items) {
    const auto self = std::static_pointer_cast<Speaker>(shared_from_this());
    for (const auto& current : actionItems()) {
        if (std::find(items.begin(), items.end(), current) == items.end()) current->setAssignedTo(nullptr);
    }
    for (const auto& item : items) {
        if (!item) continue;
        item->setAssignedTo(self);
        adoptSource(ActionItem::kAssignedTo, item);
    }
}

void Speaker::resetVoiceProfile() {
    setEmbeddings({});
    setAverageEmbedding(std::nullopt);
    setSampleCount(0);
}

QString Speaker::name() const {
    return textValue(kName);
}

void Speaker::setName(const QString& value) {
    // A null QString is replaced by an empty, non-null one, because name is not an optional
    // property.
    setValue(kName, QVariant(value.isNull() ? QString("") : value));
}

bool Speaker::isCurrentUser() const {
    return value(kIsCurrentUser).toBool();
}

void Speaker::setIsCurrentUser(bool value) {
    setValue(kIsCurrentUser, QVariant::fromValue(value));
}

QList<QByteArray> Speaker::embeddings() const {
    return value(kEmbeddings).value<QList<QByteArray>>();
}

void Speaker::setEmbeddings(const QList<QByteArray>& value) {
    setValue(kEmbeddings, QVariant::fromValue(value));
}

std::optional<QByteArray> Speaker::averageEmbedding() const {
    // Only an invalid variant means no average; an empty byte array is still a value and comes
    // back as an engaged optional.
    return value(kAverageEmbedding).isValid() ? std::optional<QByteArray>(value(kAverageEmbedding).toByteArray()) : std::nullopt;
}

void Speaker::setAverageEmbedding(const std::optional<QByteArray>& value) {
    setValue(kAverageEmbedding, value ? QVariant::fromValue(*value) : QVariant());
}

qint64 Speaker::sampleCount() const {
    return value(kSampleCount).toLongLong();
}

void Speaker::setSampleCount(qint64 value) {
    setValue(kSampleCount, QVariant::fromValue(value));
}

QDateTime Speaker::firstSeen() const {
    return dateValue(kFirstSeen);
}

void Speaker::setFirstSeen(const QDateTime& value) {
    // Converting to UTC keeps the instant and changes only how it is expressed; the other date
    // setters do the same.
    setValue(kFirstSeen, value.toUTC());
}

QDateTime Speaker::lastSeen() const {
    return dateValue(kLastSeen);
}

void Speaker::setLastSeen(const QDateTime& value) {
    setValue(kLastSeen, value.toUTC());
}

QDateTime Speaker::createdAt() const {
    return dateValue(kCreatedAt);
}

void Speaker::setCreatedAt(const QDateTime& value) {
    setValue(kCreatedAt, value.toUTC());
}

std::optional<QString> Speaker::contactIdentifier() const {
    return optionalText(kContactIdentifier);
}

void Speaker::setContactIdentifier(const std::optional<QString>& value) {
    // An empty string is stored as a value, distinct from the invalid variant that std::nullopt
    // produces.
    setValue(kContactIdentifier, value ? QVariant::fromValue(*value) : QVariant());
}

}  // namespace quorix
