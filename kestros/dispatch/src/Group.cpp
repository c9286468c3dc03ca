#include "kestros/dispatch/Group.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Core.h"
#include "kestros/dispatch/Semaphore.h"

namespace kestros::dispatch {

struct Group::State {
    std::mutex m;
    std::condition_variable cv;
    // Counted without the lock: every member entering and leaving would otherwise meet on it.
    std::atomic<long> count{0};
    std::vector<std::pair<QueuePtr, Block>> notifications;

    void enter() { count.fetch_add(1, std::memory_order_relaxed); }
    void leave() {
        long before = count.fetch_sub(1, std::memory_order_acq_rel);
        if (before <= 0) {
            count.fetch_add(1, std::memory_order_relaxed);
            kestros::assertionFailure("leave of a group that was not entered", __FILE__, __LINE__);
        }
        if (before > 1) return;
        std::vector<std::pair<QueuePtr, Block>> ready;
        {
            // Under the lock, so that a waiter or notify() that saw the group busy is not missed.
            std::lock_guard l(m);
            if (count.load(std::memory_order_acquire) != 0) return;  // entered again meanwhile
            ready.swap(notifications);
            cv.notify_all();
        }
        for (auto& [q, b] : ready) q->async(std::move(b));
    }
};

Group::Token::Token(std::shared_ptr<State> s) : s_(std::move(s)) { s_->enter(); }
Group::Token::Token(const Token& other) : s_(other.s_) {
    if (s_) s_->enter();
}
Group::Token::Token(Token&& other) noexcept : s_(std::move(other.s_)) {}
Group::Token& Group::Token::operator=(const Token& other) {
    if (this != &other) {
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
    Token t = token();
    q->async([t = std::move(t), b = std::move(b)] { b(); });
}

void Group::notify(const QueuePtr& q, Block b) {
    {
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
    ++value_;
    if (waiters_ == 0) return false;
    cv_.notify_one();
    return true;
}

bool Semaphore::wait(Duration timeout) {
    std::unique_lock l(m_);
    ++waiters_;
    bool ok = detail::waitUntil(l, cv_, detail::deadlineAfter(timeout), [&] { return value_ > 0; });
    --waiters_;
    if (ok) --value_;
    return ok;
}

}  // namespace kestros::dispatch
