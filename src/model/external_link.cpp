/*
 * Implements a stored reference to an item in an outside tool. Every getter and setter goes
 * through the value store of PersistentModel, addressed by a Property number, and entity()
 * describes those same properties by name, type and whether they may be absent. create() builds a
 * link by running the ordinary setters, so their normalisation of null text and of time zones
 * applies to new links too. The platform is stored as text and parsed only when
 * integrationPlatform() is asked.
 */
#include "model/external_link.h"

#include "core/clock.h"

namespace quorix {

ExternalLink::ExternalLink() : PersistentModel(entity()) {}

// Gives an object with no id assigned and no setter run, unlike create(). Plain new is used
// because std::make_shared cannot reach the private constructor.
std::shared_ptr<PersistentModel> ExternalLink::makeBlank() {
    return std::shared_ptr<ExternalLink>(new ExternalLink());
}

// The rows stand in the order of the Property enum: kTitle is 6 and "title" is the seventh row.
// Add or move a property in both places together. The static is built on the first call, and later
// calls return the same object.
const EntityInfo& ExternalLink::entity() {
    static const EntityInfo info{
        "ExternalLink",
        5,
        {
            {"id", ValueType::uuid, false, nullptr},
            {"sourceType", ValueType::text, false, nullptr},
            {"sourceID", ValueType::uuid, false, nullptr},
            {"platform", ValueType::text, false, nullptr},
            {"externalID", ValueType::text, false, nullptr},
            {"externalURL", ValueType::text, true, nullptr},
            {"title", ValueType::text, true, nullptr},
            {"syncStatus", ValueType::text, false, nullptr},
            {"lastSynced", ValueType::date, false, nullptr},
            {"createdAt", ValueType::date, false, nullptr},
        },
        &ExternalLink::makeBlank,
    };
    return info;
}

std::shared_ptr<ExternalLink> ExternalLink::create(const QString& sourceType, const QUuid& sourceID,
                                              IntegrationPlatform platform, const QString& externalID,
                                              const std::optional<QString>& externalURL,
                                              const std::optional<QString>& title) {
    std::shared_ptr<ExternalLink> link(new ExternalLink());
    link->assignFreshId();
    link->setSourceType(sourceType);
    link->setSourceID(sourceID);
    link->setPlatform(rawValue(platform));
    link->setExternalID(externalID);
    link->setExternalURL(externalURL);
    link->setTitle(title);
    link->setSyncStatus(QStringLiteral("linked"));
    // The clock is read once for each date, so lastSynced and createdAt of a new link can differ
    // slightly; do not test them for equality.
    link->setLastSynced(Clock::shared()->now().toUTC());
    link->setCreatedAt(Clock::shared()->now().toUTC());
    return link;
}

std::optional<IntegrationPlatform> ExternalLink::integrationPlatform() const {
    return integrationPlatformFromRaw(platform());
}

QString ExternalLink::sourceType() const {
    return textValue(kSourceType);
}

void ExternalLink::setSourceType(const QString& value) {
    // A null QString is swapped for an empty, non-null one, because the entity marks this property
    // as not optional. The other required texts do the same.
    setValue(kSourceType, QVariant(value.isNull() ? QString("") : value));
}

QUuid ExternalLink::sourceID() const {
    return value(kSourceID).toUuid();
}

void ExternalLink::setSourceID(const QUuid& value) {
    setValue(kSourceID, QVariant::fromValue(value));
}

QString ExternalLink::platform() const {
    return textValue(kPlatform);
}

void ExternalLink::setPlatform(const QString& value) {
    setValue(kPlatform, QVariant(value.isNull() ? QString("") : value));
}

QString ExternalLink::externalID() const {
    return textValue(kExternalID);
}

void ExternalLink::setExternalID(const QString& value) {
    setValue(kExternalID, QVariant(value.isNull() ? QString("") : value));
}

std::optional<QString> ExternalLink::externalURL() const {
    return optionalText(kExternalURL);
}

void ExternalLink::setExternalURL(const std::optional<QString>& value) {
    // No value becomes an invalid QVariant, whereas a present but empty string is passed on as
    // text.
    setValue(kExternalURL, value ? QVariant::fromValue(*value) : QVariant());
}

std::optional<QString> ExternalLink::title() const {
    return optionalText(kTitle);
}

void ExternalLink::setTitle(const std::optional<QString>& value) {
    setValue(kTitle, value ? QVariant::fromValue(*value) : QVariant());
}

QString ExternalLink::syncStatus() const {
    return textValue(kSyncStatus);
}

void ExternalLink::setSyncStatus(const QString& value) {
    setValue(kSyncStatus, QVariant(value.isNull() ? QString("") : value));
}

QDateTime ExternalLink::lastSynced() const {
    return dateValue(kLastSynced);
}

void ExternalLink::setLastSynced(const QDateTime& value) {
    // Dates are converted to UTC on the way in, so callers may pass local times: 10:00 at UTC+2 is
    // handed over as 08:00 UTC.
    setValue(kLastSynced, value.toUTC());
}

QDateTime ExternalLink::createdAt() const {
    return dateValue(kCreatedAt);
}

void ExternalLink::setCreatedAt(const QDateTime& value) {
    setValue(kCreatedAt, value.toUTC());
}

}  // namespace quorix
