#pragma once

// Where requests come from, for the server: the location manager works on the serial queue it is
// given (the command centre's), where its delegate hears of the request-origin commands it wants
// sent.
//
// What is here so far: the needs-to-send flag, the start and stop of location monitoring and the
// counted location-in-use assertion.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/vco/VCOClasses.h"

class VLDLocationManager;

class VLDLocationManagerDelegate {
public:
    virtual ~VLDLocationManagerDelegate() = default;
    virtual void locationManagerWantsToSetRequestOrigin(VLDLocationManager&,
                                                        const std::shared_ptr<kestros::vco::VCOSetRequestOrigin>&) {}
};

class VLDLocationManager {
public:
    static std::shared_ptr<VLDLocationManager> initWithSerialQueue(kestros::dispatch::QueuePtr queue);
    explicit VLDLocationManager(kestros::dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

    void setDelegate(std::weak_ptr<VLDLocationManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VLDLocationManagerDelegate> delegate() const { return delegate_.lock(); }

    bool needsToSendLocation() const { return needsToSendLocation_; }
    void setNeedsToSendLocation(bool needs) { needsToSendLocation_ = needs; }
    void startLocationUpdates();
    void stopLocationUpdates();
    bool isUpdatingLocation() const { return updating_; }
    // The request origin for a command (none: the next request), on the queue. Without a location
    // service the origin says so.
    void updateLocationForCommand(const kestros::vco::AceObjectPtr& command,
                                  std::function<void(std::shared_ptr<kestros::vco::VCOSetRequestOrigin>)> completion);

    // Keeps the device's location service in use while any holder needs positions; holders pair
    // their calls, each with its own reason.
    void acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion);
    void releaseLocationInUseAssertionForReason(const std::string& reason);
    uint32_t locationInUseAssertionCount() const;
    bool holdsLocationInUseAssertion() const;

private:
    kestros::dispatch::QueuePtr queue_;
    std::weak_ptr<VLDLocationManagerDelegate> delegate_;
    // A new manager has sent nothing yet.
    bool needsToSendLocation_ = true;
    bool updating_ = false;
    mutable std::mutex assertionLock_;
    bool locationInUseAssertion_ = false;
    uint32_t locationInUseAssertionRefCount_ = 0;
};
