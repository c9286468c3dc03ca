// A requesting peer reports its own product name and build version. The first byte picks the
// product name (phone, desktop, or the rest of the input up to a NUL); the remaining bytes are the
// build version. A newer encoding is granted only to the two known systems and a build that reads
// as number, character, number.
#include <cctype>
#include <string>

#include "FuzzSupport.h"
#include "trailmand/Server/TRKAdvertisingPass.h"

using namespace kestros;
using namespace trailmand;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    activity::KRDevice device;
    device.uniqueID = "0B6F1E2D-33A4-4C85-9D76-E1F20A3B4C5D";
    switch (data[0] % 3) {
        case 0: device.productName = kTRKPhoneOSProductName; break;
        case 1: device.productName = kTRKDesktopOSProductName; break;
        default: {
            auto nul = rest.find('\0');
            device.productName = rest.substr(0, nul);
            rest = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
        }
    }
    device.buildVersion = rest;
    const bool newer = TRKPeerDeviceCanAcceptNewerPayload(device);
    const bool known = device.productName == kTRKPhoneOSProductName || device.productName == kTRKDesktopOSProductName;
    if (newer && !known) fuzz::fail("a newer encoding for an unknown system");
    if (newer && rest.empty()) fuzz::fail("a newer encoding without a build");
    if (newer != TRKPeerDeviceCanAcceptNewerPayload(device)) fuzz::fail("not deterministic");
    return 0;
}
