// The coexistence policy property list, as the platform manager loads it at start: any file gives
// a policy (the built-in one where the file does not fit), never a crash or a map the Bluetooth
// radio could not take.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "coexordd/Platform/CXN_PlatformManager.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    // The list is read only under the debug switch.
    if (!prefs::setAppValue("ConfigInfo", plist::Value::dictionary({{"ConfigEnable", "TRUE"}}), coexordd::kCoexDebugDomain).ok())
        fuzz::fail("cannot set the debug switch");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto path = root::path(coexordd::kCoexPolicyListPath);
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto sink = std::make_shared<coexordd::CXN_SystemLogSink>(0xFFFFFFFF);
    auto manager = coexordd::CXN_PlatformManager::create(sink);
    for (const auto* map : {&manager->cxoCoexBTAFHMapDefault(), &manager->cxoCoexBTB7AFHMap(), &manager->cxoCoexBTB40AAFHMap(),
                            &manager->cxoCoexBTB40BAFHMap(), &manager->cxoCoexBTB41A1AFHMap(), &manager->cxoCoexBTB41A2AFHMap()})
        if (map->size() != coexordd::kAFHMapBytes) fuzz::fail("an AFH map of another size than 10 bytes");
    // The policy words only gain bits over the built-in policy.
    if ((manager->cxoWCI2CoexPolicy() & 0xDB) != 0xDB) fuzz::fail("the WCI-2 policy lost a built-in bit");
    if ((manager->cxoPlatformPolicy() & 0x100) != 0x100) fuzz::fail("the platform policy lost a built-in bit");
    return 0;
}
