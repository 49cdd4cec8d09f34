/*
 * Records a spoken statement that conflicts with a written one, as property values held by
 * PersistentModel. create() sets the id, both texts and the starting state, and leaves the meeting
 * to a later setSpokenMeeting() call. Resolution is held in two properties, isResolved and
 * resolvedAt, which have independent setters, so a caller that resolves or reopens a contradiction
 * sets both.
 */
#include "model/contradiction.h"

#include "core/clock.h"
#include "model/meeting.h"

namespace quorix {

Contradiction::Contradiction() : PersistentModel(entity()) {}

std::shared_ptr<PersistentModel> Contradiction::makeBlank() {
    // No id or default is assigned here, unlike in create(), so the new object's properties still
    // have to be filled.
    return std::shared_ptr<Contradiction>(new Contradiction());
}

const EntityInfo& Contradiction::entity() {
    // The rows keep the order of the Property enum, e.g. severityRaw is row 5 and kSeverityRaw is
    // 5. Meeting is named by the address of its entity function, so its table is not built while
    // this one is.
    static const EntityInfo info{
        "Contradiction",
        6,
        {
            {"id", ValueType::uuid, false, nullptr},
            {"spokenSource", ValueType::text, false, nullptr},
            {"writtenSource", ValueType::text, false, nullptr},
            {"writtenPlatform", ValueType::text, false, nullptr},
            {"writtenURL", ValueType::text, true, nullptr},
            {"severityRaw", ValueType::text, false, nullptr},
            {"isResolved", ValueType::boolean, false, nullptr},
            {"resolvedAt", ValueType::date, true, nullptr},
            {"createdAt", ValueType::date, false, nullptr},
            {"spokenMeeting", ValueType::toOne, true, &Meeting::entity},
        },
        &Contradiction::makeBlank,
    };
    return info;
}

std::shared_ptr<Contradiction> Contradiction::create(const QString& spokenSource, const QString& writtenSource,
                                                IntegrationPlatform writtenPlatform,
                                                const std::optional<QString>& writtenURL) {
    std::shared_ptr<Contradiction> contradiction(new Contradiction());
    contradiction->assignFreshId();
    contradiction->setSpokenSource(spokenSource);
    contradiction->setWrittenSource(writtenSource);
    // Stored as the platform's raw text, which is also what writtenPlatform() returns.
    contradiction->setWrittenPlatform(rawValue(writtenPlatform));
    contradiction->setWrittenURL(writtenURL);
    contradiction->setSeverityRaw(QStringLiteral("warning"));
    contradiction->setIsResolved(false);
    contradiction->setResolvedAt(std::nullopt);
    contradiction->setCreatedAt(Clock::shared()->now().toUTC());
    return contradiction;
}

QString Contradiction::spokenSource() const {
    return textValue(kSpokenSource);
}

void Contradiction::setSpokenSource(const QString& value) {
    // Turns null into empty, so a required text does not receive a null string.
    setValue(kSpokenSource, QVariant(value.isNull() ? QString("") : value));
}

QString Contradiction::writtenSource() const {
    return textValue(kWrittenSource);
}

void Contradiction::setWrittenSource(const QString& value) {
    setValue(kWrittenSource, QVariant(value.isNull() ? QString("") : value));
}

QString Contradiction::writtenPlatform() const {
    return textValue(kWrittenPlatform);
}

void Contradiction::setWrittenPlatform(const QString& value) {
    setValue(kWrittenPlatform, QVariant(value.isNull() ? QString("") : value));
}

std::optional<QString> Contradiction::writtenURL() const {
    return optionalText(kWrittenURL);
}

void Contradiction::setWrittenURL(const std::optional<QString>& value) {
    // No URL is stored as an invalid QVariant, not as empty text.
    setValue(kWrittenURL, value ? QVariant::fromValue(*value) : QVariant());
}

QString Contradiction::severityRaw() const {
    return textValue(kSeverityRaw);
}

void Contradiction::setSeverityRaw(const QString& value) {
    setValue(kSeverityRaw, QVariant(value.isNull() ? QString("") : value));
}

bool Contradiction::isResolved() const {
    // Reads false while no value has been set, since an invalid QVariant converts to false.
    return value(kIsResolved).toBool();
}

void Contradiction::setIsResolved(bool value) {
    setValue(kIsResolved, QVariant::fromValue(value));
}

std::optional<QDateTime> Contradiction::resolvedAt() const {
    return optionalDate(kResolvedAt);
}

void Contradiction::setResolvedAt(const std::optional<QDateTime>& value) {
    setValue(kResolvedAt, fromOptional(value));
}

QDateTime Contradiction::createdAt() const {
    return dateValue(kCreatedAt);
}

void Contradiction::setCreatedAt(const QDateTime& value) {
    setValue(kCreatedAt, value.toUTC());
}

std::shared_ptr<Meeting> Contradiction::spokenMeeting() const {
    // An unchecked downcast: it holds because entity() declares Meeting as the target. Without a
    // meeting the result is null.
    return std::static_pointer_cast<Meeting>(relatedObject(kSpokenMeeting));
}

void Contradiction::setSpokenMeeting(const std::shared_ptr<Meeting>& value) {
    setRelatedObject(kSpokenMeeting, value);
}

}  // namespace quorix
