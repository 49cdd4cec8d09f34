/*
 * Records each reason, waits for released() while answers are held, and then hands out the queued
 * results in order, or success once none are left.
 */
#include "platform/devauth/fake_device_owner_authenticator.h"

#include <qcoro/qcorosignal.h>

namespace quorix {

QCoro::Task<DeviceAuthResult> FakeDeviceOwnerAuthenticator::authenticate(QString reason) {
    reasons.append(reason);
    if (holdAnswers) {
        co_await qCoro(this, &FakeDeviceOwnerAuthenticator::released);
    }
    if (results.empty()) {
        co_return DeviceAuthResult::ok();
    }
    DeviceAuthResult next = results.front();
    results.pop_front();
    co_return next;
}

}  // namespace quorix
