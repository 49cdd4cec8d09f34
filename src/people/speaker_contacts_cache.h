#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace quorix {

class ContactsStore;

// The people page's contact look-ups: which contact bears a speaker's exact name and which
// picture a linked contact has. Both run on a worker thread of the cache's own, one at a time,
// over a contacts store of the cache's own, and come back as plain values. Every name and every
// identifier is looked up at most once per process while access is allowed (misses included);
// nothing is recorded while it is not. Pictures are decoded downscaled to at most pictureSide
// pixels and kept as PNG.
class SpeakerContactsCache {
public:
    static constexpr int pictureSide = 128;

    // `makeStore` runs on the worker thread once, at the first look-up; `isAuthorized` on the
    // calling (main) thread at each call.
    SpeakerContactsCache(std::function<std::unique_ptr<ContactsStore>()> makeStore,
                         std::function<bool()> isAuthorized);
    ~SpeakerContactsCache();

    // The process-wide cache over ContactsService::shared().
    static SpeakerContactsCache& shared();

    // The identifier of the first contact whose full name equals `name` by a locale collation
    // that ignores case (accents count), or nothing.
    QFuture<std::optional<QString>> contactIdentifier(const QString& name);
    // The contact's picture (downscaled PNG), or nothing.
    QFuture<std::optional<QByteArray>> thumbnailData(const QString& identifier);

    // How many name and picture queries reached the contacts store (tests check the caching).
    int nameQueries() const;
    int pictureQueries() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::function<bool()> isAuthorized_;
};

}  // namespace quorix
