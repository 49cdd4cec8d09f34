#pragma once

#include "platform/contacts/contact_match.h"
#include "platform/contacts/contacts_store.h"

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

// What the contacts service is connected to. Empty members take the defaults: the consent dialog,
// a VCardFolderStore and ~/.local/share/contacts.
struct ContactsEnvironment {
    ContactsAccessPrompt prompt;
    std::function<std::unique_ptr<ContactsStore>(const QString& folder)> makeStore;
    QString defaultFolder;
};

// The program's one gateway to the user's contacts: whether it may read them, the consent
// question (asked until the user allows it once; the answer and the folder are stored in the
// settings) and the name search. One process-wide instance (shared()), main thread only.
// Log category "contacts".
class ContactsService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthorized READ isAuthorized NOTIFY isAuthorizedChanged)

public:
    static constexpr int maxMatches = 8;

    explicit ContactsService(ContactsEnvironment environment = {}, QObject* parent = nullptr);
    ~ContactsService() override;

    static ContactsService& shared();

    bool isAuthorized() const { return isAuthorized_; }
    // The folder read (the stored one, else the default).
    QString folder() const;

    // Asks the user (unless access was already allowed) and stores the answer. A refusal returns
    // false; an allowed folder that cannot be read is logged as a failed request and returns false.
    QCoro::Task<bool> requestAccess();

    // At most 8 contacts whose names match `name`, in the store's order; empty without access,
    // for a name of only spaces and tabs, and when the store fails (logged).
    std::vector<ContactMatch> search(const QString& name);

    // A store of its own over the allowed folder, for a reader on another thread.
    std::unique_ptr<ContactsStore> makeStore() const;

signals:
    void isAuthorizedChanged();

private:
    void setAuthorized(bool authorized);

    ContactsEnvironment environment_;
    bool isAuthorized_ = false;
    std::unique_ptr<ContactsStore> store_;
    QString storeFolder_;
};

// The default consent question: a dialog naming the folder, with a choice of folder when it is
// missing.
QCoro::Task<std::optional<QString>> askForContactsAccess(QString folder, bool folderExists);

}  // namespace quorix
