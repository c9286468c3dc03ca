#pragma once
// The radio module's SIM toolkit model, as far as outgoing calls use it: the card's call control
// may allow a dialled number, reject it, or replace it. A device without a baseband has none.
#include <cstdint>
#include <functional>

#include "QRM/Source/Common/QRMPhoneNumber.h"

class SimToolkitModel {
public:
    // The card's answer: 0 allowed, 1 rejected, 2 modified (the number then is the new one).
    enum CallControlResult : int32_t { kCallControlAllowed = 0, kCallControlRejected = 1, kCallControlModified = 2 };
    using CallControlCompletion = std::function<void(int32_t result, const QRMPhoneNumber& number)>;

    virtual ~SimToolkitModel() = default;
    // The completion runs once, on any thread.
    virtual void performCallControl(const QRMPhoneNumber& number, CallControlCompletion completion) = 0;
};
