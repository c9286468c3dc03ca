// The controller's own records reach the daemon as they are: the RF settings buffer and the
// embedded secure element's information record (certificate lengths included) come from the
// controller's firmware. Whatever their bytes, the walk must stay inside the buffer and keep only
// records that fit, and the information record must give a description without reading past a
// field. The first byte picks the record (even: RF settings, odd: secure element information).
#include <cstring>

#include "FuzzSupport.h"
#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"

using namespace kestros;
using namespace tapnard;

namespace {

void rfSettings(std::span<const uint8_t> in) {
    // The driver reports the length in 16 bits.
    if (in.size() > 0xFFFF) in = in.first(0xFFFF);
    NFRFSettings settings;
    NFParseRFSettings(in, settings);
    size_t used = 0;
    for (const auto& [key, value] : settings) {
        if (key.size() != 6 || key.compare(0, 2, "0x") != 0) fuzz::fail("key not in 0x%04X form");
        if (value.size() > 255) fuzz::fail("value longer than a one-byte length");
        used += 3 + value.size();
    }
    if (used > in.size()) fuzz::fail("records take more bytes than the buffer has");
}

void secureElementInfo(std::span<const uint8_t> in) {
    nfc::NFDriverSecureElementInfo record{};
    std::memcpy(&record, in.data(), std::min(in.size(), sizeof record));
    auto info = NFHardwareSecureElementInfo::initWithDictionary(NFSecureElementInfoDictionary(record));
    if (!info) fuzz::fail("no information made from a record");
    if (info->rsaCertificate().value_or("").size() > 2 * sizeof record.rsaCertificate)
        fuzz::fail("certificate read past its field");
    if (info->serialNumber().value_or("").size() != 2 * sizeof record.serialNumber) fuzz::fail("serial number cut");
    if (info->platformIdentifier().value_or("").size() >= sizeof record.platformIdentifier + 1)
        fuzz::fail("platform identifier read past its field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    std::span<const uint8_t> in(data + 1, size - 1);
    if (data[0] & 1) secureElementInfo(in);
    else rfSettings(in);
    return 0;
}
