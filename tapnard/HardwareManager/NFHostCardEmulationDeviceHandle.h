#pragma once

// A reader in the field that the host answers (card emulation): the driver wrapper that talks
// to it and the driver's own handle of the remote device. Lives as long as whoever received it
// keeps it; the reads and sends go through the wrapper.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Object.h"

namespace tapnard {

class NFDriverWrapper;

// The channel to one reader: one command at a time in, one response at a time out.
class NFHostCardEmulationDeviceHandleInteface {
public:
    virtual ~NFHostCardEmulationDeviceHandleInteface() = default;
    // Blocks until the reader's next command; none once it has left.
    virtual std::optional<std::vector<uint8_t>> readAPDU() = 0;
    // True when the driver took the bytes for sending.
    virtual bool sendAPDU(const std::vector<uint8_t>& data) = 0;
};

class NFHostCardEmulationDeviceHandle : public kestros::Object, public NFHostCardEmulationDeviceHandleInteface {
public:
    static constexpr const char* kClassName = "NFHostCardEmulationDeviceHandle";

    NFHostCardEmulationDeviceHandle(std::shared_ptr<NFDriverWrapper> driver, void* devHandle)
        : driver_(std::move(driver)), devHandle_(devHandle) {}

    std::shared_ptr<NFDriverWrapper> driver() const {
        std::lock_guard l(lock_);
        return driver_;
    }
    void setDriver(std::shared_ptr<NFDriverWrapper> driver) {
        std::lock_guard l(lock_);
        driver_ = std::move(driver);
    }
    void* devHandle() const {
        std::lock_guard l(lock_);
        return devHandle_;
    }
    void setDevHandle(void* devHandle) {
        std::lock_guard l(lock_);
        devHandle_ = devHandle;
    }

    std::optional<std::vector<uint8_t>> readAPDU() override;
    bool sendAPDU(const std::vector<uint8_t>& data) override;

    std::string className() const override { return kClassName; }

private:
    // The driver reference and the handle are read and written whole, from any thread.
    mutable std::mutex lock_;
    std::shared_ptr<NFDriverWrapper> driver_;
    void* devHandle_ = nullptr;
};

}  // namespace tapnard
