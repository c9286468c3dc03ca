// Connection policies as the server sends them (a policy's dictionary form, here as any property
// list): every route either gives a DNS entry of a trusted host and resolver or is refused,
// without a crash. The trusted domain and block are the defaults.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Session/VLDSession.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto value = plist::decode(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    auto policy = vco::VCOConnectionPolicy::initWithDictionary(*value);
    if (!policy) return 0;
    for (const auto& route : (*policy)->routes()) {
        std::string refusal;
        auto entry = VLDCustomResolverEntryForRoute(*route, kVLDDefaultRouteHostDomainSuffix,
                                                    kVLDDefaultRouteResolverAddressPrefix, &refusal);
        if (!entry) continue;
        if (!refusal.empty()) fuzz::fail("an entry with a refusal");
        if (entry->port < 1 || entry->port > 65535) fuzz::fail("a port out of range");
        if (!VLDIsIPv4AddressWithPrefix(entry->address, kVLDDefaultRouteResolverAddressPrefix))
            fuzz::fail("a resolver outside the trusted block");
        if (!VLDIsHostUnderDomain(entry->host, kVLDDefaultRouteHostDomainSuffix) &&
            !VLDIsIPv4AddressWithPrefix(entry->host, kVLDDefaultRouteResolverAddressPrefix))
            fuzz::fail("an untrusted host");
        (void)entry->dictionary();
    }
    return 0;
}
