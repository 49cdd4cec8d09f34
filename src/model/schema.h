#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace quorix {

class PersistentModel;

// How one stored property is kept. Every property is one column of its entity's table;
// to-one relationships are a column holding the target's id. To-many relationships and the
// inverse side of a one-to-one pair are derived from the other side and are not listed here.
enum class ValueType {
    uuid,       // QUuid, 16-byte blob
    text,       // QString
    integer,    // qint64
    real,       // double
    real32,     // float
    boolean,    // bool
    date,       // QDateTime (UTC), milliseconds since the Unix epoch
    blob,       // QByteArray
    textArray,  // QStringList, JSON text
    blobArray,  // QList<QByteArray>, length-prefixed blob
    uuidArray,  // QList<QUuid>, JSON text
    toOne,      // the target's id (QUuid), or absent
};

struct EntityInfo;

struct PropertyInfo {
    const char* name;
    ValueType type;
    bool optional = false;
    const EntityInfo& (*target)() = nullptr;  // for toOne
    const char* declaredDefault = nullptr;   // text default of a column never written
    // Text kept twice: as written, and case- and diacritic-folded in the column
    // foldedColumnName() (written with every save), so that `contains` is a plain substring test.
    bool foldedForSearch = false;
};

// The column holding the folded copy of a property marked foldedForSearch: "<name>_folded".
QString foldedColumnName(const PropertyInfo& property);

struct EntityInfo {
    const char* name;  // also the table name
    int ordinal;       // position in the schema
    std::vector<PropertyInfo> properties;  // index 0 is always `id`
    std::shared_ptr<PersistentModel> (*makeBlank)();
};

namespace Schema {

// "1.0.0"
QString version();
// The version of the folding kept in the folded columns; a store whose stored folding version
// differs has its folded columns rebuilt when it opens.
QString searchFoldingVersion();
// The nine entities in schema order: Transcript, Meeting, MeetingSummary, ActionItem, Speaker,
// ExternalLink, Contradiction, Digest, ChatMessage.
const std::vector<const EntityInfo*>& entities();

}  // namespace Schema
}  // namespace quorix
