#pragma once

#include "intelligence/provider_json.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorix {

// Reading the arguments a model passed to one of our tools.

// The member `name` when it is a string; nothing when it is absent or of another type.
inline std::optional<QString> stringMember(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// The member `name` when it is an array of strings; empty when it is absent, of another type, or
// holds anything but strings.
inline QStringList stringArrayMember(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_array()) return {};
    QStringList values;
    for (const Json& element : *found) {
        if (!element.is_string()) return {};
        values.append(QString::fromStdString(element.get<std::string>()));
    }
    return values;
}

}  // namespace quorix
