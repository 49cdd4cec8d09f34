#pragma once

#include "model/persistent_model.h"
#include "model/predicate.h"
#include "model/audio_source.h"

#include <memory>
#include <optional>

namespace quorix {

class Meeting;
class Speaker;

// One transcribed statement of one audio source. Relationships: `meeting` (inverse
// Meeting::transcripts) and `speaker` (inverse Speaker::transcripts), both nullified when the
// other side is deleted. `suggestedSpeakerID` is a plain id, not a relationship.
class Transcript final : public PersistentModel {
public:
    // A new statement: fresh id, label "Unknown", confidence 0, createdAt now; no embedding,
    // score, suggestion, snippet, meeting or speaker.
    static std::shared_ptr<Transcript> create(const QString& text, const QDateTime& startTime,
                                              const QDateTime& endTime, AudioSource source);
    // System audio exactly when audioSourceRaw is "systemAudio"; anything else is microphone.
    AudioSource audioSource() const;

    QString text() const;
    QDateTime startTime() const;
    QDateTime endTime() const;
    QString speakerLabel() const;  // "Unknown" until attribution
    double confidence() const;
    QString audioSourceRaw() const;
    QDateTime createdAt() const;
    std::optional<QByteArray> speakerEmbeddingData() const;
    std::optional<float> matchScore() const;
    std::optional<QUuid> suggestedSpeakerID() const;
    std::optional<QString> snippetPath() const;
    std::shared_ptr<Meeting> meeting() const;
    std::shared_ptr<Speaker> speaker() const;

    void setText(const QString& value);
    void setStartTime(const QDateTime& value);
    void setEndTime(const QDateTime& value);
    void setSpeakerLabel(const QString& value);
    void setConfidence(double value);
    void setAudioSourceRaw(const QString& value);
    void setCreatedAt(const QDateTime& value);
    void setSpeakerEmbeddingData(const std::optional<QByteArray>& value);
    void setMatchScore(const std::optional<float>& value);
    void setSuggestedSpeakerID(const std::optional<QUuid>& value);
    void setSnippetPath(const std::optional<QString>& value);
    void setMeeting(const std::shared_ptr<Meeting>& value);
    void setSpeaker(const std::shared_ptr<Speaker>& value);

    enum Property : int {
        kId,
        kText,
        kStartTime,
        kEndTime,
        kSpeakerLabel,
        kConfidence,
        kAudioSourceRaw,
        kCreatedAt,
        kSpeakerEmbeddingData,
        kMatchScore,
        kSuggestedSpeakerID,
        kSnippetPath,
        kMeeting,
        kSpeaker
    };
    static const EntityInfo& entity();
    // Typed handles for predicates and sort keys, e.g. Transcript::Fields::text.
    struct Fields;

private:
    Transcript();
    static std::shared_ptr<PersistentModel> makeBlank();
};

struct Transcript::Fields {
    static constexpr Field<Transcript, QUuid> id{Transcript::kId};
    static constexpr Field<Transcript, QString> text{Transcript::kText};
    static constexpr Field<Transcript, QDateTime> startTime{Transcript::kStartTime};
    static constexpr Field<Transcript, QDateTime> endTime{Transcript::kEndTime};
    static constexpr Field<Transcript, QString> speakerLabel{Transcript::kSpeakerLabel};
    static constexpr Field<Transcript, double> confidence{Transcript::kConfidence};
    static constexpr Field<Transcript, QString> audioSourceRaw{Transcript::kAudioSourceRaw};
    static constexpr Field<Transcript, QDateTime> createdAt{Transcript::kCreatedAt};
    // Presence only: `speakerEmbeddingData.isAbsent()` and its negation.
    static constexpr Field<Transcript, QByteArray> speakerEmbeddingData{Transcript::kSpeakerEmbeddingData};
    static constexpr Field<Transcript, float> matchScore{Transcript::kMatchScore};
    static constexpr Field<Transcript, QUuid> suggestedSpeakerID{Transcript::kSuggestedSpeakerID};
    static constexpr Field<Transcript, QString> snippetPath{Transcript::kSnippetPath};
    static constexpr ToOneField<Transcript, Meeting> meeting{Transcript::kMeeting};
    static constexpr ToOneField<Transcript, Speaker> speaker{Transcript::kSpeaker};
};

}  // namespace quorix
