#pragma once
// The secure element wrapper's way to one secure element: exchanges and power mode go to the
// driver wrapper, the state queries read its flags. Made by the hardware manager when it loads
// the secure elements.
#include <memory>
#include <mutex>

#include "kestros/base/Object.h"
#include "tapnard/HardwareManager/NFSecureElementHandleInterface.h"

namespace tapnard {

class NFDriverWrapper;

class NFSecureElementHandle : public kestros::Object, public NFSecureElementHandleInterface {
public:
    NFSecureElementHandle() = default;
    NFSecureElementHandle(std::shared_ptr<NFDriverWrapper> driver, std::shared_ptr<NFHardwareSecureElementInfo> info);

    // Without a driver these report "Invalid parameter not satisfying: _driver != nil" and fail.
    std::optional<kestros::plist::Bytes> transceive(std::span<const uint8_t> command) override;
    bool setAlwaysOn(bool on) override;

    // False without a driver.
    bool isFieldPresent() const override;
    bool hasTransactionEnded() const override;
    bool hasSentRAPDU() const override;

    std::shared_ptr<NFHardwareSecureElementInfo> info() const override;
    void setInfo(std::shared_ptr<NFHardwareSecureElementInfo> info) override;
    std::shared_ptr<NFDriverWrapper> driver() const;
    void setDriver(std::shared_ptr<NFDriverWrapper> driver);

private:
    mutable std::mutex lock_;  // the two properties are atomic
    std::shared_ptr<NFDriverWrapper> driver_;
    std::shared_ptr<NFHardwareSecureElementInfo> info_;
};

}  // namespace tapnard
