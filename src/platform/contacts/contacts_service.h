#pragma once

#include "platform/contacts/contact_match.h"
#include "platform/contacts/contacts_store.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

// Asks the user whether the program may read the contacts folder. Given the folder it proposes
// and whether that folder exists, it yields the folder the user allowed (the proposed one or one
// they chose), or nothing when they refused.
using ContactsAccessPrompt = std::function<QCoro::Task<std::optional<QString>>(QString folder, bool folderExists)>;

// What the contacts service is connected to. Empty members take the defaults: no one to ask (the
// application sets its consent dialog with setAccessPrompt), a VCardFolderStore and
// ~/.local/share/contacts.
struct ContactsEnvironment {
    ContactsAccessPrompt prompt;
    std::function<std::unique_ptr<ContactsStore>(const QString& folder)> makeStore;
    QString defaultFolder;
};

// The program's one gateway to the user's contacts: whether it may read them, the consent
// question (asked until the user allows it once; the answer and the folder are stored in the
// settings) and the name search. One process-wide instance (shared()), main thread only; the
// folder is read and searched on a worker thread of the service's own, which keeps the parsed
// cards between searches. Log category "contacts".
class ContactsService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthorized READ isAuthorized NOTIFY isAuthorizedChanged)

public:
    static constexpr int maxMatches = 8;
    // The side, in pixels, a match's picture is scaled down to (two pixels per point of a row's
    // 28-point picture, and a little more).
    static constexpr int pictureSide = 64;

    explicit ContactsService(ContactsEnvironment environment = {}, QObject* parent = nullptr);
    ~ContactsService() override;

    static ContactsService& shared();

    bool isAuthorized() const { return isAuthorized_; }
    // The folder read (the stored one, else the default).
    QString folder() const;

    // The consent question requestAccess() asks; the windows that can ask it live above this layer.
    void setAccessPrompt(ContactsAccessPrompt prompt);

    // Asks the user (unless access was already allowed) and stores the answer. A refusal returns
    // false; an allowed folder that cannot be read is logged as a failed request and returns false,
    // and so does a service with no prompt to ask.
    QCoro::Task<bool> requestAccess();

    // At most 8 contacts whose names match `name`, in the store's order, their pictures scaled
    // down to pictureSide (each picture decoded once, then kept for later searches); empty without access, for a name of only spaces and tabs, and when the
    // store fails (logged). Searched on the worker thread; a search that has not started when a
    // newer one is asked for is skipped and gives nothing, so only the newest one reads the folder.
    QFuture<std::vector<ContactMatch>> search(const QString& name);

    // A store of its own over the allowed folder, for a reader on another thread.
    std::unique_ptr<ContactsStore> makeStore() const;

signals:
    void isAuthorizedChanged();

private:
    void setAuthorized(bool authorized);

    struct Worker;

    ContactsEnvironment environment_;
    bool isAuthorized_ = false;
    std::shared_ptr<Worker> worker_;
};

}  // namespace quorix
