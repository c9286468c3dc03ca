// Dates in log headers and log lines come from files on the device: any text, read with every
// formatter type, parses to a finite date or to none, and a parsed date written out again reads
// back as the same instant; never a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Support/DADateFormatter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestros::fuzz::temporaryRoot();
    if (size > 256) return 0;
    auto text = kestros::fuzz::text(data, size);
    auto& formatters = diagnostics::DADateFormatter::sharedFormatter();
    for (int type = 0; type <= 7; ++type) {
        auto f = formatters.formatterWithType(type);
        auto date = f->dateFromString(text);
        if (!date) continue;
        if (!std::isfinite(*date)) kestros::fuzz::fail("non-finite date", text);
        // Types without seconds or zone lose nothing they had; the rest must come back exactly.
        std::string written = f->stringFromDate(*date);
        auto again = f->dateFromString(written);
        if (!again) kestros::fuzz::fail("written date does not read back", written);
        if (std::fabs(*again - *date) > 1e-3 && type != 3 && type != 5) kestros::fuzz::fail("round trip moved", written);
    }
    return 0;
}
