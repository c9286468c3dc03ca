// A placeholder's entitlements file: any bytes give a dictionary or none, and every reader of an
// entitlement answers with its own type (group lists: strings, each once).
#include <filesystem>
#include <fstream>
#include <set>

#include "FuzzSupport.h"
#include "placerd/daemon/PLNEntitlements.h"

using namespace kestros;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fs::create_directories(fuzz::temporaryRoot() / "Fuzz.app");
    return 0;
}

static void checkGroups(const std::optional<std::vector<std::string>>& groups) {
    if (!groups) return;
    std::set<std::string> seen(groups->begin(), groups->end());
    if (seen.size() != groups->size()) fuzz::fail("a group list with a repeated member");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const fs::path app = fuzz::temporaryRoot() / "Fuzz.app";
    std::ofstream(app / "PlaceholderEntitlements.plist", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    auto e = PLNCopyPlaceholderEntitlements(app);
    if (e && !e->isDictionary()) fuzz::fail("placeholder entitlements that are not a dictionary");
    (void)PLNHasUpgradeEnabledEntitlement(e);
    (void)PLNHasContainerRequiredEntitlement(e);
    (void)PLNHasNoContainerEntitlement(e);
    (void)PLNHasPlatformApplicationEntitlement(e);
    (void)PLNHasSystemContainerEntitlement(e);
    (void)PLNHasQPCServicesEnabledEntitlement(e);
    (void)PLNHasBetaReportsActiveEntitlement(e);
    (void)PLNHasVPNEntitlement(e);
    checkGroups(PLNCopyApplicationGroupsEntitlement(e));
    checkGroups(PLNCopySystemGroupContainersEntitlement(e));
    (void)PLNCopyApplicationIdentifierEntitlement(e);
    if (auto prev = PLNCopyPreviousApplicationIdentifiersEntitlement(e)) {
        if (!prev->isArray()) fuzz::fail("previous identifiers that are not an array");
        for (const auto& p : prev->elements())
            if (!p.isString()) fuzz::fail("a previous identifier that is not a string");
    }
    return 0;
}
