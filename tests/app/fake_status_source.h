#pragma once

#include "app/service_bindings.h"

namespace quorix::test {

// A status source whose snapshot the test sets; each set() announces a change.
class FakeStatusSource final : public StatusSource {
public:
    StatusSnapshot read() const override { return state; }
    void set(const StatusSnapshot& next) {
        state = next;
        emit changed();
    }
    StatusSnapshot state;
};

}  // namespace quorix::test
