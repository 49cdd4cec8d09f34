#include "recovery/recovery_file.h"

#include "core/app_paths.h"

#include <QFile>
#include <QFileInfo>

namespace quorix {

std::expected<std::optional<QByteArray>, QString> readRecoveryFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::optional<QByteArray>();
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    return std::optional<QByteArray>(file.readAll());
}

std::expected<void, QString> writeRecoveryFile(const QString& path, const QByteArray& bytes) {
    if (auto made = AppPaths::ensurePrivateDirectory(QFileInfo(path).absolutePath()); !made)
        return std::unexpected(made.error());
    return writeFileAtomically(path, bytes);
}

}  // namespace quorix
