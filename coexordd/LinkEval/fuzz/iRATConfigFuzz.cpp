// The link-evaluation property list as it could lie on a device: any bytes at the fixed path.
// Whatever the file holds, the configuration loads complete, the dump prints one line per
// property, and the switches a present "ActivePolicies" turns off are off.
#include <fstream>

#include "FuzzSupport.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    const auto file = root::path(kCXOiRATConfigPath);
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    CXO_iRATConfig config;
    if (config.dumpLines().size() != 79) fuzz::fail("dump lost a property");
    auto decoded = plist::decode(std::span<const uint8_t>(data, size));
    const plist::Value* policy = decoded ? decoded->get("iRATPolicy") : nullptr;
    const plist::Value* active = policy ? policy->get("ActivePolicies") : nullptr;
    if (active && active->isDictionary() && (config.symtompsMetricsEnabled() || config.mobilityStateAwarenessEnabled()))
        fuzz::fail("a present active section left a switch on");
    if (!active && (!config.symtompsMetricsEnabled() || !config.mobilityStateAwarenessEnabled()))
        fuzz::fail("defaults lost without an active section");
    return 0;
}
