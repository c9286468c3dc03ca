#pragma once
// The two IMS registration values the system determination publishes on the property bus and
// the call controller reads: each a QPC dictionary, read here once into a typed value.
#include <cstdint>

#include "kestros/qpc/Api.h"

inline constexpr const char* kIMSRegistrationStatePath = "/tvn/props/ims_registration_state";
inline constexpr const char* kIMSRegistrationModePath = "/tvn/props/ims_registration_mode";

struct IMSRegistrationRestState {
    bool registered = false;
    uint64_t serviceMask = 0;
    bool isOnWifi = false;
    // Not a dictionary: false, 0, false; a missing key: its default. The mask is sent unsigned;
    // a signed number (as a bridge may turn it) counts the same.
    static IMSRegistrationRestState from(const kestros::qpc::qpc_object_t& value);
    kestros::qpc::qpc_object_t toQpc() const;
};

struct IMSRegistrationMode {
    bool iwlan = false;
    int64_t transport = 0;
    static IMSRegistrationMode from(const kestros::qpc::qpc_object_t& value);
    kestros::qpc::qpc_object_t toQpc() const;
};
