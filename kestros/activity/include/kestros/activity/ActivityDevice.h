#pragma once

// A device of the wearer as the activity advertiser and scanner report it.

#include <string>

#include "kestros/bt/Medium.h"

namespace kestros::activity {

using Bytes = bt::Bytes;

struct KRDevice {
    std::string uniqueID{};
    std::string name{};
    std::string modelIdentifier{};
    std::string productName{};
    std::string buildVersion{};

    static KRDevice fromRecord(const bt::DeviceRecord& record);
    bt::DeviceRecord record() const;
    bool operator==(const KRDevice&) const = default;
    // Devices are told apart by their unique id.
    bool operator<(const KRDevice& other) const { return uniqueID < other.uniqueID; }
};

// The medium service the activity advertiser and scanner use for advertisements and payloads.
inline constexpr const char* kActivityMediumService = "activity";

}  // namespace kestros::activity
