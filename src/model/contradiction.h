/*
 * Declares a contradiction whose values live in the PersistentModel base, so the class has no data
 * members. Accessors, predicates and sort keys reach a value through its Property number, which
 * ties the enum, the entity() table and the Fields handles together. Objects are made through
 * create() or, blank, through the factory registered in entity(), as the constructor is private.
 */
#pragma once

#include "model/persistent_model.h"
#include "model/predicate.h"
#include "model/integration_platform.h"

#include <memory>
#include <optional>

namespace quorix {

// A forward declaration is enough for the shared_ptr signatures; the source file includes the full
// type, which it needs for the cast and for Meeting::entity.
class Meeting;

// A conflict between something said in a meeting and a written record. `spokenMeeting` has no
// inverse; deleting the meeting only clears it.
class Contradiction final : public PersistentModel {
public:
    // A new unresolved contradiction: fresh id, severity "warning", no meeting, createdAt now.
    static std::shared_ptr<Contradiction> create(const QString& spokenSource, const QString& writtenSource,
                                                 IntegrationPlatform writtenPlatform,
                                                 const std::optional<QString>& writtenURL);

    QString spokenSource() const;
    QString writtenSource() const;
    QString writtenPlatform() const;  // IntegrationPlatform raw value
    std::optional<QString> writtenURL() const;
    QString severityRaw() const;
    bool isResolved() const;
    std::optional<QDateTime> resolvedAt() const;
    QDateTime createdAt() const;
    std::shared_ptr<Meeting> spokenMeeting() const;

    void setSpokenSource(const QString& value);
    void setWrittenSource(const QString& value);
    // Takes text and does not check it, so callers should pass rawValue() of an
    // IntegrationPlatform, as create() does.
    void setWrittenPlatform(const QString& value);
    void setWrittenURL(const std::optional<QString>& value);
    void setSeverityRaw(const QString& value);
    // Leaves resolvedAt as it was; set or clear that separately.
    void setIsResolved(bool value);
    void setResolvedAt(const std::optional<QDateTime>& value);
    void setCreatedAt(const QDateTime& value);
    void setSpokenMeeting(const std::shared_ptr<Meeting>& value);

    // Values count up from 0, so kIsResolved is 6 and kSpokenMeeting is 9, matching the row
    // positions in entity(). Reordering one side alone would pair a name with another property's
    // type.
    enum Property : int {
        kId,
        kSpokenSource,
        kWrittenSource,
        kWrittenPlatform,
        kWrittenURL,
        kSeverityRaw,
        kIsResolved,
        kResolvedAt,
        kCreatedAt,
        kSpokenMeeting
    };
    static const EntityInfo& entity();
    // Typed handles for predicates and sort keys, e.g. Contradiction::Fields::spokenSource.
    struct Fields;

private:
    Contradiction();
    static std::shared_ptr<PersistentModel> makeBlank();
};

// Value types follow the accessors, with optionals reduced to their inner type: resolvedAt is a
// plain QDateTime. The meeting uses ToOneField because it is a relationship.
struct Contradiction::Fields {
    static constexpr Field<Contradiction, QUuid> id{Contradiction::kId};
    static constexpr Field<Contradiction, QString> spokenSource{Contradiction::kSpokenSource};
    static constexpr Field<Contradiction, QString> writtenSource{Contradiction::kWrittenSource};
    static constexpr Field<Contradiction, QString> writtenPlatform{Contradiction::kWrittenPlatform};
    static constexpr Field<Contradiction, QString> writtenURL{Contradiction::kWrittenURL};
    static constexpr Field<Contradiction, QString> severityRaw{Contradiction::kSeverityRaw};
    static constexpr Field<Contradiction, bool> isResolved{Contradiction::kIsResolved};
    static constexpr Field<Contradiction, QDateTime> resolvedAt{Contradiction::kResolvedAt};
    static constexpr Field<Contradiction, QDateTime> createdAt{Contradiction::kCreatedAt};
    static constexpr ToOneField<Contradiction, Meeting> spokenMeeting{Contradiction::kSpokenMeeting};
};

}  // namespace quorix
