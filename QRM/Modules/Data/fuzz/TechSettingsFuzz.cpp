// A carrier's "TechSettings" (any plist form): laid over the shipped default and turned into a
// session configuration, as the Wi-Fi data context does before each session (a hand-over that
// keeps the cellular addresses too); the same input read as a test configuration.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    auto overlay = kestros::plist::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!overlay) return 0;
    (void)TechTestConfig::fromConfig(*overlay)->findTestApn(~0u);
    static const auto base = loadDefaultTechPlist("default_tech");
    if (!base) return 0;
    auto merged = deepMerge(*base, *overlay);
    if (!merged) return 0;
    TechSessionInputs in;
    in.imsi = "001010000000001";
    in.mcc = "001";
    in.mnc = "01";
    in.outgoingInterface = "en0";
    in.families = 3;
    (void)buildTechSessionConfig(*merged, in, makeStaticLogger("DATA:fuzz"));
    in.handover = true;
    in.dataMode = 14;
    in.ipv4Address = "10.0.0.1";
    in.ipv6Address = "2001:db8::1";
    (void)buildTechSessionConfig(*merged, in, makeStaticLogger("DATA:fuzz"));
    return 0;
}
