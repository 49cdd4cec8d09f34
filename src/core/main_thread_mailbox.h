#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace quorix {

// Lets worker threads hand results back to an object's thread through its event loop, and stops
// deliveries safely once the owner closes it (in its destructor): a late worker then drops its
// result instead of calling into a destroyed object. It also closes by itself when the receiver is
// destroyed.
class MainThreadMailbox {
public:
    static std::shared_ptr<MainThreadMailbox> create(QObject* receiver);

    // From any thread: runs `call` on the receiver's thread, unless the mailbox is closed by then.
    void post(std::function<void()> call);
    void close();

private:
    explicit MainThreadMailbox(QObject* receiver) : receiver_(receiver) {}
    std::mutex mutex_;
    QObject* receiver_ = nullptr;
};

}  // namespace quorix
