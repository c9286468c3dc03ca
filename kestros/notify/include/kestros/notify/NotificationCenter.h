#pragma once

// The in-process notification centre: observers register for a name and/or a posting object and
// are called when a matching notification is posted.
//
// Delivery is synchronous on the posting thread unless the observer gave a queue, in which case
// each notification is handed to that queue with Queue::async. A post calls the observers that
// existed when it started; one removed during the post (by any callback) is not called after the
// removal; one added during the post waits for the next post. A call that has already begun on
// another thread may still finish after removeObserver returns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/UserInfo.h"

namespace kestros::notify {

struct Notification {
    std::string name;
    // The posting object: an identity only, never dereferenced.
    const void* object = nullptr;
    UserInfo userInfo;
};

// Identifies one observation for removeObserver. A default token identifies nothing.
class ObserverToken {
public:
    ObserverToken() = default;
    explicit ObserverToken(uint64_t id) : id_(id) {}
    uint64_t id() const { return id_; }
    bool valid() const { return id_ != 0; }
    bool operator==(const ObserverToken&) const = default;

private:
    uint64_t id_ = 0;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    // Identity of whoever registered an observation, for removeObservers(owner, ...).
    using Owner = const void*;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's default centre.
    static NotificationCenter& defaultCenter();

    // An empty name matches every name; a null object matches every object.
    ObserverToken addObserver(std::string name, const void* object, Callback callback,
                              Owner owner = nullptr);
    // Delivered with queue->async; a null queue means synchronous delivery.
    ObserverToken addObserver(std::string name, const void* object, dispatch::QueuePtr queue,
                              Callback callback, Owner owner = nullptr);

    // The observer is held weakly: the callback runs only while it is alive (checked again when a
    // queued delivery runs) and the observation is dropped once it has gone. The observer's
    // address is the owner for removeObservers.
    template <class T>
    ObserverToken addWeakObserver(std::weak_ptr<T> observer, std::string name, const void* object,
                                  std::type_identity_t<std::function<void(T&, const Notification&)>> callback,
                                  dispatch::QueuePtr queue = nullptr) {
        std::weak_ptr<void> alive = observer;
        Owner owner = nullptr;
        if (auto strong = observer.lock()) owner = strong.get();
        return add(std::move(name), object, std::move(queue),
                   [observer = std::move(observer), callback = std::move(callback)](const Notification& n) {
                       if (auto strong = observer.lock()) callback(*strong, n);
                   },
                   owner, true, std::move(alive));
    }

    void removeObserver(ObserverToken token);
    // Removes the owner's observations that match name (empty = every name) and object (null =
    // every object). A null owner removes nothing.
    void removeObservers(Owner owner, std::string_view name = {}, const void* object = nullptr);

    void post(std::string name, const void* object = nullptr, UserInfo userInfo = {});
    void post(Notification notification);

    // Live observations (weak ones whose observer has gone are not counted).
    size_t observerCount() const;

    // Drops every observation; the default centre's test reset calls it.
    void removeAllObservers();

private:
    struct Entry;
    using EntryPtr = std::shared_ptr<Entry>;

    ObserverToken add(std::string name, const void* object, dispatch::QueuePtr queue, Callback callback,
                      Owner owner, bool weak, std::weak_ptr<void> weakObserver);
    void compactLocked();

    mutable std::mutex mutex_;
    std::vector<EntryPtr> entries_;
    uint64_t nextId_ = 1;
    bool hasWeak_ = false;
};

}  // namespace kestros::notify
