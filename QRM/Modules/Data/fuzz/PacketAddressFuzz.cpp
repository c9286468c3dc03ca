// An address text as the network or a carrier setting hands it over. Parsing, printing and the
// prefix operations must never crash, and a printed address must parse back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "QRM/Modules/Data/QRMPacketAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput || size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    QRMPacketAddress a(text);
    std::string printed = a.ipAddressToString();
    if (!a.isIPAddressEmpty() && !(QRMPacketAddress(printed) == a)) kestros::fuzz::fail("a printed address does not parse back");
    QRMPacketAddress masked = a;
    masked.applyPrefixLength(data[0]);
    if (masked.getPrefixLength() > 128) kestros::fuzz::fail("prefix not clamped");
    (void)a.prefixLengthFromMask();
    (void)a.isSameSubnet(masked);
    return 0;
}
