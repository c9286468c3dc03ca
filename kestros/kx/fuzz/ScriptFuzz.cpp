// The ePDG script that `kestrosctl kx script FILE` accepts: any plist form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestros/kx/Epdg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto script = kestros::kx::parseScript(std::string_view(reinterpret_cast<const char*>(data), size));
    if (script) {
        (void)script->toValue();
        (void)script->configurationAttributes();
    }
    return 0;
}
