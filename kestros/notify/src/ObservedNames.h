#pragma once

// The names a centre observes through the broker: one broker registration per name, shared by
// that name's observations, made for its first observation and cancelled with its last.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestros/notify/Broker.h"

namespace kestros::notify::detail {

template <class Observation>
struct ObservedNames {
    using ObservationPtr = std::shared_ptr<Observation>;

    struct Name {
        std::shared_ptr<Broker> broker;
        Broker::RegistrationId registration = 0;
        std::vector<ObservationPtr> observations;
    };

    mutable std::mutex mutex;
    std::map<std::string, Name> names;

    // Calls addLocked(Name&), with the lock held, on the entry for `name`, registering
    // `brokerName` first when the name has no entry yet; the broker's posts reach
    // owner->deliver(name) while the owner lives.
    template <class Owner, class AddLocked>
    Status observe(std::weak_ptr<Owner> owner, const std::string& name, const std::string& brokerName,
                   AddLocked addLocked) {
        {
            std::lock_guard l(mutex);
            auto it = names.find(name);
            if (it != names.end()) {
                addLocked(it->second);
                return {};
            }
        }
        // Registered outside the lock: a broker may call back on another thread meanwhile.
        auto b = broker();
        auto id = b->registerName(brokerName, [owner = std::move(owner), name](Broker::RegistrationId) {
            if (auto o = owner.lock()) o->deliver(name);
        });
        if (!id) return id.error();
        bool raced = false;
        {
            std::lock_guard l(mutex);
            auto [it, inserted] = names.try_emplace(name);
            if (inserted) {
                it->second.broker = b;
                it->second.registration = *id;
            } else {
                raced = true;
            }
            addLocked(it->second);
        }
        if (raced) b->cancel(*id);
        return {};
    }

    size_t observationCount() const {
        std::lock_guard l(mutex);
        size_t count = 0;
        for (const auto& [name, n] : names) count += n.observations.size();
        return count;
    }

    void removeAll() {
        std::map<std::string, Name> old;
        {
            std::lock_guard l(mutex);
            old.swap(names);
        }
        for (auto& [name, n] : old) {
            for (auto& o : n.observations) o->removed = true;
            n.broker->cancel(n.registration);
        }
    }
};

}  // namespace kestros::notify::detail
