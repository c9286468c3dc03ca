// Identity-server answer bodies: any bytes give a dictionary or nothing, never a crash.
#include <span>

#include "FuzzSupport.h"
#include "kestros/account/VRLURLSession.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto parsed = account::vrl_parseResponseData(std::span(data, size));
    if (parsed && !parsed->isDictionary()) fuzz::fail("the parser answered something other than a dictionary");
    if (parsed) (void)parsed->getInt("ec"), (void)parsed->getString("em");
    return 0;
}
