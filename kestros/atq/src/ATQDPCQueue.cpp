#include "kestros/atq/ATQDPCQueue.h"

#include <atomic>

#include "kestros/dispatch/Group.h"

namespace kestros::atq {

struct ATQDPCQueue::State {
    std::atomic<bool> stopped{false};
    std::atomic<size_t> pending{0};
    dispatch::Group group;
};

ATQDPCQueue::ATQDPCQueue(std::string name, dispatch::QueuePtr target)
    : name_(std::move(name)), queue_(dispatch::Queue::createSerial(name_, std::move(target))),
      state_(std::make_shared<State>()) {}

ATQDPCQueue::~ATQDPCQueue() { stop(); }

namespace {
dispatch::Block wrap(const std::shared_ptr<ATQDPCQueue::State>& s, ATQDPCQueue::Call call) {
    s->pending.fetch_add(1);
    s->group.enter();
    return [s, call = std::move(call)] {
        if (!s->stopped.load()) call();
        s->pending.fetch_sub(1);
        s->group.leave();
    };
}
}  // namespace

bool ATQDPCQueue::post(Call call) {
    if (!call || state_->stopped.load()) return false;
    queue_->async(wrap(state_, std::move(call)));
    return true;
}

bool ATQDPCQueue::postDelayed(uint32_t delayMs, Call call) {
    if (!call || state_->stopped.load()) return false;
    queue_->after(std::chrono::milliseconds(delayMs), wrap(state_, std::move(call)));
    return true;
}

bool ATQDPCQueue::waitIdle(uint32_t timeoutMs) {
    return state_->group.wait(std::chrono::milliseconds(timeoutMs));
}

void ATQDPCQueue::stop() { state_->stopped.store(true); }
bool ATQDPCQueue::isStopped() const { return state_->stopped.load(); }
size_t ATQDPCQueue::pending() const { return state_->pending.load(); }
bool ATQDPCQueue::isCurrent() const { return queue_->isCurrent(); }

}  // namespace kestros::atq
