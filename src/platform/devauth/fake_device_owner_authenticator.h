#pragma once

#include "platform/devauth/device_owner_authenticator.h"

#include <QObject>
#include <QStringList>

#include <deque>

namespace quorix {

// An authenticator whose answers are given in advance: each authenticate() takes the next queued
// result (success when the queue is empty). While `holdAnswers` is set, an attempt waits until
// release() is called, so a test can look at the state of an attempt in progress.
class FakeDeviceOwnerAuthenticator final : public QObject, public DeviceOwnerAuthenticator {
    Q_OBJECT
public:
    QCoro::Task<DeviceAuthResult> authenticate(QString reason) override;
    void release() { emit released(); }

    std::deque<DeviceAuthResult> results;
    bool holdAnswers = false;
    QStringList reasons;  // one per attempt, in order

signals:
    void released();
};

}  // namespace quorix
