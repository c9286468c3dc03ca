// The "power_policy" setting as a settings file may carry it: any property list converts to a
// table or to nothing, never a crash, and a table it gives is one the lookups can walk.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "meshold/Power/NETPowerManager.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto decoded = plist::decode(std::span<const uint8_t>(data, size));
    if (!decoded) return 0;
    auto table = NETPowerManager::powerPolicyTableFromQPC(qpc::fromPlist(*decoded));
    if (!table) return 0;
    if (table->empty() || table->size() > kNETPowerPolicyMaxTimeslots) fuzz::fail("a table of a size it may not have");
    for (const auto& slot : *table)
        for (const auto& policy : slot) {
            if (!policy || policy->powerWorkloadPolicies().empty()) fuzz::fail("a policy without alternatives");
            (void)policy->description();
        }
    return 0;
}
