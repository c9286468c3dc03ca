#pragma once
// What the secure element wrapper needs from the controller: APDU exchange with one secure
// element, its power mode, its description and the field/transaction state the exchange depends
// on. The hardware manager hands one object per secure element to the wrapper.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kestros/plist/Value.h"

namespace tapnard {

class NFHardwareSecureElementInfo;

class NFSecureElementHandleInterface {
public:
    virtual ~NFSecureElementHandleInterface() = default;

    // The response APDU, or none when the command is empty or the exchange failed (logged).
    virtual std::optional<kestros::plist::Bytes> transceive(std::span<const uint8_t> command) = 0;
    // Keeps the secure element powered outside the field; false when the controller refused.
    virtual bool setAlwaysOn(bool on) = 0;

    virtual bool isFieldPresent() const = 0;
    virtual bool hasTransactionEnded() const = 0;
    virtual bool hasSentRAPDU() const = 0;

    virtual std::shared_ptr<NFHardwareSecureElementInfo> info() const = 0;
    virtual void setInfo(std::shared_ptr<NFHardwareSecureElementInfo> info) = 0;
};

}  // namespace tapnard
