#include "Whirlex/Backlight/WLXShellBacklight.h"

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

namespace whirlex {

using namespace kestros;

namespace {
struct State {
    std::mutex m;
    WLXBacklightOperations ops;
    std::map<int64_t, double> held;
    bool on = false;
    float factor = 0;
};
State& state() {
    static State* s = [] {
        auto* st = new State;
        registerSingletonReset([st] {
            std::lock_guard lock(st->m);
            st->ops = {};
            st->held.clear();
            st->on = false;
            st->factor = 0;
        });
        return st;
    }();
    return *s;
}
}  // namespace

void WLXShellBacklight::install(WLXBacklightOperations operations) {
    std::lock_guard lock(state().m);
    state().ops = std::move(operations);
}

WLXBacklightOperations WLXShellBacklight::operations() {
    std::lock_guard lock(state().m);
    return state().ops;
}

void WLXShellBacklight::restartIdleTimer() {
    std::function<void()> f;
    {
        std::lock_guard lock(state().m);
        f = state().ops.restartIdleTimer;
    }
    if (f) f();
}

void WLXShellBacklight::takeScreenOnAssertion(int64_t reason, bool forceOn, double timeoutSeconds) {
    auto& s = state();
    std::unique_lock lock(s.m);
    if (auto f = s.ops.takeScreenOnAssertion) {
        lock.unlock();
        return f(reason, forceOn, timeoutSeconds);
    }
    s.held[reason] = timeoutSeconds;
    if (forceOn) {
        s.on = true;
        s.factor = 1.0f;
    }
}

void WLXShellBacklight::releaseAssertion(int64_t reason) {
    auto& s = state();
    std::unique_lock lock(s.m);
    if (auto f = s.ops.releaseAssertion) {
        lock.unlock();
        return f(reason);
    }
    if (!s.held.erase(reason)) KESTROS_LOG(log::kNotice, "No backlight assertion for reason {}", reason);
}

float WLXShellBacklight::backlightFactor() {
    auto& s = state();
    std::unique_lock lock(s.m);
    if (auto f = s.ops.backlightFactor) {
        lock.unlock();
        return f();
    }
    return s.factor;
}

void WLXShellBacklight::onForReason(int64_t reason) {
    auto& s = state();
    std::unique_lock lock(s.m);
    if (auto f = s.ops.onForReason) {
        lock.unlock();
        return f(reason);
    }
    s.on = true;
    s.factor = 1.0f;
}

std::map<int64_t, double> WLXShellBacklight::heldAssertions() {
    std::unique_lock lock(state().m);
    if (auto f = state().ops.heldAssertions) {
        lock.unlock();
        return f();
    }
    return state().held;
}

void WLXShellBacklight::tickleUserInteraction() {
    std::function<void()> f;
    {
        std::lock_guard lock(state().m);
        f = state().ops.tickleUserInteraction;
    }
    if (f) f();
}

void WLXShellBacklight::offWhenIdleForReason(const std::string& reason, double seconds) {
    std::function<void(const std::string&, double)> f;
    {
        std::lock_guard lock(state().m);
        f = state().ops.offWhenIdleForReason;
    }
    KESTROS_LOG(log::kInfo, "Backlight: off when idle for {} s ({})", seconds, reason);
    if (f) f(reason, seconds);
}

bool WLXShellBacklight::isOn() {
    std::unique_lock lock(state().m);
    if (auto f = state().ops.isOn) {
        lock.unlock();
        return f();
    }
    return state().on;
}

}  // namespace whirlex
