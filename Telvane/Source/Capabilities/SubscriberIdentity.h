#pragma once
// The subscriber identity that the data service follows through the property
// "/tvn/props/subscriber_data_id_state": the effective one and the real one.
#include <cstdint>
#include <string>

#include "kestros/plist/Value.h"

struct SubscriberIdentity {
    std::string subscriberId;
    bool fetchedFromGroovalSim = false;  // read from a remote-provisioning SIM profile
    int32_t slotId = 0;

    bool operator==(const SubscriberIdentity&) const = default;
};

struct SubscriberIdentityPair {
    SubscriberIdentity effective;
    SubscriberIdentity real;

    bool operator==(const SubscriberIdentityPair&) const = default;
};

// Missing keys, values of another type and a value that is not a dictionary give the empty
// field (empty text, false, 0); a slot that does not fit 32 bits counts as missing.
SubscriberIdentity readSubscriberIdentity(const kestros::plist::Value& value);
SubscriberIdentityPair readSubscriberIdentityPair(const kestros::plist::Value& value);
