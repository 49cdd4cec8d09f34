#pragma once

#include "platform/workspace/running_application.h"

#include <vector>

namespace quorix {

// The running applications of the user's session. Implementations are safe to call from any
// thread (meeting detection reads them off the main thread).
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::vector<RunningApplication> runningApplications() const = 0;
};

}  // namespace quorix
