#pragma once
// Idle exit of launch-on-demand jobs: the job ends itself once it has had no open transaction
// for a while, and the launcher starts it again for the next client.
#include <functional>
#include <memory>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"

namespace kestros::launch {

class IdleExit {
public:
    // Looks every `period` on queue; when two looks in a row saw no open transaction and busy()
    // (when given) answered false, onIdle runs once and the tracking ends. The process is thus
    // idle for between one and two periods before it is told.
    static std::shared_ptr<IdleExit> start(dispatch::QueuePtr queue, dispatch::Duration period,
                                           std::function<void()> onIdle, std::function<bool()> busy = nullptr);
    ~IdleExit();
    void cancel();

private:
    IdleExit() = default;
    void tick();

    std::shared_ptr<dispatch::TimerSource> timer_;
    std::function<void()> onIdle_;
    std::function<bool()> busy_;
    bool idleBefore_ = false;
};

}  // namespace kestros::launch
