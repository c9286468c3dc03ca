/*
 * Keeps callbacks per name, each tied to an observer address, and ties a name to one broker
 * registration however many observers it has. A post goes out to the broker rather than straight
 * to the local callbacks; deliver is what runs those for a name. The name table is shared under
 * one mutex, while callbacks and the broker cancels made here run after it is released.
 */
#include "kestros/notify/SystemCenter.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "ModuleReset.h"
#include "ObservedNames.h"
#include "kestros/notify/Broker.h"

namespace kestros::notify {

namespace {
struct Observation {
    const void* observer;
    SystemCenter::Callback callback;
    // Atomic because deliver reads it without the lock while a removal or replacement sets it
    // under the lock.
    std::atomic<bool> removed{false};
};
}  // namespace

struct SystemCenter::Impl : detail::ObservedNames<Observation>, std::enable_shared_from_this<Impl> {
    void deliver(const std::string& name) {
        std::vector<ObservationPtr> targets;
        {
            std::lock_guard l(mutex);
            auto it = names.find(name);
            if (it == names.end()) return;
            // Copying the shared pointers keeps each observation alive through the loop below, so
            // a callback may itself remove observers, which takes this mutex and edits the
            // original list.
            targets = it->second.observations;
        }
        for (const auto& o : targets)
            if (!o->removed) o->callback(name);
    }

    // Removes the matching observations; returns the broker registration to cancel, if the name
    // lost its last observer. Called with the lock held.
    std::optional<std::pair<std::shared_ptr<Broker>, Broker::RegistrationId>> removeLocked(
        std::map<std::string, Name>::iterator it, const void* observer) {
        // The flag reaches deliveries that already copied the list: with A and B copied, if A's
        // callback removes B, B is skipped.
        std::erase_if(it->second.observations, [&](const ObservationPtr& o) {
            bool match = o->observer == observer;
            if (match) o->removed = true;
            return match;
        });
        if (!it->second.observations.empty()) return std::nullopt;
        // Copied out before the erase destroys the entry; the iterator is invalid afterwards.
        auto out = std::make_pair(it->second.broker, it->second.registration);
        names.erase(it);
        return out;
    }
};

SystemCenter::SystemCenter() : impl_(std::make_shared<Impl>()) {}

SystemCenter::~SystemCenter() { removeAllObservers(); }

SystemCenter& SystemCenter::shared() {
    static SystemCenter center;
    detail::ensureModuleReset();
    return center;
}

Status SystemCenter::addObserver(const void* observer, const std::string& name, Callback callback) {
    if (auto s = validateName(name); !s) return s;
    // Refused up front, since deliver calls the callback without testing it.
    if (!callback) return Error(kBrokerErrorDomain, int64_t(BrokerError::InvalidRegistration), "observer without a callback");
    auto o = std::make_shared<Observation>();
    o->observer = observer;
    o->callback = std::move(callback);

    auto addLocked = [&](Impl::Name& n) {
        for (auto& old : n.observations) {
            if (old->observer == observer) {
                old->removed = true;
                // Replaced in place, so an observer has one callback per name and keeps its turn:
                // adding A again to A, B gives the new A, then B.
                old = o;
                return;
            }
        }
        n.observations.push_back(o);
    };
    return impl_->observe(std::weak_ptr<Impl>(impl_), name, name, addLocked);
}

void SystemCenter::removeObserver(const void* observer, const std::string& name) {
    std::optional<std::pair<std::shared_ptr<Broker>, Broker::RegistrationId>> cancel;
    {
        std::lock_guard l(impl_->mutex);
        auto it = impl_->names.find(name);
        if (it == impl_->names.end()) return;
        cancel = impl_->removeLocked(it, observer);
    }
    if (cancel) cancel->first->cancel(cancel->second);
}

void SystemCenter::removeEveryObserver(const void* observer) {
    std::vector<std::pair<std::shared_ptr<Broker>, Broker::RegistrationId>> cancels;
    {
        std::lock_guard l(impl_->mutex);
        for (auto it = impl_->names.begin(); it != impl_->names.end();) {
            // Taken first because removeLocked may erase this entry; erasing from a map leaves
            // iterators to other entries valid.
            auto next = std::next(it);
            if (auto c = impl_->removeLocked(it, observer)) cancels.push_back(*c);
            it = next;
        }
    }
    for (auto& [b, id] : cancels) b->cancel(id);
}

void SystemCenter::removeAllObservers() { impl_->removeAll(); }

Status SystemCenter::post(const std::string& name) { return broker()->post(name); }

size_t SystemCenter::observerCount() const { return impl_->observationCount(); }

namespace detail {
void resetSystemCenterForTests() { SystemCenter::shared().removeAllObservers(); }
}  // namespace detail

}  // namespace kestros::notify
