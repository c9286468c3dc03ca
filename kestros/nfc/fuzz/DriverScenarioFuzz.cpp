// A scenario file or a scenario sent to the control socket: it loads or is refused with a reason,
// and what loads keeps its records within their fields.
#include "FuzzSupport.h"
#include "kestros/nfc/DriverScenario.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto s = nfc::parseDriverScenario(std::span<const uint8_t>(data, size));
    if (!s.ok()) {
        if (s.error().localizedDescription().empty()) fuzz::fail("a refused scenario has no reason");
        return 0;
    }
    const auto& e = s->secureElement;
    if (e.rsaCertificateLength > sizeof(e.rsaCertificate) || e.eccCertificateLength > sizeof(e.eccCertificate))
        fuzz::fail("a certificate length exceeds its field");
    if (e.platformIdentifier[sizeof(e.platformIdentifier) - 1] != 0) fuzz::fail("platform identifier not terminated");
    for (const auto& r : s->rules)
        for (const auto& a : r.responses)
            if (a.size() < 2) fuzz::fail("an answer lacks its status word");
    return 0;
}
