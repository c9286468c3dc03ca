/*
 * Shows the network activity flag while at least one loading token is alive and the controller is
 * not suppressed. Taking a token updates the flag at once; ending one only schedules a check after
 * a delay. Token lists and flags in the controller belong to the main thread, while the shared
 * instance and the visible flag sit behind a mutex.
 */
#include "PeltoMaps/UI/LoadingIndicatorController.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"

namespace peltomaps {

namespace {

struct SharedState {
    std::mutex lock;
    std::shared_ptr<LoadingIndicatorController> controller;
    bool networkActivityVisible = false;
};

SharedState& shared() {
    static SharedState state;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            // Declared outside the locked block, so the controller is destroyed after the mutex is
            // released. Its destructor could otherwise block on the same mutex, which is not
            // recursive.
            std::shared_ptr<LoadingIndicatorController> dropped;
            {
                std::lock_guard l(state.lock);
                dropped = std::move(state.controller);
                state.networkActivityVisible = false;
            }
        });
    });
    return state;
}

}  // namespace

void LoadingToken::end() {
    // The callback is taken out before it is called, so a second end, even from within the
    // callback, does nothing.
    auto invalidate = std::move(invalidate_);
    invalidate_ = nullptr;
    if (invalidate) invalidate();
}

std::shared_ptr<LoadingIndicatorController> LoadingIndicatorController::exchangeShared(
    const std::function<bool(const LoadingIndicatorController*)>& keep,
    const std::function<std::shared_ptr<LoadingIndicatorController>()>& make) {
    auto& s = shared();
    // Declared before the guard and so destroyed after it: the old controller goes away with the
    // lock released. Both keep and make run under the lock and must not call back into functions
    // that take it; keep receives null when there is no controller.
    std::shared_ptr<LoadingIndicatorController> replaced;
    std::lock_guard l(s.lock);
    if (keep(s.controller.get())) return s.controller;
    replaced = std::exchange(s.controller, make());
    return s.controller;
}

LoadingTokenPtr LoadingIndicatorController::beginShowingLoadingIndicator() {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    // The token holds the controller: a token taken from an instance that was since replaced
    // still ends cleanly.
    auto self = shared_from_this();
    auto token = std::make_shared<LoadingToken>([self] {
        // Owners end tokens where their work answers, which may be a reply queue: the tables
        // below are the main queue's.
        if (kestros::dispatch::mainqueue::isMainThread()) {
            self->didInvalidateLoadingToken();
        } else {
            kestros::dispatch::Queue::main()->async([self] { self->didInvalidateLoadingToken(); });
        }
    });
    // The list holds weak pointers, so tokens and controller do not keep each other alive. Dead
    // entries are cleared here to stop it growing.
    std::erase_if(loadingTokens_, [](const auto& w) { return w.expired(); });
    loadingTokens_.push_back(token);
    updateLoadingIndicator();
    return token;
}

void LoadingIndicatorController::setSuppressed(bool suppressed) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    if (suppressed == suppressed_) return;
    suppressed_ = suppressed;
    updateLoadingIndicator();
}

bool LoadingIndicatorController::isLoading() const {
    return std::any_of(loadingTokens_.begin(), loadingTokens_.end(), [](const auto& w) { return !w.expired(); });
}

std::vector<LoadingTokenPtr> LoadingIndicatorController::allLoadingTokens() const {
    std::vector<LoadingTokenPtr> out;
    for (const auto& w : loadingTokens_)
        if (auto t = w.lock()) out.push_back(std::move(t));
    return out;
}

void LoadingIndicatorController::showingDidChange() { setNetworkActivityIndicatorVisible(isShowing()); }

void LoadingIndicatorController::updateLoadingIndicator() {
    bool on = isLoading() && !suppressed_;
    // Subclasses and the flag hear only of real changes: a second token while showing ends here.
    if (on == showing_) return;
    showing_ = on;
    showingDidChange();
}

void LoadingIndicatorController::didInvalidateLoadingToken() {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    // Several tokens ending within the delay share one pending check.
    if (updateScheduled_) return;
    updateScheduled_ = true;
    std::weak_ptr<LoadingIndicatorController> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(kHideDelaySeconds)),
        [weak] {
            // The timer does not keep the controller alive. The state is worked out now, not when
            // the token ended, so a token begun during the delay keeps the indicator on without a
            // flicker.
            auto self = weak.lock();
            if (!self) return;
            self->updateScheduled_ = false;
            self->updateLoadingIndicator();
        });
}

bool isNetworkActivityIndicatorVisible() {
    auto& s = shared();
    std::lock_guard l(s.lock);
    return s.networkActivityVisible;
}

void setNetworkActivityIndicatorVisible(bool visible) {
    auto& s = shared();
    std::lock_guard l(s.lock);
    s.networkActivityVisible = visible;
}

}  // namespace peltomaps
