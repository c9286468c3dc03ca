#pragma once

// Where requests come from, for the server: the location manager works on the serial queue it is
// given (the command centre's), where its delegate hears of the request-origin commands it wants
// sent.
//
// What is here so far: the needs-to-send flag and the start and stop of location monitoring.

#include <memory>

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

private:
    kestros::dispatch::QueuePtr queue_;
    std::weak_ptr<VLDLocationManagerDelegate> delegate_;
    // A new manager has sent nothing yet.
    bool needsToSendLocation_ = true;
    bool updating_ = false;
};
