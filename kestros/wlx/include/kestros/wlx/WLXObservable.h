#pragma once

// The client library's observable: a list of observers that each learn of a change with the
// observed object and an update describing it, on the thread of the call. Observers are held
// weakly, so that an observer that owns what it observes leaves no cycle.

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace kestros::wlx {

// What changed; observers tell the kinds apart by type.
class WLXObservableUpdate {
public:
    virtual ~WLXObservableUpdate() = default;
};

class WLXObserver {
public:
    virtual ~WLXObserver() = default;
    virtual void observedChanged(const void* observable, const WLXObservableUpdate& what) = 0;
};

class WLXObservable {
public:
    void addObserver(const std::shared_ptr<WLXObserver>& observer) {
        std::lock_guard lock(m_);
        observers_.push_back(observer);
    }
    void removeObserver(const std::shared_ptr<WLXObserver>& observer) {
        std::lock_guard lock(m_);
        std::erase_if(observers_, [&](const std::weak_ptr<WLXObserver>& w) {
            auto o = w.lock();
            return !o || o == observer;
        });
    }
    void updateObservers(const void* observable, const WLXObservableUpdate& what) {
        std::vector<std::shared_ptr<WLXObserver>> live;
        {
            std::lock_guard lock(m_);
            for (auto& w : observers_)
                if (auto o = w.lock()) live.push_back(std::move(o));
        }
        for (auto& o : live) o->observedChanged(observable, what);
    }

private:
    std::mutex m_;
    std::vector<std::weak_ptr<WLXObserver>> observers_;
};

}  // namespace kestros::wlx
