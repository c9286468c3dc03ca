#include "kestros/wlx/WLXSBacklight.h"

#include <algorithm>
#include <utility>

#include "kestros/base/Singleton.h"

namespace kestros::wlx {

void resetBacklightForTests(WLXSBacklight& b) {
    std::lock_guard lock(b.m_);
    b.observers_.clear();
    b.state_ = kWLXSBacklightStateUnknown;
    b.connectsToService_.store(true);
}

WLXSBacklight& WLXSBacklight::sharedBacklight() {
    static WLXSBacklight* shared = [] {
        auto* b = new WLXSBacklight;
        registerSingletonReset([b] { resetBacklightForTests(*b); });
        return b;
    }();
    return *shared;
}

WLXSBacklight::WLXSBacklight() : queue_(dispatch::Queue::createSerial("com.quillon.WLXSBacklight")) {}

// WLXSBacklightAssertion.cpp: the process's connection to the shell's backlight service.
void connectBacklightServiceForObservers();

void WLXSBacklight::addObserver(const std::shared_ptr<WLXSBacklightObserver>& observer) {
    if (!observer) return;
    {
        std::lock_guard lock(m_);
        std::erase_if(observers_, [](auto& w) { return w.expired(); });
        for (auto& w : observers_)
            if (w.lock() == observer) return;
        observers_.push_back(observer);
    }
    // Outside the lock: the service's first report may come back at once.
    if (connectsToService_.load()) connectBacklightServiceForObservers();
}

void WLXSBacklight::setConnectsToService(bool connects) { connectsToService_.store(connects); }

void WLXSBacklight::removeObserver(const std::shared_ptr<WLXSBacklightObserver>& observer) {
    std::lock_guard lock(m_);
    std::erase_if(observers_, [&](auto& w) {
        auto o = w.lock();
        return !o || o == observer;
    });
}

size_t WLXSBacklight::observerCount() const {
    std::lock_guard lock(m_);
    return size_t(std::count_if(observers_.begin(), observers_.end(), [](auto& w) { return !w.expired(); }));
}

int64_t WLXSBacklight::state() const {
    std::lock_guard lock(m_);
    return state_;
}

void WLXSBacklight::serviceReportedState(int64_t state) {
    std::vector<std::weak_ptr<WLXSBacklightObserver>> observers;
    int64_t from;
    {
        std::lock_guard lock(m_);
        if (state == state_) return;
        from = std::exchange(state_, state);
        observers = observers_;
    }
    // Observers hear it on the library's queue, never on the reporting thread.
    queue_->async([this, observers = std::move(observers), from, state] {
        for (auto& w : observers)
            if (auto o = w.lock()) o->backlightDidChange(*this, from, state);
    });
}

}  // namespace kestros::wlx
