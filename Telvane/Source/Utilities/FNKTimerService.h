#pragma once
// The daemon's process-wide timer service: named one-shot, periodic and fire-once timers on the
// platform clock, attached to the daemon's log server.
#include <memory>

#include "kestros/fku/DispatchTimerService.h"

class FNKTimerService : public fku::DispatchTimerService {
public:
    // Created on first use from any thread; its initialisation is queued on its own queue.
    static std::shared_ptr<FNKTimerService> instance();

    // Built only through instance() (make_shared_ptr needs the constructor).
    FNKTimerService();
};
