// The URL bag file: any bytes give a dictionary of URL texts or an error, never a crash.
#include <span>

#include "FuzzSupport.h"
#include "kestros/account/VRLURLBag.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto bag = account::VRLURLBag::parseBagData(std::span(data, size));
    if (bag) {
        for (const auto& [key, value] : bag->entries()) {
            if (!value.isString()) fuzz::fail("a bag entry that is not text was kept");
        }
    }
    return 0;
}
