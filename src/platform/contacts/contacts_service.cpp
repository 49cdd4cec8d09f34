/*
 * Lets searches through only after the user's consent and runs them one after another on a single
 * worker thread. requestAccess() awaits the prompt, checks the folder, stores it and opens the
 * gate that search() tests. search() copies the folder and the store factory on the calling thread
 * and shares the Worker with the job, so the job does not touch the service object. The store and
 * the decoded pictures stay in the Worker for the next search.
 */
#include "platform/contacts/contacts_service.h"

#include "core/app_log.h"
#include "core/app_settings.h"
#include "core/pool_task.h"
#include "platform/contacts/contact_picture.h"
#include "platform/contacts/vcard_folder_store.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <atomic>

namespace quorix {

namespace {

QString homeContactsFolder() {
    return QDir::home().filePath(QStringLiteral(".local/share/contacts"));
}

}  // namespace

// The search thread and what it keeps between searches. `store`, `storeFolder` and `pictures` are
// touched on that thread only.
struct ContactsService::Worker {
    QThreadPool thread;
    std::unique_ptr<ContactsStore> store;
    QString storeFolder;
    ContactPictureCache pictures;
    // Raised by the calling thread and read by the job, hence atomic.
    std::atomic<quint64> newestSearch{0};
};

ContactsService::ContactsService(ContactsEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    if (!environment_.makeStore) {
        environment_.makeStore = [](const QString& folder) { return std::make_unique<VCardFolderStore>(folder); };
    }
    if (environment_.defaultFolder.isEmpty()) environment_.defaultFolder = homeContactsFolder();
    isAuthorized_ = AppSettings::read(SettingsKeys::contactsAccessGranted);
    worker_ = std::make_shared<Worker>();
    // With one thread no two jobs overlap, so the store and the picture cache need no lock.
    worker_->thread.setMaxThreadCount(1);
}

ContactsService::~ContactsService() {
    worker_->thread.waitForDone();
}

ContactsService& ContactsService::shared() {
    static ContactsService* instance = new ContactsService();
    return *instance;
}

QString ContactsService::folder() const {
    const QString stored = AppSettings::read(SettingsKeys::contactsFolder);
    return stored.isEmpty() ? environment_.defaultFolder : stored;
}

void ContactsService::setAuthorized(bool authorized) {
    if (authorized == isAuthorized_) return;
    isAuthorized_ = authorized;
    emit isAuthorizedChanged();
}

void ContactsService::setAccessPrompt(ContactsAccessPrompt prompt) {
    environment_.prompt = std::move(prompt);
}

QCoro::Task<bool> ContactsService::requestAccess() {
    if (isAuthorized_) co_return true;
    if (!environment_.prompt) {
        qCWarning(AppLog::contacts()).noquote() << QStringLiteral("Access request failed: nothing can ask the user");
        co_return false;
    }
    const QString proposed = folder();
    auto asking = environment_.prompt(proposed, QFileInfo(proposed).isDir());
    const std::optional<QString> allowed = co_await asking;
    if (!allowed) {
        // isAuthorized_ was false on entry, so this changes something only when another request
        // was granted during the wait. The settings stay as they are.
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
    // Both settings are written before the signal goes out, so a slot that searches at once gets
    // the new folder from folder().
    AppSettings::setValue(SettingsKeys::contactsFolder, chosen.absoluteFilePath());
    AppSettings::setValue(SettingsKeys::contactsAccessGranted, true);
    setAuthorized(true);
    co_return true;
}

QFuture<std::vector<ContactMatch>> ContactsService::search(const QString& name) {
    // These calls return before a ticket is drawn, so they do not cancel a search that is waiting.
    if (!isAuthorized_ || trimmedSpacesAndTabs(name).isEmpty()) {
        return QtFuture::makeReadyFuture(std::vector<ContactMatch>{});
    }
    const quint64 ticket = ++worker_->newestSearch;
    return runOnPool(worker_->thread, [worker = worker_, makeStore = environment_.makeStore, folder = folder(), name,
                                       ticket] {
        std::vector<ContactMatch> matches;
        // If searches 6 and 7 are asked for while 5 is running, 6 finds 7 here and returns empty;
        // 5, already past this check, runs to its end.
        if (worker->newestSearch.load() != ticket) return matches;
        // Made here because a store belongs to the thread that uses it, and kept while the folder
        // is the same so that its parsed files are reused.
        if (!worker->store || worker->storeFolder != folder) {
            worker->store = makeStore(folder);
            worker->storeFolder = folder;
        }
        const auto found = worker->store->contactsMatchingName(name);
        if (!found) {
            qCCritical(AppLog::contacts()).noquote() << QStringLiteral("Search error: %1").arg(found.error());
            return matches;
        }
        for (const StoredContact& contact : *found) {
            if (static_cast<int>(matches.size()) == maxMatches) break;
            ContactMatch match = makeContactMatch(contact);
            // A picture that cannot be decoded comes back as nothing, and the match is kept
            // without one.
            if (match.thumbnailData) match.thumbnailData = worker->pictures.downscaled(*match.thumbnailData, pictureSide);
            matches.push_back(std::move(match));
        }
        return matches;
    });
}

std::unique_ptr<ContactsStore> ContactsService::makeStore() const {
    return environment_.makeStore(folder());
}

}  // namespace quorix
