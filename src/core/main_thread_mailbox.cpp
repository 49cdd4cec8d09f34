#include "core/main_thread_mailbox.h"

#include <QMetaObject>

namespace quorix {

std::shared_ptr<MainThreadMailbox> MainThreadMailbox::create(QObject* receiver) {
    auto mailbox = std::shared_ptr<MainThreadMailbox>(new MainThreadMailbox(receiver));
    // A mailbox made for one piece of work may outlive its receiver; it closes itself when the
    // receiver goes. Calls posted before that are dropped with the receiver's pending events.
    QObject::connect(receiver, &QObject::destroyed, [weak = std::weak_ptr<MainThreadMailbox>(mailbox)] {
        if (auto alive = weak.lock()) alive->close();
    });
    return mailbox;
}

void MainThreadMailbox::post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) return;
    // Posted events of a receiver that is destroyed later are discarded with it.
    QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
}

void MainThreadMailbox::close() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

}  // namespace quorix
