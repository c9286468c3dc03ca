#include "kestros/wlx/WLXSCACommitObserver.h"

#include <chrono>

#include "kestros/base/Assert.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Transaction.h"

namespace kestros::wlx {

std::shared_ptr<WLXSCACommitObserver> WLXSCACommitObserver::observeNextCommitAfterDelay(double delaySeconds, Block beforeCommit,
                                                                                       Block afterCommit) {
    auto self = std::shared_ptr<WLXSCACommitObserver>(new WLXSCACommitObserver(std::move(beforeCommit), std::move(afterCommit)));
    // The pending work holds the observer: a caller need not keep it to have the callbacks run.
    auto arm = [self] { self->armOnMainQueue(); };
    if (delaySeconds > 0)
        dispatch::Queue::main()->after(
            std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(delaySeconds)), arm);
    else
        dispatch::Queue::main()->async(arm);
    return self;
}

void WLXSCACommitObserver::cancel() {
    cancelled_ = true;
    before_ = nullptr;
    after_ = nullptr;
}

void WLXSCACommitObserver::armOnMainQueue() {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    if (cancelled_) return;
    auto self = shared_from_this();
    auto id = std::make_shared<uint64_t>(0);
    *id = ui::Transaction::addCommitObserver([self, id] {
        ui::Transaction::removeCommitObserver(*id);
        if (!self->cancelled_ && self->before_) self->before_();
    });
    // Registering the block opens a transaction when none is open, so a commit follows even when
    // nothing on screen changes.
    ui::Transaction::addAfterCommitBlock([self] {
        if (!self->cancelled_ && self->after_) self->after_();
        self->finished_ = true;
        self->before_ = nullptr;
        self->after_ = nullptr;
    });
}

}  // namespace kestros::wlx
