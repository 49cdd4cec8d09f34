/*
 * Gives typed access to one INI file, with a short-lived QSettings for each read and write. A slot
 * under a lock holds the path, and an empty slot stands for the user's own file. The getters
 * convert what is stored and return nullopt when it does not fit; setting and removing both write,
 * sync and then announce the key through the shared object. Each call reads the slot afresh, so
 * useStoreFile() has to run before the calls it is meant for.
 */
#include "core/app_settings.h"

#include "core/settings_file_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <mutex>
#include <set>

namespace quorix {

namespace {

// Guards both the path slot and the set of checked files, which have to change together.
std::mutex& storeMutex() {
    static std::mutex mutex;
    return mutex;
}

QString& storeFileSlot() {
    static QString path;
    return path;
}

// The settings files checked in this process (checkSettingsFile runs before the first open of each).
std::set<QString>& checkedStoreFiles() {
    static std::set<QString> paths;
    return paths;
}

QString defaultStoreFile() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("Quorix/Quorix.conf"));
}

// contains() tells an absent key from one stored with an empty value.
std::optional<QVariant> stored(const QString& name) {
    const auto settings = AppSettings::openStore();
    if (!settings->contains(name)) {
        return std::nullopt;
    }
    return settings->value(name);
}

}  // namespace

SettingKey<QString> SettingsKeys::llmModel(const QString& provider) {
    return {QStringLiteral("llmModel.") + provider};
}

SettingKey<QString> SettingsKeys::llmBaseURL(const QString& provider) {
    return {QStringLiteral("llmBaseURL.") + provider};
}

SettingKey<QString> SettingsKeys::integrationBaseURL(const QString& platform) {
    return {QStringLiteral("integrationBaseURL.") + platform};
}

AppSettings& AppSettings::shared() {
    static AppSettings* instance = [] {
        auto* settings = new AppSettings;
        if (auto* app = QCoreApplication::instance()) {
            settings->moveToThread(app->thread());
        }
        return settings;
    }();
    return *instance;
}

std::unique_ptr<QSettings> AppSettings::openStore() {
    QString path;
    {
        std::lock_guard lock(storeMutex());
        path = storeFileSlot();
        if (path.isEmpty()) {
            path = defaultStoreFile();
        }
        // Before the first QSettings on the file reads it, and so before anything writes over it;
        // other threads wait here until the check is done.
        if (checkedStoreFiles().insert(path).second) {
            checkSettingsFile(path);
        }
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

void AppSettings::useStoreFile(const QString& path) {
    std::lock_guard lock(storeMutex());
    storeFileSlot() = path;
    checkedStoreFiles().clear();
}

std::optional<QString> AppSettings::value(const SettingKey<QString>& key) {
    const auto variant = stored(key.name);
    // An INI value with unquoted commas comes back as a QStringList, which Qt reports as
    // convertible to QString; the type test rejects it instead of passing on altered text.
    if (!variant || !variant->canConvert<QString>() || variant->userType() == QMetaType::QStringList) {
        return std::nullopt;
    }
    return variant->toString();
}

std::optional<bool> AppSettings::value(const SettingKey<bool>& key) {
    const auto variant = stored(key.name);
    if (!variant) {
        return std::nullopt;
    }
    // INI files keep every value as text.
    const QString text = variant->toString();
    // The match is exact: "1" or "True" counts as a value of another kind.
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    return std::nullopt;
}

std::optional<int> AppSettings::value(const SettingKey<int>& key) {
    const auto variant = stored(key.name);
    if (!variant) {
        return std::nullopt;
    }
    // toInt() clears ok for text that is not a whole number or does not fit an int, so "7.5" and
    // "3000000000" both give nullopt.
    bool ok = false;
    const int number = variant->toString().toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

std::optional<double> AppSettings::value(const SettingKey<double>& key) {
    const auto variant = stored(key.name);
    if (!variant) {
        return std::nullopt;
    }
    bool ok = false;
    const double number = variant->toString().toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

void AppSettings::setValue(const SettingKey<QString>& key, const QString& value) { store(key.name, value); }
void AppSettings::setValue(const SettingKey<bool>& key, bool value) { store(key.name, value); }
void AppSettings::setValue(const SettingKey<int>& key, int value) { store(key.name, value); }
void AppSettings::setValue(const SettingKey<double>& key, double value) { store(key.name, value); }

void AppSettings::store(const QString& name, const QVariant& value) {
    {
        // The inner block syncs and closes the store before the signal goes out, so a slot that
        // reads the key finds the new value.
        const auto settings = openStore();
        settings->setValue(name, value);
        settings->sync();
    }
    AppSettings& self = shared();
    // On the shared object's own thread the signal is emitted before store() returns; from another
    // thread it is queued. The name is captured by value because the caller's string may be gone
    // by then.
    QMetaObject::invokeMethod(&self, [&self, name] { emit self.changed(name); }, Qt::AutoConnection);
}

void AppSettings::removeKey(const QString& name) {
    {
        const auto settings = openStore();
        settings->remove(name);
        settings->sync();
    }
    // The signal goes out even when the key was not in the store.
    AppSettings& self = shared();
    QMetaObject::invokeMethod(&self, [&self, name] { emit self.changed(name); }, Qt::AutoConnection);
}

}  // namespace quorix
