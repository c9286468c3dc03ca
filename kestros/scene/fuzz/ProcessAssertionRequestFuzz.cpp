// A request to the shell's process assertion service, as its property list (JSON here): read or
// refused, never a crash; a request read always has a usable name.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/scene/ProcessAssertionService.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto value = plist::decodeJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    auto request = scene::processAssertionRequestFromPlist(*value);
    if (request && (request->name.empty() || request->name.size() > scene::kMaxProcessAssertionNameBytes))
        fuzz::fail("a request read with an unusable name");
    return 0;
}
