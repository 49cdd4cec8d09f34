#pragma once

#include "model/persistent_model.h"
#include "model/predicate.h"

#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class ActionItem;
class Transcript;

// One known person of the voice library. `transcripts` and `actionItems` are derived from
// Transcript::speaker and ActionItem::assignedTo. Samples use the voice-embedding form of
// model/voice_embedding.h.
class Speaker final : public PersistentModel {
public:
    // A new speaker: fresh id, no samples, no contact; firstSeen, lastSeen and createdAt now.
    static std::shared_ptr<Speaker> create(const QString& name, bool isCurrentUser);

    // The speaker's statements and action items (a read error is logged and reads as none).
    std::vector<std::shared_ptr<Transcript>> transcripts() const;
    void setTranscripts(const std::vector<std::shared_ptr<Transcript>>& transcripts);
    std::vector<std::shared_ptr<ActionItem>> actionItems() const;
    void setActionItems(const std::vector<std::shared_ptr<ActionItem>>& items);
    // The same as one fetch, narrowed, sorted, limited and prefetched as the descriptor asks;
    // a read error comes back to the caller.
    std::expected<std::vector<std::shared_ptr<Transcript>>, StoreError> fetchTranscripts(
        const FetchDescriptor<Transcript>& descriptor = {}) const;
    std::expected<std::vector<std::shared_ptr<ActionItem>>, StoreError> fetchActionItems(
        const FetchDescriptor<ActionItem>& descriptor = {}) const;

    // Empties `embeddings`, clears `averageEmbedding` and sets `sampleCount` 0; nothing else.
    void resetVoiceProfile();

    QString name() const;
    bool isCurrentUser() const;
    QList<QByteArray> embeddings() const;
    std::optional<QByteArray> averageEmbedding() const;
    qint64 sampleCount() const;
    QDateTime firstSeen() const;
    QDateTime lastSeen() const;
    QDateTime createdAt() const;
    std::optional<QString> contactIdentifier() const;

    void setName(const QString& value);
    void setIsCurrentUser(bool value);
    void setEmbeddings(const QList<QByteArray>& value);
    void setAverageEmbedding(const std::optional<QByteArray>& value);
    void setSampleCount(qint64 value);
    void setFirstSeen(const QDateTime& value);
    void setLastSeen(const QDateTime& value);
    void setCreatedAt(const QDateTime& value);
    void setContactIdentifier(const std::optional<QString>& value);

    enum Property : int {
        kId,
        kName,
        kIsCurrentUser,
        kEmbeddings,
        kAverageEmbedding,
        kSampleCount,
        kFirstSeen,
        kLastSeen,
        kCreatedAt,
        kContactIdentifier
    };
    static const EntityInfo& entity();
    // Typed handles for predicates and sort keys, e.g. Speaker::Fields::name.
    struct Fields;

private:
    Speaker();
    static std::shared_ptr<PersistentModel> makeBlank();
};

struct Speaker::Fields {
    static constexpr Field<Speaker, QUuid> id{Speaker::kId};
    static constexpr Field<Speaker, QString> name{Speaker::kName};
    static constexpr Field<Speaker, bool> isCurrentUser{Speaker::kIsCurrentUser};
    static constexpr Field<Speaker, qint64> sampleCount{Speaker::kSampleCount};
    static constexpr Field<Speaker, QDateTime> firstSeen{Speaker::kFirstSeen};
    static constexpr Field<Speaker, QDateTime> lastSeen{Speaker::kLastSeen};
    static constexpr Field<Speaker, QDateTime> createdAt{Speaker::kCreatedAt};
    static constexpr Field<Speaker, QString> contactIdentifier{Speaker::kContactIdentifier};
};

}  // namespace quorix
