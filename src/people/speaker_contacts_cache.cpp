/*
 * Answers two kinds of look-up through futures, each by the same path. The caller's thread reads
 * the permission and queues a job; the job consults what is stored, asks the contacts store if
 * needed, records the outcome and completes the promise. A pool limited to one thread runs the
 * jobs one after another, so the shared state needs no lock. For each kind a set of attempts
 * beside a map of hits tells "asked, nothing found" from "not asked yet".
 */
#include "people/speaker_contacts_cache.h"

#include "platform/contacts/contact_match.h"
#include "platform/contacts/contact_picture.h"
#include "platform/contacts/contacts_service.h"
#include "platform/contacts/contacts_store.h"

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <atomic>

namespace quorix {

namespace {

// Copies the text; the length counts UTF-16 units, which both string types use.
icu::UnicodeString unicode(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

}  // namespace

// Touched only on the worker thread, except the query count.
struct SpeakerContactsCache::State {
    std::function<std::unique_ptr<ContactsStore>()> makeStore;
    std::unique_ptr<ContactsStore> store;
    std::unique_ptr<icu::Collator> collator;
    QHash<QString, QString> matches;
    QSet<QString> attemptedNames;
    QHash<QString, QByteArray> thumbnails;
    QSet<QString> attemptedThumbnails;
    // Atomic because the counters are read from outside the worker while a job may be raising
    // them.
    std::atomic<int> nameQueries{0};
    std::atomic<int> pictureQueries{0};
    QThreadPool worker;

    // Creates the store inside the first job that needs it. The result is dereferenced unchecked,
    // so makeStore must not return null.
    ContactsStore& contacts() {
        if (!store) store = makeStore();
        return *store;
    }

    // Without a usable collator the names are compared by Qt, case ignored, and the next call
    // tries to create one again. A comparison that fails counts as unequal.
    bool sameName(const QString& a, const QString& b) {
        if (!collator) {
            UErrorCode status = U_ZERO_ERROR;
            // The user's locale as Qt sees it; ICU's own default may be the POSIX locale, whose
            // collation sets capitals apart from small letters at the first level.
            const QByteArray locale = QLocale::system().name().toUtf8();
            collator.reset(icu::Collator::createInstance(icu::Locale(locale.constData()), status));
            if (U_FAILURE(status) || !collator) {
                collator.reset();
                return a.compare(b, Qt::CaseInsensitive) == 0;
            }
            collator->setStrength(icu::Collator::SECONDARY);  // case ignored, accents kept
        }
        UErrorCode status = U_ZERO_ERROR;
        return collator->compare(unicode(a), unicode(b), status) == UCOL_EQUAL && U_SUCCESS(status);
    }
};

SpeakerContactsCache::SpeakerContactsCache(std::function<std::unique_ptr<ContactsStore>()> makeStore,
                                           std::function<bool()> isAuthorized)
    : state_(std::make_shared<State>()), isAuthorized_(std::move(isAuthorized)) {
    state_->makeStore = std::move(makeStore);
    state_->worker.setMaxThreadCount(1);
}

SpeakerContactsCache::~SpeakerContactsCache() {
    // Lets queued jobs finish while state_ is still held here. Otherwise a job could drop the last
    // reference and destroy the pool from its own thread, which would then wait for itself.
    state_->worker.waitForDone();
}

SpeakerContactsCache& SpeakerContactsCache::shared() {
    // Never deleted, so no destructor waits for the worker at process exit.
    static SpeakerContactsCache* cache = new SpeakerContactsCache(
        [] { return ContactsService::shared().makeStore(); }, [] { return ContactsService::shared().isAuthorized(); });
    return *cache;
}

int SpeakerContactsCache::nameQueries() const {
    return state_->nameQueries.load();
}

int SpeakerContactsCache::pictureQueries() const {
    return state_->pictureQueries.load();
}

QFuture<std::optional<QString>> SpeakerContactsCache::contactIdentifier(const QString& name) {
    // QPromise can only be moved; the shared pointer keeps the job copyable.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();
    const bool authorized = isAuthorized_();
    state_->worker.start([state = state_, promise, name, authorized] {
        std::optional<QString> result;
        // Comes before the permission check, so a stored answer is still given after access is
        // withdrawn.
        if (state->attemptedNames.contains(name)) {
            if (auto found = state->matches.constFind(name); found != state->matches.constEnd()) result = *found;
        } else if (authorized) {
            // Recorded before the query, so a failed query counts as a miss and is not repeated.
            state->attemptedNames.insert(name);
            ++state->nameQueries;
            if (const auto found = state->contacts().contactsMatchingName(name)) {
                for (const StoredContact& contact : *found) {
                    // The store's matches may be looser than equality, so each full name is
                    // compared again.
                    if (state->sameName(contactFullName(contact), name)) {
                        result = contact.identifier;
                        state->matches.insert(name, contact.identifier);
                        break;
                    }
                }
            }
        }
        // An empty result is delivered too, so a continuation runs for misses as well.
        promise->addResult(result);
        promise->finish();
    });
    return future;
}

QFuture<std::optional<QByteArray>> SpeakerContactsCache::thumbnailData(const QString& identifier) {
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    QFuture<std::optional<QByteArray>> future = promise->future();
    promise->start();
    const bool authorized = isAuthorized_();
    state_->worker.start([state = state_, promise, identifier, authorized] {
        std::optional<QByteArray> result;
        if (state->attemptedThumbnails.contains(identifier)) {
            if (auto found = state->thumbnails.constFind(identifier); found != state->thumbnails.constEnd()) {
                result = *found;
            }
        } else if (authorized) {
            state->attemptedThumbnails.insert(identifier);
            ++state->pictureQueries;
            const auto found = state->contacts().contact(identifier);
            // Needs an answer from the store, a contact in it and a picture on that contact,
            // checked in that order.
            if (found && *found && (*found)->thumbnailData) {
                result = downscaledPicture(*(*found)->thumbnailData, pictureSide);
                // A picture that cannot be downscaled is not stored; the attempt alone makes later
                // calls return nothing.
                if (result) state->thumbnails.insert(identifier, *result);
            }
        }
        promise->addResult(result);
        promise->finish();
    });
    return future;
}

}  // namespace quorix
