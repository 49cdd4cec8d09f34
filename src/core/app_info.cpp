/*
 * Turns the version strings compiled in by the build into optionals and names the running
 * application.
 */
#include "core/app_info.h"

#include <QCoreApplication>

namespace quorix {

namespace {

// A null or empty string becomes nullopt, so a value the build left blank reads as missing.
std::optional<QString> nonEmpty(const char* text) {
    const QString value = QString::fromUtf8(text);
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

}  // namespace

const AppInfo& AppInfo::bundled() {
    // QUORIX_SHORT_VERSION and QUORIX_BUILD_NUMBER come from the build (src/core/CMakeLists.txt).
    static const AppInfo info{nonEmpty(QUORIX_SHORT_VERSION), nonEmpty(QUORIX_BUILD_NUMBER)};
    return info;
}

void AppInfo::applyApplicationNames() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quorix"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorix"));
}

}  // namespace quorix
