// Hex text comes from administrative tools (advertisement bytes to inject or search for). Any text
// must parse without a crash into at most one byte per two characters or into nothing; what parses
// prints back as hex that parses to the same bytes.
#include <cctype>
#include <string_view>

#include "FuzzSupport.h"
#include "trailmand/Server/TRKTextHelpers.h"

using namespace kestros;
using namespace trailmand;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bytes = TRKDataFromHexString(text);
    if (!bytes) {
        bool other = false;
        for (char c : text)
            if (c != '\n' && c != ' ' && c != '$' && !std::isxdigit(static_cast<unsigned char>(c))) other = true;
        if (!other) fuzz::fail("hex text without a foreign character refused");
        return 0;
    }
    if (bytes->size() > (size + 1) / 2) fuzz::fail("more bytes than pairs of characters");
    const std::string hex = TRKHexStringFromData(*bytes);
    if (hex.size() != bytes->size() * 2) fuzz::fail("hex of the wrong length");
    if (TRKDataFromHexString(hex) != bytes) fuzz::fail("printed hex reads back differently");
    return 0;
}
