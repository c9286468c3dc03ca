#pragma once

// The system-wide notification centre: names only, no payload, delivered immediately. It rides on
// the named-notification broker, so an observer hears posts from any process the broker serves
// (in this process today) and its own posts too. Callbacks run on the thread the broker reports a
// post on: for the in-process broker, synchronously on the posting thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "kestros/base/Error.h"

namespace kestros::notify {

class SystemCenter {
public:
    using Callback = std::function<void(const std::string& name)>;

    SystemCenter();
    ~SystemCenter();
    SystemCenter(const SystemCenter&) = delete;
    SystemCenter& operator=(const SystemCenter&) = delete;

    static SystemCenter& shared();

    // One observation per (observer, name): adding again replaces the callback. The observer is
    // an identity only. Fails for a name the broker refuses.
    Status addObserver(const void* observer, const std::string& name, Callback callback);
    void removeObserver(const void* observer, const std::string& name);
    void removeEveryObserver(const void* observer);

    Status post(const std::string& name);

    size_t observerCount() const;
    // Drops every observation and its broker registrations; the test reset calls it.
    void removeAllObservers();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::notify
