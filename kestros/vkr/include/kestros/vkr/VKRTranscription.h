#pragma once

// Transcription objects of the task library: what structured dictation hands its client instead
// of text, a person with the ways to reach them or a location.

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Object.h"

namespace kestros::vkr {

enum VKRPersonContactHandleType : int64_t {
    VKRPersonContactHandleTypeEmailAddress = 0,
    VKRPersonContactHandleTypePhoneNumber = 1,
};

struct VKRPersonContactHandle {
    int64_t type = VKRPersonContactHandleTypeEmailAddress;
    std::optional<std::string> label;
    std::string handle;

    auto operator<=>(const VKRPersonContactHandle&) const = default;
};

class VKRPerson : public Object {
public:
    std::optional<std::string> fullName;
    std::set<VKRPersonContactHandle> contactHandles;

    std::string className() const override { return "VKRPerson"; }
    // Counts only: names and handles are the user's contacts.
    std::string description() const override {
        return "<VKRPerson handles=" + std::to_string(contactHandles.size()) + ">";
    }
};

enum VKRVeloraLocationResultType : int64_t {
    VKRVeloraLocationResultTypeUnknown = 0,
    VKRVeloraLocationResultTypeForwardGeocode = 1,
    VKRVeloraLocationResultTypePlaceSearch = 2,
    VKRVeloraLocationResultTypeAddressBook = 3,
};

class VKRVeloraLocation : public Object {
public:
    // Opaque to everyone but the maps service.
    std::optional<std::vector<uint8_t>> geoResult;
    int64_t resultType = VKRVeloraLocationResultTypeUnknown;
    std::optional<std::string> addressBookID;
    std::optional<std::string> addressLabel;
    std::optional<std::string> contactName;

    std::string className() const override { return "VKRVeloraLocation"; }
    std::string description() const override {
        return "<VKRVeloraLocation resultType=" + std::to_string(resultType) + ">";
    }
};

}  // namespace kestros::vkr
