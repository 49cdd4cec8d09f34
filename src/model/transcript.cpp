/*
 * Describes a transcribed statement to the persistence layer and gives typed access to its stored
 * values. entity() lists the properties, and the accessors pass a Property index to the storage
 * helpers inherited from PersistentModel. Setters bring values to one stored form: dates become
 * UTC, null strings in required text become empty ones, and an absent optional becomes an invalid
 * QVariant. create() fills a new statement through those same setters.
 */
#include "model/transcript.h"

#include "core/clock.h"
#include "model/meeting.h"
#include "model/speaker.h"

namespace quorix {

Transcript::Transcript() : PersistentModel(entity()) {}

std::shared_ptr<PersistentModel> Transcript::makeBlank() {
    // The constructor is private, so make_shared cannot reach it. Unlike create(), this assigns no
    // id and no defaults.
    return std::shared_ptr<Transcript>(new Transcript());
}

const EntityInfo& Transcript::entity() {
    // Rows follow the order of the Property enum, whose values the accessors use as indexes, so a
    // new property goes at the same place in both. For example, text is row 1 counting from 0, and
    // kText is 1. Meeting and Speaker are given as function addresses, not calls, so building this
    // table does not enter another entity's initializer, which could lead back here.
    static const EntityInfo info{
        "Transcript",
        0,
        {
            {"id", ValueType::uuid, false, nullptr},
            {"text", ValueType::text, false, nullptr, nullptr, true},
            {"startTime", ValueType::date, false, nullptr},
            {"endTime", ValueType::date, false, nullptr},
            {"speakerLabel", ValueType::text, false, nullptr},
            {"confidence", ValueType::real, false, nullptr},
            {"audioSourceRaw", ValueType::text, false, nullptr},
            {"createdAt", ValueType::date, false, nullptr},
            {"speakerEmbeddingData", ValueType::blob, true, nullptr},
            {"matchScore", ValueType::real32, true, nullptr},
            {"suggestedSpeakerID", ValueType::uuid, true, nullptr},
            {"snippetPath", ValueType::text, true, nullptr},
            {"meeting", ValueType::toOne, true, &Meeting::entity},
            {"speaker", ValueType::toOne, true, &Speaker::entity},
        },
        &Transcript::makeBlank,
    };
    return info;
}

std::shared_ptr<Transcript> Transcript::create(const QString& text, const QDateTime& startTime,
                                          const QDateTime& endTime, AudioSource source) {
    std::shared_ptr<Transcript> transcript(new Transcript());
    transcript->assignFreshId();
    transcript->setText(text);
    transcript->setStartTime(startTime);
    transcript->setEndTime(endTime);
    transcript->setSpeakerLabel(QStringLiteral("Unknown"));
    transcript->setConfidence(0);
    transcript->setAudioSourceRaw(rawValue(source));
    // Taken from the shared Clock rather than the system time, so it follows a clock that has been
    // substituted.
    transcript->setCreatedAt(Clock::shared()->now().toUTC());
    return transcript;
}

AudioSource Transcript::audioSource() const {
    return storedAudioSource(audioSourceRaw());
}

QString Transcript::text() const {
    return textValue(kText);
}

void Transcript::setText(const QString& value) {
    // A null QString would put a null into a property that is not optional, so it is stored as an
    // empty, non-null string.
    setValue(kText, QVariant(value.isNull() ? QString("") : value));
}

QDateTime Transcript::startTime() const {
    return dateValue(kStartTime);
}

void Transcript::setStartTime(const QDateTime& value) {
    // The conversion keeps the instant but drops the caller's time zone.
    setValue(kStartTime, value.toUTC());
}

QDateTime Transcript::endTime() const {
    return dateValue(kEndTime);
}

void Transcript::setEndTime(const QDateTime& value) {
    setValue(kEndTime, value.toUTC());
}

QString Transcript::speakerLabel() const {
    return textValue(kSpeakerLabel);
}

void Transcript::setSpeakerLabel(const QString& value) {
    setValue(kSpeakerLabel, QVariant(value.isNull() ? QString("") : value));
}

double Transcript::confidence() const {
    return value(kConfidence).toDouble();
}

void Transcript::setConfidence(double value) {
    setValue(kConfidence, QVariant::fromValue(value));
}

QString Transcript::audioSourceRaw() const {
    return textValue(kAudioSourceRaw);
}

void Transcript::setAudioSourceRaw(const QString& value) {
    setValue(kAudioSourceRaw, QVariant(value.isNull() ? QString("") : value));
}

QDateTime Transcript::createdAt() const {
    return dateValue(kCreatedAt);
}

void Transcript::setCreatedAt(const QDateTime& value) {
    setValue(kCreatedAt, value.toUTC());
}

std::optional<QByteArray> Transcript::speakerEmbeddingData() const {
    // An invalid QVariant means no embedding. An empty QByteArray that was set is a valid variant,
    // so it counts as present. The bytes are not checked here; decodeEmbedding() does that.
    return value(kSpeakerEmbeddingData).isValid() ? std::optional<QByteArray>(value(kSpeakerEmbeddingData).toByteArray()) : std::nullopt;
}

void Transcript::setSpeakerEmbeddingData(const std::optional<QByteArray>& value) {
    setValue(kSpeakerEmbeddingData, value ? QVariant::fromValue(*value) : QVariant());
}

std::optional<float> Transcript::matchScore() const {
    return value(kMatchScore).isValid() ? std::optional<float>(value(kMatchScore).toFloat()) : std::nullopt;
}

void Transcript::setMatchScore(const std::optional<float>& value) {
    // fromValue keeps the score a float, matching the real32 type declared for it. A score of 0 is
    // a value and differs from no score.
    setValue(kMatchScore, value ? QVariant::fromValue(*value) : QVariant());
}

std::optional<QUuid> Transcript::suggestedSpeakerID() const {
    return value(kSuggestedSpeakerID).isValid() ? std::optional<QUuid>(value(kSuggestedSpeakerID).toUuid()) : std::nullopt;
}

void Transcript::setSuggestedSpeakerID(const std::optional<QUuid>& value) {
    setValue(kSuggestedSpeakerID, value ? QVariant::fromValue(*value) : QVariant());
}

std::optional<QString> Transcript::snippetPath() const {
    return optionalText(kSnippetPath);
}

void Transcript::setSnippetPath(const std::optional<QString>& value) {
    setValue(kSnippetPath, value ? QVariant::fromValue(*value) : QVariant());
}

std::shared_ptr<Meeting> Transcript::meeting() const {
    // The cast is unchecked and relies on this property being declared with Meeting::entity as its
    // target.
    return std::static_pointer_cast<Meeting>(relatedObject(kMeeting));
}

void Transcript::setMeeting(const std::shared_ptr<Meeting>& value) {
    setRelatedObject(kMeeting, value);
}

std::shared_ptr<Speaker> Transcript::speaker() const {
    return std::static_pointer_cast<Speaker>(relatedObject(kSpeaker));
}

void Transcript::setSpeaker(const std::shared_ptr<Speaker>& value) {
    setRelatedObject(kSpeaker, value);
}

}  // namespace quorix
