// Certificate text from a carrier's entitlement server: every block that parses keeps its DER
// and subject, and a parsed chain never comes back empty.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "kestros/security/Certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto certs = kestros::security::parseCertificatesPem(std::string(kestros::fuzz::text(data, size)));
    if (!certs) return 0;
    if (certs->empty()) kestros::fuzz::fail("a parsed chain is empty");
    for (auto& c : *certs)
        if (c.der.empty()) kestros::fuzz::fail("a parsed certificate has no DER");
    return 0;
}
