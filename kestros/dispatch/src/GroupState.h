#pragma once

// A group's shared state, and the hold a queued member keeps on it.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "Core.h"
#include "kestros/base/Assert.h"
#include "kestros/dispatch/Group.h"

namespace kestros::dispatch {

struct Group::State : std::enable_shared_from_this<Group::State> {
    // Counted without the lock: every member entering and leaving would otherwise meet on it.
    std::atomic<long> count{0};
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<QueuePtr, Block>> notifications;
    // While the group has members it keeps itself alive, so that a member needs no count of its
    // own on the state (one atomic step per member instead of three, on lines that the entering
    // and the leaving thread would otherwise trade for every block).
    std::shared_ptr<State> self;

    void enter() {
        if (count.fetch_add(1, std::memory_order_relaxed) != 0) return;
        std::lock_guard l(m);
        if (!self && count.load(std::memory_order_relaxed) > 0) self = shared_from_this();
    }
    // `members` leave at once (a drain gathers the members it ran in a row).
    void leave(long members = 1) {
        long before = count.fetch_sub(members, std::memory_order_acq_rel);
        if (before < members) {
            count.fetch_add(members, std::memory_order_relaxed);
            kestros::assertionFailure("leave of a group that was not entered", __FILE__, __LINE__);
        }
        if (before > members) return;
        std::vector<std::pair<QueuePtr, Block>> ready;
        std::shared_ptr<State> keep;
        // Done as far as waiters can tell, while its notifications are still on their way.
        detail::HandOver handOver;
        {
            // Under the lock, so that a waiter or notify() that saw the group busy is not missed.
            std::lock_guard l(m);
            if (count.load(std::memory_order_acquire) != 0) return;  // entered again meanwhile
            ready.swap(notifications);
            keep.swap(self);
            if (!ready.empty()) handOver.mark();
            cv.notify_all();
        }
        handOver.gap();
        for (auto& [q, b] : ready) q->async(std::move(b));
    }
};

namespace detail {

// A queued block's membership of a group: entered when made, left when the block is gone, run or
// dropped. Kept beside the block instead of wrapped around it, so that queuing a group member
// costs no allocation.
class GroupHold {
public:
    GroupHold() = default;
    explicit GroupHold(Group::State* s) : s_(s) {
        if (s_) s_->enter();
    }
    // A copy is one more member (std::function wants copyable blocks).
    GroupHold(const GroupHold& o) : s_(o.s_) {
        if (s_) s_->enter();
    }
    GroupHold& operator=(const GroupHold& o) {
        if (this != &o) {
            if (o.s_) o.s_->enter();
            release();
            s_ = o.s_;
        }
        return *this;
    }
    GroupHold(GroupHold&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    GroupHold& operator=(GroupHold&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::exchange(o.s_, nullptr);
        }
        return *this;
    }
    ~GroupHold() { release(); }
    // The member leaves; the state may go with it.
    void release() {
        if (auto* s = std::exchange(s_, nullptr)) s->leave();
    }
    // Hands the membership over to the caller, who leaves later (State::leave).
    Group::State* take() { return std::exchange(s_, nullptr); }

private:
    Group::State* s_ = nullptr;  // kept alive by the group while it has members
};

}  // namespace detail

}  // namespace kestros::dispatch
