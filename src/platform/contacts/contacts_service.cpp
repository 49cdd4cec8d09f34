#include "platform/contacts/contacts_service.h"

#include "core/app_log.h"
#include "core/app_settings.h"
#include "platform/contacts/vcard_folder_store.h"

#include <QDir>
#include <QFileInfo>

namespace quorix {

namespace {

QString homeContactsFolder() {
    return QDir::home().filePath(QStringLiteral(".local/share/contacts"));
}

}  // namespace

ContactsService::ContactsService(ContactsEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    if (!environment_.prompt) environment_.prompt = askForContactsAccess;
    if (!environment_.makeStore) {
        environment_.makeStore = [](const QString& folder) { return std::make_unique<VCardFolderStore>(folder); };
    }
    if (environment_.defaultFolder.isEmpty()) environment_.defaultFolder = homeContactsFolder();
    isAuthorized_ = AppSettings::value(SettingsKeys::contactsAccessGranted).value_or(false);
}

ContactsService::~ContactsService() = default;

ContactsService& ContactsService::shared() {
    static ContactsService* instance = new ContactsService();
    return *instance;
}

QString ContactsService::folder() const {
    const QString stored = AppSettings::value(SettingsKeys::contactsFolder).value_or(QString());
    return stored.isEmpty() ? environment_.defaultFolder : stored;
}

void ContactsService::setAuthorized(bool authorized) {
    if (authorized == isAuthorized_) return;
    isAuthorized_ = authorized;
    emit isAuthorizedChanged();
}

QCoro::Task<bool> ContactsService::requestAccess() {
    if (isAuthorized_) co_return true;
    const QString proposed = folder();
    auto asking = environment_.prompt(proposed, QFileInfo(proposed).isDir());
    const std::optional<QString> allowed = co_await asking;
    if (!allowed) {
        setAuthorized(false);
        co_return false;
    }
    const QFileInfo chosen(*allowed);
    if (!chosen.isDir() || !chosen.isReadable()) {
        qCCritical(AppLog::contacts()).noquote()
            << QStringLiteral("Access request failed: %1")
                   .arg(QStringLiteral("The contacts folder %1 cannot be read").arg(*allowed));
        setAuthorized(false);
        co_return false;
    }
    AppSettings::setValue(SettingsKeys::contactsFolder, chosen.absoluteFilePath());
    AppSettings::setValue(SettingsKeys::contactsAccessGranted, true);
    setAuthorized(true);
    co_return true;
}

std::vector<ContactMatch> ContactsService::search(const QString& name) {
    if (!isAuthorized_) return {};
    if (trimmedSpacesAndTabs(name).isEmpty()) return {};
    const QString current = folder();
    if (!store_ || storeFolder_ != current) {
        store_ = environment_.makeStore(current);
        storeFolder_ = current;
    }
    const auto found = store_->contactsMatchingName(name);
    if (!found) {
        qCCritical(AppLog::contacts()).noquote() << QStringLiteral("Search error: %1").arg(found.error());
        return {};
    }
    std::vector<ContactMatch> matches;
    for (const StoredContact& contact : *found) {
        if (static_cast<int>(matches.size()) == maxMatches) break;
        matches.push_back(makeContactMatch(contact));
    }
    return matches;
}

std::unique_ptr<ContactsStore> ContactsService::makeStore() const {
    return environment_.makeStore(folder());
}

}  // namespace quorix
