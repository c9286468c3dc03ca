#pragma once
// Whether the paired phone is close by: the number of nearby devices of the relay-calling
// settings service "com.quillon.private.alvorn.drumvel.settings". The count starts at 0, is taken
// once from the service's devices (default paired and nearby) and then follows the service's
// changes, counted the same way; each new count goes to the callback on the given queue. On this platform's
// identity-services layer a device the service lists is one it can reach now, so the listed
// devices are the nearby ones.
#include <cstdint>
#include <functional>
#include <memory>

#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Service.h"

inline constexpr const char* kDrumvelSettingsService = "com.quillon.private.alvorn.drumvel.settings";

class LKSProximityMonitor {
public:
    using Callback = std::function<void(uint32_t count)>;
    // endpoint: the device to watch from (this process's when null).
    static std::shared_ptr<LKSProximityMonitor> create(kestros::dispatch::QueuePtr queue, Callback callback,
                                                       kestros::lks::EndpointPtr endpoint = nullptr);
    virtual bool isNearby() = 0;
    virtual uint32_t devicesCount() = 0;
    virtual ~LKSProximityMonitor() = default;
};

// Receives the service's callbacks on the monitor's queue.
class LKSNearbyDelegate final : public kestros::lks::ServiceDelegate,
                                public std::enable_shared_from_this<LKSNearbyDelegate> {
public:
    static std::shared_ptr<LKSNearbyDelegate> initWithCallback(LKSProximityMonitor::Callback callback,
                                                               kestros::dispatch::QueuePtr queue,
                                                               kestros::lks::EndpointPtr endpoint);
    ~LKSNearbyDelegate() override;

    // The nearby devices now; on the queue.
    void serviceNearbyDevicesChanged(const std::vector<kestros::lks::Device>& nearby);
    bool isNearby() const { return fDeviceCnt != 0; }
    uint32_t devicesCount() const { return fDeviceCnt; }

    void serviceDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>& devices) override;

private:
    LKSNearbyDelegate() = default;
    void initialDevices(const std::vector<kestros::lks::Device>& devices);

    kestros::dispatch::QueuePtr fQueue;
    LKSProximityMonitor::Callback fCallback;
    kestros::lks::ServicePtr fService;
    uint32_t fDeviceCnt = 0;
    // The initial set is read on another queue: a change heard before it lands is newer.
    bool fHeardDeviceChange = false;
};
