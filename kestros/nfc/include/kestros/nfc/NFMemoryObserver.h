#pragma once
// Logs memory pressure the system reports (warning and critical) so that a daemon killed for
// memory leaves a trace of it.
#include <memory>

#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch {
class MemoryStatusSource;
}

namespace kestros::nfc {

class NFMemoryObserver {
public:
    NFMemoryObserver();
    ~NFMemoryObserver();
    NFMemoryObserver(const NFMemoryObserver&) = delete;
    NFMemoryObserver& operator=(const NFMemoryObserver&) = delete;

    // A second start does nothing.
    void start();

private:
    dispatch::QueuePtr queue_;
    std::shared_ptr<dispatch::MemoryStatusSource> source_;
};

}  // namespace kestros::nfc
