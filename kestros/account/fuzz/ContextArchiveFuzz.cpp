// An archived request context as a client sends it: any bytes give a context or an error, never
// a crash; a decoded context archives again.
#include <span>

#include "FuzzSupport.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto context = account::VRLQuillonIDAuthenticationContext::unarchived(std::span(data, size));
    if (context && *context) {
        (void)(*context)->description();
        if (!(*context)->archived()) fuzz::fail("a decoded context does not archive again");
    }
    return 0;
}
