#pragma once

// The platform services the context manager reaches beyond the messages service.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

// The default answers from the platform layer where it has the service; tests put scripted ones
// in place. Each operation may be called on any queue.
class VLDContextPlatform {
public:
    virtual ~VLDContextPlatform() = default;
    static std::shared_ptr<VLDContextPlatform> defaultPlatform();

    // The reply of an application's context server to the collate message, waiting at most the
    // given seconds; none when no server of that name runs in that process or it did not answer.
    virtual std::optional<kestros::plist::Value> collateContexts(const std::string& serverName, int64_t pid,
                                                                 double timeoutSeconds);
    // The device-class query that rules user activities out (a device without applications).
    virtual bool deviceHasNoUserActivities();
    // The user-activity service: the current activity's identifier and owning application, then
    // the activity for an identifier. The first answers NO when the request cannot be started.
    using ActivityUUIDReply = std::function<void(std::optional<std::string> uuid, std::optional<std::string> bundleIdentifier,
                                                 std::optional<kestros::Error> error)>;
    virtual bool fetchCurrentUserActivityUUID(ActivityUUIDReply reply);
    struct UserActivity {
        bool eligibleForReminders = false;
    };
    using ActivityReply = std::function<void(std::optional<UserActivity> activity, std::optional<kestros::Error> error)>;
    virtual void fetchUserActivityWithUUID(const std::string& uuid, ActivityReply reply);
    virtual bool mapsNavigationStatusIsActive();
    // The media-remote service; each answers on the given queue.
    virtual void getNowPlayingInfo(const kestros::dispatch::QueuePtr& queue, std::function<void(kestros::plist::Value)> reply);
    virtual void getNowPlayingApplicationPlaybackState(const kestros::dispatch::QueuePtr& queue,
                                                       std::function<void(int64_t)> reply);
    virtual void getNowPlayingApplicationDisplayID(const kestros::dispatch::QueuePtr& queue,
                                                   std::function<void(std::optional<std::string>)> reply);
    // While registered, a change of the now-playing application is posted in process as the
    // media-remote's now-playing information change. Registrations are counted: the last
    // unregistration stops it.
    virtual void registerForNowPlayingNotifications(const kestros::dispatch::QueuePtr& queue);
    virtual void unregisterForNowPlayingNotifications();
    // The audio system: whether the now-playing application was interrupted (rather than paused).
    virtual bool nowPlayingAppIsInterrupted();

private:
    std::mutex nowPlayingMutex_;
    int nowPlayingRegistrations_ = 0;
    int nowPlayingToken_ = -1;
};
