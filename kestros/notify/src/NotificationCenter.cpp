/*
 * Delivers notifications inside one process to observers filtered by name and object pointer.
 * Adding appends a shared entry under the mutex; posting copies the matching entries under it,
 * then calls or queues them with it released, so a callback may use the centre. Removal flags an
 * entry as well as erasing it, which stops copies held by a running post or a queued task. Entries
 * whose weak observer has expired are swept out by posts.
 */
#include "kestros/notify/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "ModuleReset.h"

namespace kestros::notify {

struct NotificationCenter::Entry {
    uint64_t id;
    std::string name;
    const void* object;
    dispatch::QueuePtr queue;
    Callback callback;
    Owner owner;
    bool weak;
    std::weak_ptr<void> weakObserver;
    // Set under the centre's lock, read without it just before each call.
    std::atomic<bool> removed{false};

    // An empty name and a null object are wildcards: an entry with name "a" and no object takes
    // "a" from any sender, and one with neither takes every post. Objects are compared by address
    // only.
    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (object == nullptr || object == n.object);
    }
    bool alive() const { return !removed.load() && (!weak || !weakObserver.expired()); }
};

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() { removeAllObservers(); }

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    detail::ensureModuleReset();
    return center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* object, Callback callback,
                                              Owner owner) {
    return add(std::move(name), object, nullptr, std::move(callback), owner, false, {});
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* object, dispatch::QueuePtr queue,
                                              Callback callback, Owner owner) {
    return add(std::move(name), object, std::move(queue), std::move(callback), owner, false, {});
}

ObserverToken NotificationCenter::add(std::string name, const void* object, dispatch::QueuePtr queue,
                                      Callback callback, Owner owner, bool weak,
                                      std::weak_ptr<void> weakObserver) {
    // No entry is made without a callback, so the calls in post() need no null check.
    if (!callback) return {};
    auto e = std::make_shared<Entry>();
    e->name = std::move(name);
    e->object = object;
    e->queue = std::move(queue);
    e->callback = std::move(callback);
    e->owner = owner;
    e->weak = weak;
    e->weakObserver = std::move(weakObserver);
    std::lock_guard l(mutex_);
    e->id = nextId_++;
    if (e->weak) hasWeak_ = true;
    entries_.push_back(e);
    return ObserverToken(e->id);
}

void NotificationCenter::removeObserver(ObserverToken token) {
    if (!token.valid()) return;
    std::lock_guard l(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const EntryPtr& e) { return e->id == token.id(); });
    if (it == entries_.end()) return;
    (*it)->removed = true;
    entries_.erase(it);
}

void NotificationCenter::removeObservers(Owner owner, std::string_view name, const void* object) {
    // An unset owner would match entries whose owner is unset too, so it removes nothing.
    if (!owner) return;
    std::lock_guard l(mutex_);
    std::erase_if(entries_, [&](const EntryPtr& e) {
        // A given name is compared with the registered one: removing "a" leaves this owner's entry
        // with the empty wildcard name in place.
        bool match = e->owner == owner && (name.empty() || e->name == name) && (object == nullptr || e->object == object);
        if (match) e->removed = true;
        return match;
    });
}

void NotificationCenter::removeAllObservers() {
    std::lock_guard l(mutex_);
    for (auto& e : entries_) e->removed = true;
    entries_.clear();
    hasWeak_ = false;
}

void NotificationCenter::post(std::string name, const void* object, UserInfo userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

void NotificationCenter::post(Notification notification) {
    // The snapshot fixes who hears this post; the removed flag stops those dropped meanwhile.
    std::vector<EntryPtr> targets;
    bool sawDead = false;
    {
        std::lock_guard l(mutex_);
        for (const auto& e : entries_) {
            if (!e->alive()) {
                // Removals erase under the lock, so a dead entry still listed is one whose weak
                // observer expired.
                sawDead = true;
                continue;
            }
            if (e->matches(notification)) targets.push_back(e);
        }
    }
    if (targets.empty()) {
        if (sawDead) {
            std::lock_guard l(mutex_);
            compactLocked();
        }
        return;
    }
    // Queued deliveries share one copy of the notification.
    std::shared_ptr<const Notification> shared;
    for (const auto& e : targets) {
        if (e->queue) {
            if (!shared) shared = std::make_shared<const Notification>(notification);
            // Checked again when the task runs, since the observer may leave or expire while it
            // waits.
            e->queue->async([e, shared] {
                if (e->alive()) e->callback(*shared);
            });
        } else if (e->alive()) {
            e->callback(notification);
        }
    }
    std::lock_guard l(mutex_);
    // A weak observer may have expired during the callbacks, so the sweep runs while weak entries
    // exist even if no dead one was seen.
    if (hasWeak_ || sawDead) compactLocked();
}

void NotificationCenter::compactLocked() {
    bool anyWeak = false;
    std::erase_if(entries_, [&](const EntryPtr& e) {
        if (!e->alive()) {
            e->removed = true;
            return true;
        }
        anyWeak = anyWeak || e->weak;
        return false;
    });
    hasWeak_ = anyWeak;
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard l(mutex_);
    // Expired entries stay listed until a sweep, so the list's size could be too high.
    return size_t(std::count_if(entries_.begin(), entries_.end(), [](const EntryPtr& e) { return e->alive(); }));
}

}  // namespace kestros::notify
