/*
 * Posts the shell's screen dim and undim events and delivers them to a handler on a chosen queue.
 * Posting stores the current state under the notification name and then sends the event in a
 * distributed notification; a receiver checks it against its running registration and the observed
 * events before calling the handler. Starting clears the observed set, so events must be chosen
 * after start(). A mutex guards the state shared between callers and the delivery queue, and a
 * generation number tells one run from the next.
 */
#include "kestros/scene/ShellEventObserver.h"

#include <mutex>
#include <optional>

#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"

namespace kestros::scene {

namespace {

// The event's value serves directly as its mask, so each ShellEvent must occupy a bit of its own.
constexpr uint32_t bit(ShellEvent e) { return uint32_t(e); }

constexpr const char* kEventKey = "ShellEvent";

Error registrationError(uint32_t status) {
    return Error("kestros.scene", int(status), "cannot register for the shell's screen events");
}

}  // namespace

struct ShellEventObserver::Impl {
    mutable std::mutex m;
    std::optional<notify::ObserverToken> token;
    // Raised by both start() and stop(), so a delivery queued for an earlier run no longer
    // matches.
    uint64_t generation = 0;
    uint32_t observed = 0;
    Handler handler;

    void deliver(uint64_t gen, const notify::DistributedNotification& n) {
        auto code = n.userInfo.isDictionary() ? n.userInfo.getInt(kEventKey) : std::nullopt;
        // Compared at full 64-bit width before the narrowing below; a larger number cut to 32 bits
        // could otherwise pass for a known event.
        if (!code || (*code != int64_t(ShellEvent::Dimmed) && *code != int64_t(ShellEvent::Undimmed))) {
            log::message(log::kWarning, "shell screen events: a post without a known event; dropped");
            return;
        }
        const auto event = ShellEvent(uint32_t(*code));
        Handler h;
        {
            std::lock_guard l(m);
            if (!token || generation != gen || (observed & bit(event)) == 0) return;
            // Copied under the lock but called after its release, so the handler may itself call
            // stop() or observe() without deadlock. stop() does not wait for a handler that has
            // already been copied out.
            h = handler;
        }
        if (h) h(event);
    }
};

ShellEventObserver::ShellEventObserver() : impl_(std::make_shared<Impl>()) {}

ShellEventObserver::~ShellEventObserver() { stop(); }

Status ShellEventObserver::start(dispatch::QueuePtr queue, Handler handler) {
    stop();
    if (!queue) queue = dispatch::Queue::main();
    // The registered callback must not keep Impl alive; once the observer is gone, late
    // notifications find nothing and are ignored.
    std::weak_ptr<Impl> weak = impl_;
    uint64_t gen;
    {
        std::lock_guard l(impl_->m);
        gen = ++impl_->generation;
    }
    auto token = notify::DistributedCenter::defaultCenter().addObserver(
        kShellScreenDimNotification, std::nullopt, queue, [weak, gen](const notify::DistributedNotification& n) {
            if (auto impl = weak.lock()) impl->deliver(gen, n);
        });
    // On failure no token is stored, so isRunning() stays false. Until the token is stored below,
    // deliver() drops whatever arrives.
    if (!token.ok()) return token.error();
    std::lock_guard l(impl_->m);
    impl_->token = *token;
    impl_->handler = std::move(handler);
    return {};
}

void ShellEventObserver::observe(ShellEvent event) {
    std::lock_guard l(impl_->m);
    impl_->observed |= bit(event);
}

void ShellEventObserver::stopObserving(ShellEvent event) {
    std::lock_guard l(impl_->m);
    impl_->observed &= ~bit(event);
}

void ShellEventObserver::stop() {
    std::optional<notify::ObserverToken> token;
    {
        std::lock_guard l(impl_->m);
        // Taken out under the lock and removed from the center after it is released. A second call
        // finds no token and removes nothing.
        token = impl_->token;
        impl_->token.reset();
        ++impl_->generation;
        impl_->observed = 0;
        impl_->handler = nullptr;
    }
    if (token) notify::DistributedCenter::defaultCenter().removeObserver(*token);
}

bool ShellEventObserver::isRunning() const {
    std::lock_guard l(impl_->m);
    return impl_->token.has_value();
}

Status postScreenDimmed(bool dimmed) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    uint32_t status = notify::notify_register_check(kShellScreenDimNotification, &token);
    if (status != notify::NOTIFY_STATUS_OK) return registrationError(status);
    status = notify::notify_set_state(token, dimmed ? 1 : 0);
    // Cancelled before the status is examined, so the token is given back on both paths. If the
    // state could not be set, no event is posted.
    notify::notify_cancel(token);
    if (status != notify::NOTIFY_STATUS_OK) return Error("kestros.scene", int(status), "cannot set the dim state");
    // Each event travels with its post, so that a dim and an undim in quick succession both arrive.
    return notify::DistributedCenter::defaultCenter().post(
        kShellScreenDimNotification, std::nullopt,
        plist::Value::dictionary({{kEventKey, plist::Value(int64_t(dimmed ? ShellEvent::Dimmed : ShellEvent::Undimmed))}}));
}

// Reads the stored state without needing a running observer. A failed registration or read counts
// as not dimmed.
bool isScreenDimmed() {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kShellScreenDimNotification, &token) != notify::NOTIFY_STATUS_OK) return false;
    uint64_t state = 0;
    uint32_t status = notify::notify_get_state(token, &state);
    notify::notify_cancel(token);
    return status == notify::NOTIFY_STATUS_OK && state == 1;
}

}  // namespace kestros::scene
