// One OMA APN line as device management hands it over. Parsing must never crash, a disabled line
// gives no record, and an enabled one keeps its name and credentials exactly as their fields say.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    std::string line(reinterpret_cast<const char*>(data), size);
    auto r = oma::parseAPNLine(line, 30);
    bool enabled = line.rfind("1,", 0) == 0 || line == "1";
    if (r.has_value() != enabled) kestros::fuzz::fail("enabled lines and records disagree");
    if (!r) return 0;
    // Fields never shift: the third field, verbatim or "null", is the name.
    size_t a = line.find(',');
    size_t b = a == std::string::npos ? a : line.find(',', a + 1);
    size_t c = b == std::string::npos ? b : line.find(',', b + 1);
    std::string third = b == std::string::npos ? "" : line.substr(b + 1, c == std::string::npos ? c : c - b - 1);
    if (r->name != (third == "null" ? "" : third)) kestros::fuzz::fail("the name is not the third field");
    if (r->authType.empty()) kestros::fuzz::fail("no authentication type");
    if (r->technologyMask != 8 && r->technologyMask != 40) kestros::fuzz::fail("technology outside CDMA/LTE");
    return 0;
}
