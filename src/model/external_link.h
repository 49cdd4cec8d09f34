#pragma once

#include "model/persistent_model.h"
#include "model/predicate.h"
#include "model/integration_platform.h"

#include <memory>
#include <optional>

namespace quorix {

// One reference from a meeting or action item to an outside tool. No relationship: the source
// is named by `sourceType` ("meeting" or "actionItem") and its id in `sourceID`.
class ExternalLink final : public PersistentModel {
public:
    // A new link: fresh id, syncStatus "linked", lastSynced and createdAt now.
    static std::shared_ptr<ExternalLink> create(const QString& sourceType, const QUuid& sourceID,
                                                IntegrationPlatform platform, const QString& externalID,
                                                const std::optional<QString>& externalURL,
                                                const std::optional<QString>& title);
    // `platform` parsed exactly; no value for any other text.
    std::optional<IntegrationPlatform> integrationPlatform() const;

    QString sourceType() const;
    QUuid sourceID() const;
    QString platform() const;  // IntegrationPlatform raw value
    QString externalID() const;
    std::optional<QString> externalURL() const;
    std::optional<QString> title() const;
    QString syncStatus() const;
    QDateTime lastSynced() const;
    QDateTime createdAt() const;

    void setSourceType(const QString& value);
    void setSourceID(const QUuid& value);
    void setPlatform(const QString& value);
    void setExternalID(const QString& value);
    void setExternalURL(const std::optional<QString>& value);
    void setTitle(const std::optional<QString>& value);
    void setSyncStatus(const QString& value);
    void setLastSynced(const QDateTime& value);
    void setCreatedAt(const QDateTime& value);

    enum Property : int {
        kId,
        kSourceType,
        kSourceID,
        kPlatform,
        kExternalID,
        kExternalURL,
        kTitle,
        kSyncStatus,
        kLastSynced,
        kCreatedAt
    };
    static const EntityInfo& entity();
    // Typed handles for predicates and sort keys, e.g. ExternalLink::Fields::sourceType.
    struct Fields;

private:
    ExternalLink();
    static std::shared_ptr<PersistentModel> makeBlank();
};

struct ExternalLink::Fields {
    static constexpr Field<ExternalLink, QUuid> id{ExternalLink::kId};
    static constexpr Field<ExternalLink, QString> sourceType{ExternalLink::kSourceType};
    static constexpr Field<ExternalLink, QUuid> sourceID{ExternalLink::kSourceID};
    static constexpr Field<ExternalLink, QString> platform{ExternalLink::kPlatform};
    static constexpr Field<ExternalLink, QString> externalID{ExternalLink::kExternalID};
    static constexpr Field<ExternalLink, QString> externalURL{ExternalLink::kExternalURL};
    static constexpr Field<ExternalLink, QString> title{ExternalLink::kTitle};
    static constexpr Field<ExternalLink, QString> syncStatus{ExternalLink::kSyncStatus};
    static constexpr Field<ExternalLink, QDateTime> lastSynced{ExternalLink::kLastSynced};
    static constexpr Field<ExternalLink, QDateTime> createdAt{ExternalLink::kCreatedAt};
};

}  // namespace quorix
