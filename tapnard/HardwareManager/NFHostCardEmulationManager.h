#pragma once
// The daemon playing the card for a reader the controller routes to the host: the host applets
// (value-added service sessions), the count of clients that want host emulation on, and the
// exchange with each detected reader.
//
// Locks: the manager's lock guards the applet list and the count, and is never held across a
// read from the reader: the exchange works on a copy of the list taken at each SELECT, so that
// clients register, leave and switch emulation while a reader stays in the field. Exchanges
// run one at a time on the global user-interactive queue, under a lock of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/base/Object.h"
#include "tapnard/HardwareManager/NFHostCardAppletInterface.h"
#include "tapnard/HardwareManager/NFHostCardEmulationDeviceHandle.h"

namespace tapnard {

class NFHostCardEmulationManager : public kestros::Object {
public:
    static constexpr const char* kClassName = "NFHostCardEmulationManager";
    // Switches the controller's host route; false when refused.
    using HostEmulationSwitch = std::function<bool(bool enabled)>;

    static std::shared_ptr<NFHostCardEmulationManager> init(HostEmulationSwitch setHostEmulationEnabled);
    explicit NFHostCardEmulationManager(HostEmulationSwitch setHostEmulationEnabled);  // use init()

    void addApplet(const std::shared_ptr<NFHostCardAppletInterface>& applet);
    // The last applet's removal switches host emulation off and resets the count.
    void removeApplet(const std::shared_ptr<NFHostCardAppletInterface>& applet);
    bool containsApplet(const std::shared_ptr<NFHostCardAppletInterface>& applet) const;
    uint32_t count() const;
    uint32_t emulationCount() const;

    // The first start switches host emulation on, the last stop off; false (count as it was)
    // when the switch was refused. A stop with nothing started is true and does nothing.
    bool startEmulation();
    bool stopEmulation();

    // Starts the exchange with the reader on the global user-interactive queue and returns.
    void handleHostCardReaderDetected(std::shared_ptr<NFHostCardEmulationDeviceHandleInteface> device,
                                      bool paymentEnabled);
    // The exchange itself; returns when the reader left or nothing took its command.
    void runHostCardEmulation(const std::shared_ptr<NFHostCardEmulationDeviceHandleInteface>& device,
                              bool paymentEnabled);

    std::string className() const override { return kClassName; }

private:
    std::vector<std::shared_ptr<NFHostCardAppletInterface>> _appletsSnapshot() const;

    mutable std::recursive_mutex lock_;
    std::vector<std::shared_ptr<NFHostCardAppletInterface>> sessions_;
    uint32_t emulationCount_ = 0;
    HostEmulationSwitch setHostEmulationEnabled_;

    // One reader at a time.
    std::mutex exchangeLock_;
};

}  // namespace tapnard
