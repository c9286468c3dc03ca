#include "velorad/Speech/VLDAddressBookRecord.h"

namespace vkr = kestros::vkr;

std::set<vkr::VKRPersonContactHandle> VLDAddressBookRecord::personContactHandlesOfType(
    int64_t type, const std::set<std::string>& labels) const {
    std::set<vkr::VKRPersonContactHandle> handles;
    const auto* entries = type == vkr::VKRPersonContactHandleTypeEmailAddress ? &contact_.emailAddresses
                          : type == vkr::VKRPersonContactHandleTypePhoneNumber ? &contact_.phoneNumbers
                                                                               : nullptr;
    if (!entries) return handles;
    for (const auto& entry : *entries)
        if (entry.label && labels.count(*entry.label)) handles.insert({type, entry.label, entry.value});
    return handles;
}
