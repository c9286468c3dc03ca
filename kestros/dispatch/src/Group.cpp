/*
 * Counts members in a state shared by the group, its tokens and its queued blocks; whoever brings
 * the count to zero wakes the waiters and queues the notify() blocks. async() enters the group
 * while it builds the queue item, so a wait() that follows already counts that block. The
 * semaphore further down is separate and keeps its own count and lock.
 */
#include "kestros/dispatch/Group.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Core.h"
#include "GroupState.h"
#include "QueueImpl.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/dispatch/Semaphore.h"

namespace kestros::dispatch {

Group::Token::Token(std::shared_ptr<State> s) : s_(std::move(s)) { s_->enter(); }
Group::Token::Token(const Token& other) : s_(other.s_) {
    if (s_) s_->enter();
}
// The source is left null, so its destructor does not leave and the count stays as it was.
Group::Token::Token(Token&& other) noexcept : s_(std::move(other.s_)) {}
Group::Token& Group::Token::operator=(const Token& other) {
    if (this != &other) {
        // Entering comes before leaving: with two tokens of one group and no other member, the
        // count goes 2, 3, 2. The order also keeps a group from touching zero, and so firing its
        // notifications, halfway through an assignment.
        if (other.s_) other.s_->enter();
        if (s_) s_->leave();
        s_ = other.s_;
    }
    return *this;
}
Group::Token& Group::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        if (s_) s_->leave();
        s_ = std::move(other.s_);
    }
    return *this;
}
Group::Token::~Token() {
    if (s_) s_->leave();
}

Group::Group() : s_(std::make_shared<State>()) {}

void Group::enter() { s_->enter(); }
void Group::leave() { s_->leave(); }
Group::Token Group::token() { return Token(s_); }

void Group::async(const QueuePtr& q, Block b) {
    if (!b) return;
    Queue::Impl::of(*q).push(Item{std::move(b), false, false, detail::GroupHold(s_.get())});
}

void Group::notify(const QueuePtr& q, Block b) {
    {
        // The last leave() collects the notifications under this same lock, so a block added while
        // the count is above zero is still picked up.
        std::lock_guard l(s_->m);
        if (s_->count.load(std::memory_order_acquire) > 0) {
            s_->notifications.emplace_back(q, std::move(b));
            return;
        }
    }
    q->async(std::move(b));
}

bool Group::wait(Duration timeout) {
    std::unique_lock l(s_->m);
    return detail::waitUntil(l, s_->cv, detail::deadlineAfter(timeout),
                             [&] { return s_->count.load(std::memory_order_acquire) == 0; });
}

void async(const QueuePtr& q, Group& g, Block b) { g.async(q, std::move(b)); }

// ---- Semaphore ------------------------------------------------------------------------------

Semaphore::Semaphore(long value) : value_(value) {}

bool Semaphore::signal() {
    std::lock_guard l(m_);
    value_.fetch_add(1, std::memory_order_relaxed);
    if (waiters_ == 0) return false;
    cv_.notify_one();
    return true;
}

bool Semaphore::wait(Duration timeout) { return waitUntil(detail::deadlineAfter(timeout)); }

bool Semaphore::waitUntil(int64_t monotonicDeadline) {
    std::unique_lock l(m_);
    ++waiters_;
    bool ok = detail::waitUntil(l, cv_, monotonicDeadline,
                                [&] { return value_.load(std::memory_order_relaxed) > 0; });
    --waiters_;
    // Taken under the lock that covered the check: with a value of 1 and two waiters, the first
    // makes it 0 and the second keeps waiting.
    if (ok) value_.fetch_sub(1, std::memory_order_relaxed);
    return ok;
}

}  // namespace kestros::dispatch
