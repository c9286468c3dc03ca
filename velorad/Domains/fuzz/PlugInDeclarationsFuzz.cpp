// What plug-in services read from disk: a plug-in bundle's "Info.plist" (its declarations) and
// the bundle-service cache. Any bytes give a service or none, never a crash; the service's
// commands, restrictions and keys come only from well-formed values, and a cache never hands out
// a bundle path outside the plug-in folder.
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFProviderService.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/root/Files.h"
#include "velorad/Domains/VLDBundleService.h"

using namespace kestros;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    const std::string bytes(fuzz::text(data, size));

    if (auto info = bundle::parseInfoDictionary(bytes, "Fuzz.assistantBundle/Info.plist")) {
        auto service = VLDBundleService::initWithBundlePath("/System/Library/Assistant/Plugins/Fuzz.assistantBundle", *info);
        for (const auto& domain : service->domains())
            for (const auto& command : service->commandsForDomain(domain))
                if (!service->implementsCommand(command, domain)) fuzz::fail("a listed command that is not implemented", command);
        for (const auto& key : service->lockRestrictedCommands())
            if (key.find('#') == std::string::npos) fuzz::fail("a restriction that is no command key", key);
        for (const auto& key : service->firstUnlockRestrictedCommands())
            if (key.find('#') == std::string::npos) fuzz::fail("a restriction that is no command key", key);
        (void)service->syncAnchorKeys();
        if (!service->info()) fuzz::fail("a bundle service without a listing entry");
    }

    // The same bytes as the cache file.
    const fs::path cache = VLDBundleServiceCachePath();
    (void)root::createDirectories(cache.parent_path());
    (void)root::writeFileAtomically(cache, bytes);
    const fs::path folder = af::AFAssistantPlugInsDirectory().lexically_normal();
    auto entries = VLDReadBundleServicesCache();
    for (const auto& [path, declarations] : entries.entries()) {
        if (fs::path(path).lexically_normal().parent_path() != folder) fuzz::fail("a cached path outside the plug-in folder", path);
        if (!declarations.isDictionary()) fuzz::fail("cached declarations that are no dictionary", path);
    }
    return 0;
}
