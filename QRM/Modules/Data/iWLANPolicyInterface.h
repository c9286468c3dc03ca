#pragma once
// The Wi-Fi-over-cellular policy the data service hands its connections and drivers: one object
// per process, made on first request. This device has no carrier policy engine, so every query
// allows the Wi-Fi transport and starting it only records that it was started.
#include <atomic>
#include <cstdint>
#include <memory>

#include "QRM/Modules/Data/DataTypes.h"

class iWLANPolicyInterface {
public:
    virtual ~iWLANPolicyInterface() = default;
    // The process-wide policy; created on the first call.
    static std::shared_ptr<iWLANPolicyInterface> instance();

    virtual bool isPolicyEnabled() const { return true; }
    virtual bool isPolicyReady() const { return true; }
    // Whether Wi-Fi data may carry the connection type.
    virtual bool getiWLanPolicy(DataConnectionType type) const {
        (void)type;
        return true;
    }
    // Run at the data service's activation and after each APN settings change.
    virtual bool start();
    uint32_t getStartCount() const { return starts_.load(); }

private:
    std::atomic<uint32_t> starts_{0};
};
