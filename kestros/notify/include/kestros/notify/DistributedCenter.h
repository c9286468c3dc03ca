#pragma once

// Distributed notifications: a name, an optional object string and user information, posted to
// every observer that matches, in this process and in every other process the broker serves.
//
// Names travel through the named-notification broker (under the prefix kDistributedNamePrefix, so
// that they cannot collide with notify_* names), the object and user information as the post's
// payload (a binary property list across processes, so the user information must fit in one
// broker datagram). A post that arrives without a payload of this form is delivered with the name
// alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/UserInfo.h"

namespace kestros::notify {

inline constexpr const char* kDistributedNamePrefix = "kestros.distributed.";
// The most deliveries a suspended centre holds; past it the oldest is dropped.
inline constexpr size_t kDistributedHeldLimit = 1024;

struct DistributedNotification {
    std::string name;
    std::optional<std::string> object;
    UserInfo userInfo;
    // The process that posted it, as the broker knows it (see currentPostPoster): the kernel's
    // credentials of the poster's datagram or connection, this process for an in-process post; 0
    // when the broker cannot tell. Never taken from the payload.
    int32_t poster = 0;
};

class DistributedCenter {
public:
    using Callback = std::function<void(const DistributedNotification&)>;

    DistributedCenter();
    ~DistributedCenter();
    DistributedCenter(const DistributedCenter&) = delete;
    DistributedCenter& operator=(const DistributedCenter&) = delete;

    static DistributedCenter& defaultCenter();

    // A name is required; no object matches every object. Delivered with queue->async; a null
    // queue means the main queue.
    Result<ObserverToken> addObserver(const std::string& name, std::optional<std::string> object,
                                      dispatch::QueuePtr queue, Callback callback);
    // Delivered immediately, on the thread that learns of the post (the posting thread in process).
    Result<ObserverToken> addImmediateObserver(const std::string& name, std::optional<std::string> object,
                                               Callback callback);
    void removeObserver(ObserverToken token);

    Status post(const std::string& name, std::optional<std::string> object = std::nullopt,
                UserInfo userInfo = {});

    // A suspended centre holds the deliveries of queued observers (up to kDistributedHeldLimit, in
    // the order posted) until it is un-suspended; immediate observers are told at once regardless.
    // A centre starts un-suspended.
    void setSuspended(bool suspended);
    bool isSuspended() const;
    size_t heldCount() const;

    size_t observerCount() const;
    // Drops every observation and its broker registrations; the test reset calls it.
    void removeAllObservers();

private:
    Result<ObserverToken> add(const std::string& name, std::optional<std::string> object,
                              dispatch::QueuePtr queue, Callback callback);

    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::notify
