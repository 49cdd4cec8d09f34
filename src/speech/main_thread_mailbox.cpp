#include "speech/main_thread_mailbox.h"

#include <QMetaObject>

namespace quorix {

std::shared_ptr<MainThreadMailbox> MainThreadMailbox::create(QObject* receiver) {
    return std::shared_ptr<MainThreadMailbox>(new MainThreadMailbox(receiver));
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
