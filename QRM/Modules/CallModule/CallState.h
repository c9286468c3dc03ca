#pragma once
// The process-wide answer to "is a call active" and "is the current call over IMS". The call
// controller writes it; data, IMS and Wi-Fi calling read it. Every set of the state announces
// "active" or "inactive" on the event bus, also when the state did not change.
#include <cstdint>

#include "kestros/fku/Monitor.h"

namespace callList::model {

class CallState : public fku::concurrency::Monitor {
public:
    enum State : int32_t { kStateInactive = 0, kStateActive = 1 };
    // "kStateInactive"/"kStateActive"; a programming error for anything else.
    static const char* stateName(int32_t state);

    static CallState& instance();
    CallState();

    // Queued; return at once.
    void setState(int32_t state);
    void setVoipCall(bool voip);
    // Wait for the monitor: never call them from its own queue.
    bool isCallActive() const;
    bool isVoipCall() const;

private:
    void setState_sync(int32_t state);
    int32_t state_ = kStateInactive;
    bool voipCall_ = false;
};

}  // namespace callList::model
