// Another process's executable file: any bytes give its embedded information dictionary or an
// error, never a read outside the bytes.
#include "FuzzSupport.h"
#include "kestros/bundle/ExecutableInfo.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto info = bundle::embeddedInfoDictionaryFromELF(std::span<const uint8_t>(data, size));
    if (info && !info->isDictionary()) fuzz::fail("an embedded information section gave no dictionary");
    return 0;
}
