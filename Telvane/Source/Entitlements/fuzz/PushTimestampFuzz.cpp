// Timestamps of carrier push messages: any text either parses or gives none.
#include <cstdint>
#include <string>

#include "Telvane/Source/Entitlements/CarrierEntitlementsPushListener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)entitlements::parsePushTimestamp(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
