#pragma once

#include "platform/login_item/login_item.h"

#include <QObject>

#include <memory>

namespace quorix {

// Whether Quorix starts when the user logs in, for the settings' switch. One process-wide
// instance (shared()), main thread only. Creating it reads the status and then, once per user
// account, registers the application on its own ("auto-enrolment"); a process under a test
// harness or started from a build tree never enrols itself (it would enrol a development binary).
class LaunchAtLoginService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool requiresApproval READ requiresApproval NOTIFY requiresApprovalChanged)

public:
    // The XDG autostart entry for this executable.
    static LaunchAtLoginService& shared();

    // Reads the status, then runs autoEnrollIfNeeded() when mayAutoEnroll holds.
    LaunchAtLoginService(std::shared_ptr<LoginItem> item, bool mayAutoEnroll, QObject* parent = nullptr);

    bool isEnabled() const { return enabled_; }
    bool requiresApproval() const { return requiresApproval_; }

    // Sets both flags from the login item's status.
    void refreshStatus();
    // The one-time registration; failures are logged only, and the attempt is recorded in every case.
    void autoEnrollIfNeeded();
    // Registers (wanted true) or unregisters, then refreshes; returns the value now in force.
    bool setEnabled(bool wanted);

    // True when `executable` lies in a CMake build tree (a CMakeCache.txt in its folder or above).
    static bool isInBuildTree(const QString& executable);

signals:
    void isEnabledChanged();
    void requiresApprovalChanged();

private:
    void setFlags(bool enabled, bool requiresApproval);

    std::shared_ptr<LoginItem> item_;
    bool enabled_ = false;
    bool requiresApproval_ = false;
};

}  // namespace quorix
