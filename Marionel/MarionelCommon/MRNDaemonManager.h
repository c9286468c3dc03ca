#pragma once

// Keeps the daemon alive while a wrist app is active: counts the daemon's own transactions and
// holds one platform transaction open while the count is above zero. There is no idle timer: once
// the count is back at zero the platform decides when the idle daemon ends.

#include <cstdint>
#include <memory>

#include "kestros/dispatch/Queue.h"

namespace marionel {

class MRNDaemonManager {
public:
    static MRNDaemonManager& sharedInstance();

    // Both return at once; the counting runs on the transaction queue, in call order.
    void beginTransaction();
    // An end with nothing begun changes nothing.
    void endTransaction();

    int32_t refCount() const;
    bool active() const;

    MRNDaemonManager();

private:
    bool active_ = false;
    int32_t refCount_ = 0;
    kestros::dispatch::QueuePtr transactionQueue_;
};

}  // namespace marionel
