/*
 * Reads and writes whole recovery files, keeping a missing file (an empty optional) apart from a
 * failed read (an error text); the size limit applies to reads only.
 */
#include "recovery/recovery_file.h"

#include "core/app_paths.h"
#include "core/regular_file.h"

#include <QFileInfo>

namespace quorix {

std::expected<std::optional<QByteArray>, QString> readRecoveryFile(const QString& path) {
    if (!QFileInfo::exists(path)) return std::optional<QByteArray>();
    auto bytes = readRegularFile(path, kMostRecoveryFileBytes);
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<QByteArray>(std::move(*bytes));
}

std::expected<void, QString> writeRecoveryFile(const QString& path, const QByteArray& bytes) {
    // The folder must exist before the write can succeed.
    if (auto made = AppPaths::ensurePrivateDirectory(QFileInfo(path).absolutePath()); !made)
        return std::unexpected(made.error());
    return writeFileAtomically(path, bytes);
}

}  // namespace quorix
