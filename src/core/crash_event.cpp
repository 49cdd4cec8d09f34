/*
 * Turns a crash event into compact JSON and fills the scope that travels with it. toJson walks the
 * event field by field and passes free-form maps to fromMap and fromVariant, which call each other
 * to follow nested maps and lists. Optional parts that were never set leave out their key, while
 * breadcrumbs are written even when the list is empty. The ordered JSON type keeps keys in the
 * order they are assigned, so moving an assignment changes the output.
 */
#include "core/crash_event.h"

#include <QStringList>

#include <nlohmann/json.hpp>

namespace quorix {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Converting to UTC first makes the text end in "Z" whatever zone the instant carries:
// 14:30:00.250 at +02:00 is written as 12:30:00.250Z.
QString timestampText(const QDateTime& instant) {
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

Json fromVariant(const QVariant& value);

Json fromMap(const QVariantMap& map) {
    Json object = Json::object();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        object[utf8(it.key())] = fromVariant(it.value());
    }
    return object;
}

Json fromVariant(const QVariant& value) {
    // An unset value becomes JSON null before the type switch, whose default branch would write it
    // as an empty string.
    if (!value.isValid() || value.isNull()) {
        return nullptr;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    // Unsigned values have their own branch because a 64-bit one above 9223372036854775807 does
    // not fit the signed conversion.
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QDateTime:
        return utf8(timestampText(value.toDateTime()));
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        Json array = Json::array();
        for (const QVariant& element : value.toList()) array.push_back(fromVariant(element));
        return array;
    }
    case QMetaType::QVariantMap:
        return fromMap(value.toMap());
    // Other types go through QVariant's string conversion, which gives an empty string for a type
    // it cannot convert.
    default:
        return utf8(value.toString());
    }
}

Json breadcrumbJson(const CrashBreadcrumb& breadcrumb) {
    Json object = Json::object();
    object["timestamp"] = utf8(timestampText(breadcrumb.timestamp));
    object["level"] = utf8(levelName(breadcrumb.level));
    object["category"] = utf8(breadcrumb.category);
    if (breadcrumb.message) object["message"] = utf8(*breadcrumb.message);
    if (breadcrumb.data) object["data"] = fromMap(*breadcrumb.data);
    return object;
}

}  // namespace

QString levelName(BreadcrumbLevel level) {
    switch (level) {
    case BreadcrumbLevel::debug: return QStringLiteral("debug");
    case BreadcrumbLevel::info: return QStringLiteral("info");
    case BreadcrumbLevel::warning: return QStringLiteral("warning");
    case BreadcrumbLevel::error: return QStringLiteral("error");
    case BreadcrumbLevel::fatal: return QStringLiteral("fatal");
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    return QStringLiteral("info");
}

void CrashScope::setTag(const QString& key, const QString& value) {
    // The map is created with the first tag; until then the optional is empty and must not be
    // dereferenced.
    if (!tags) tags.emplace();
    tags->insert(key, value);
}

void CrashScope::setExtra(const QString& key, const QVariant& value) {
    if (!extras) extras.emplace();
    extras->insert(key, value);
}

// A context under a key already in use replaces the earlier one whole; the two maps are not
// merged.
void CrashScope::setContext(const QString& key, const QVariantMap& context) {
    contexts.insert(key, context);
}

QByteArray toJson(const CrashEvent& event) {
    Json object = Json::object();
    object["event_id"] = utf8(event.eventId);
    object["timestamp"] = utf8(timestampText(event.timestamp));
    object["level"] = utf8(levelName(event.level));
    object["release"] = utf8(event.release);
    object["environment"] = utf8(event.environment);
    object["exception"] = Json{{"domain", utf8(event.exception.domain)},
                               {"code", event.exception.code},
                               {"description", utf8(event.exception.description)}};
    if (event.scope.userId) {
        object["user"] = Json{{"id", utf8(*event.scope.userId)}};
    }
    // The test is whether the map exists, not whether it has entries: a tag map that was emptied
    // afterwards still gives "tags": {}.
    if (event.scope.tags) {
        Json tags = Json::object();
        for (auto it = event.scope.tags->constBegin(); it != event.scope.tags->constEnd(); ++it) {
            tags[utf8(it.key())] = utf8(it.value());
        }
        object["tags"] = tags;
    }
    if (event.scope.extras) {
        object["extra"] = fromMap(*event.scope.extras);
    }
    // contexts is a plain map with no unset state, so here emptiness decides whether the key is
    // written.
    if (!event.scope.contexts.isEmpty()) {
        Json contexts = Json::object();
        for (auto it = event.scope.contexts.constBegin(); it != event.scope.contexts.constEnd(); ++it) {
            contexts[utf8(it.key())] = fromMap(it.value());
        }
        object["contexts"] = contexts;
    }
    Json breadcrumbs = Json::array();
    for (const CrashBreadcrumb& breadcrumb : event.breadcrumbs) breadcrumbs.push_back(breadcrumbJson(breadcrumb));
    object["breadcrumbs"] = breadcrumbs;
    // An indent of -1 keeps everything on one line. The replace handler puts U+FFFD in place of
    // malformed UTF-8, where the default handler would throw.
    return QByteArray::fromStdString(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace quorix
