#pragma once
// What the subscriber utility announces after each refresh of its records.
#include <cstdint>
#include <string>

#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/plist/Value.h"

namespace event::subscriber {
// Home record: subscriber MCC and MNC.
inline EventLogger<std::string, std::string> subscriberMccMncComputed{"subscriber_mcc_mnc_computed"};
// Roaming record: subscriber MCC and MNC, then MCC, extracted MNC and the set-up information.
inline EventLogger<std::string, std::string> secSubscriberMccMncComputed{"sec_subscriber_mcc_mnc_computed"};
inline EventLogger<std::string, std::string, kestros::plist::Value> secSubscriberMccMncComputedInfo{
    "sec_subscriber_mcc_mnc_computed_info"};
// The SIM's identity records were read (or read again).
inline EventLogger<> info_available{"info_available"};
// The card refreshed its files (the card, a subscriber::SimCard).
inline EventLogger<int32_t> sim_refresh{"sim_refresh"};
// The ISIM files were read (or read again).
inline EventLogger<> xsim_info_ready{"xsim_info_ready"};
}  // namespace event::subscriber
