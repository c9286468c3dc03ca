// The retail demo's notification list as the shell finds it in its override file: whatever the
// bytes, loading keeps only entries that name a UI trigger and carry a parameter dictionary or
// none, and never fails.
//
// Input: the file's bytes.
#include <fstream>

#include "FuzzSupport.h"
#include "Whirlex/Notifications/WLXNotificationCenterServiceServer.h"

using namespace whirlex;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestros::fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    const fs::path file = kestros::root::path(kWLXNotificationCenterQ7NotificationsPath);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    for (auto& entry : WLXNotificationCenterServiceServer::loadDemoList()) {
        auto name = entry.getString("name");
        if (!name || name->empty()) kestros::fuzz::fail("kept an entry without a trigger name");
        if (const auto* d = entry.get("dictionary"); d && !d->isDictionary())
            kestros::fuzz::fail("kept an entry whose parameters are no dictionary");
    }
    return 0;
}
