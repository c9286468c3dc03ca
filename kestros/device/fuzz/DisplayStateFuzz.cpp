// The panel state another program published, as kestrosctl reads it back: any file gives a
// state or an error, never a crash.
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto path = root::path(device::kDisplayStatePath);
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto state = device::readPublishedDisplayState();
    // A state comes only from a property-list dictionary.
    auto value = plist::readFile(path);
    if (state && !(value && value->isDictionary())) fuzz::fail("a state was read from something other than a dictionary");
    return 0;
}
