#pragma once

#include "core/settings_keys.h"

#include <QObject>
#include <QSettings>

#include <memory>
#include <optional>

namespace quorix {

// The application's settings store (QSettings in the user's config folder,
// ~/.config/Quorix/Quorix.conf) with typed access through SettingsKeys.
//
// Each call opens its own QSettings object, so the functions are safe from any thread. The first
// open of a file in the process checks it (checkSettingsFile, settings_file_check.h): a file that
// would not read back whole is kept aside before anything writes over it, an implausibly large
// one is set aside and the defaults are used.
// Writes made through AppSettings emit changed(key) on AppSettings::shared() (delivered on the
// main thread). Tests point the store at a file of their own with useStoreFile().
class AppSettings : public QObject {
    Q_OBJECT

public:
    static AppSettings& shared();

    // A QSettings on the current store (the user's settings, or the file given to useStoreFile()).
    static std::unique_ptr<QSettings> openStore();

    // Makes every later openStore() use the INI file at path; an empty path restores the
    // user's own settings. The next open checks the file again.
    static void useStoreFile(const QString& path);

    // The stored value, or nothing when the key is absent or holds a value of another kind.
    static std::optional<QString> value(const SettingKey<QString>& key);
    static std::optional<bool> value(const SettingKey<bool>& key);
    static std::optional<int> value(const SettingKey<int>& key);
    static std::optional<double> value(const SettingKey<double>& key);

    // The stored value, or the key's default when it is absent or holds a value of another kind.
    template <typename T>
    static T read(const SettingKey<T>& key) { return value(key).value_or(key.defaultValue); }

    static void setValue(const SettingKey<QString>& key, const QString& value);
    static void setValue(const SettingKey<bool>& key, bool value);
    static void setValue(const SettingKey<int>& key, int value);
    static void setValue(const SettingKey<double>& key, double value);

    template <typename T>
    static void remove(const SettingKey<T>& key) { removeKey(key.name); }

signals:
    void changed(const QString& key);

private:
    AppSettings() = default;
    static void removeKey(const QString& name);
    static void store(const QString& name, const QVariant& value);
};

}  // namespace quorix
