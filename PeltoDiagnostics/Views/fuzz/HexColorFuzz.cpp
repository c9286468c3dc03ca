// Colour parameters come from the server: any text gives a colour with components in 0...1 and
// alpha 1, black unless it is 3 or 6 hexadecimal digits (after an optional '#'), never a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Views/UIColorHexColor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto c = diagnostics::colorWithHexValue(text);
    for (double v : {c.red, c.green, c.blue})
        if (!(v >= 0 && v <= 1)) kestros::fuzz::fail("component out of range");
    if (c.alpha != 1) kestros::fuzz::fail("alpha not 1");
    std::string_view digits = text;
    if (digits.size() >= 2 && digits.front() == '#') digits.remove_prefix(1);
    if (digits.size() != 3 && digits.size() != 6 && !(c.red == 0 && c.green == 0 && c.blue == 0))
        kestros::fuzz::fail("a colour from a text of the wrong length");
    return 0;
}
