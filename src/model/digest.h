/*
 * Holds a digest of a time range as a persistent record: its texts, its lists, the model that
 * wrote it and the ids of the meetings it was built from. Each value has a getter, a setter and a
 * number in Property, and Fields pairs most of those numbers with a C++ type, so that predicates
 * and sort keys are checked at compile time. The period is kept as text and turned into a
 * DigestKind on reading.
 */
#pragma once

#include "model/persistent_model.h"
#include "model/predicate.h"
#include "model/digest_kind.h"

#include <memory>
#include <optional>

namespace quorix {

// One day or week digest. No relationship: its input meetings are named by id.
class Digest final : public PersistentModel {
public:
    // A new digest: fresh id, the given values, generatedAt now.
    static std::shared_ptr<Digest> create(const QDateTime& rangeStart, const QDateTime& rangeEnd, DigestKind kind,
                                          const QString& summaryText, const QStringList& themes,
                                          const QStringList& decisions, const QStringList& openActionItems,
                                          const QString& peopleSummary, qint64 meetingCount,
                                          const QString& llmProvider, const QString& llmModel,
                                          const QList<QUuid>& inputMeetingIDs);
    // week when rangeKindRaw is "week"; day for any other text.
    DigestKind rangeKind() const;

    QDateTime rangeStart() const;
    QDateTime rangeEnd() const;
    // The text as stored; use rangeKind() to branch on the period, since this can be text that
    // names neither kind.
    QString rangeKindRaw() const;
    QString summaryText() const;
    QStringList themes() const;
    QStringList decisions() const;
    QStringList openActionItems() const;
    QString peopleSummary() const;
    // Passed to create() separately from inputMeetingIDs, so this interface does not tie the count
    // to the length of that list.
    qint64 meetingCount() const;
    QString llmProvider() const;
    QString llmModel() const;
    QDateTime generatedAt() const;
    QList<QUuid> inputMeetingIDs() const;

    void setRangeStart(const QDateTime& value);
    void setRangeEnd(const QDateTime& value);
    void setRangeKindRaw(const QString& value);
    void setSummaryText(const QString& value);
    void setThemes(const QStringList& value);
    void setDecisions(const QStringList& value);
    void setOpenActionItems(const QStringList& value);
    void setPeopleSummary(const QString& value);
    void setMeetingCount(qint64 value);
    void setLlmProvider(const QString& value);
    void setLlmModel(const QString& value);
    void setGeneratedAt(const QDateTime& value);
    void setInputMeetingIDs(const QList<QUuid>& value);

    // Numbered from 0 without gaps, so kId is 0 and kInputMeetingIDs is 13. Inserting an entry in
    // the middle shifts every later number, and the handles in Fields follow because they name the
    // enumerators.
    enum Property : int {
        kId,
        kRangeStart,
        kRangeEnd,
        kRangeKindRaw,
        kSummaryText,
        kThemes,
        kDecisions,
        kOpenActionItems,
        kPeopleSummary,
        kMeetingCount,
        kLlmProvider,
        kLlmModel,
        kGeneratedAt,
        kInputMeetingIDs
    };
    static const EntityInfo& entity();
    // Typed handles for predicates and sort keys, e.g. Digest::Fields::rangeStart.
    struct Fields;

private:
    // Private, so outside code cannot make a digest without going through create() or the entity's
    // own factory.
    Digest();
    static std::shared_ptr<PersistentModel> makeBlank();
};

// The four list properties (themes, decisions, openActionItems, inputMeetingIDs) have no handle
// here, so a typed predicate cannot name them.
struct Digest::Fields {
    static constexpr Field<Digest, QUuid> id{Digest::kId};
    static constexpr Field<Digest, QDateTime> rangeStart{Digest::kRangeStart};
    static constexpr Field<Digest, QDateTime> rangeEnd{Digest::kRangeEnd};
    static constexpr Field<Digest, QString> rangeKindRaw{Digest::kRangeKindRaw};
    static constexpr Field<Digest, QString> summaryText{Digest::kSummaryText};
    static constexpr Field<Digest, QString> peopleSummary{Digest::kPeopleSummary};
    static constexpr Field<Digest, qint64> meetingCount{Digest::kMeetingCount};
    static constexpr Field<Digest, QString> llmProvider{Digest::kLlmProvider};
    static constexpr Field<Digest, QString> llmModel{Digest::kLlmModel};
    static constexpr Field<Digest, QDateTime> generatedAt{Digest::kGeneratedAt};
};

}  // namespace quorix
