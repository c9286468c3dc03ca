#pragma once

// A reader in the field that the host answers (card emulation): the driver wrapper that talks
// to it and the driver's own handle of the remote device. Lives as long as whoever received it
// keeps it; the reads and sends go through the wrapper.

#include <memory>
#include <string>

#include "kestros/base/Object.h"

namespace tapnard {

class NFDriverWrapper;

class NFHostCardEmulationDeviceHandle : public kestros::Object {
public:
    NFHostCardEmulationDeviceHandle(std::shared_ptr<NFDriverWrapper> driver, void* devHandle)
        : driver_(std::move(driver)), devHandle_(devHandle) {}

    const std::shared_ptr<NFDriverWrapper>& driver() const { return driver_; }
    void* devHandle() const { return devHandle_; }

    std::string className() const override { return "NFHostCardEmulationDeviceHandle"; }

private:
    std::shared_ptr<NFDriverWrapper> driver_;
    void* devHandle_ = nullptr;
};

}  // namespace tapnard
