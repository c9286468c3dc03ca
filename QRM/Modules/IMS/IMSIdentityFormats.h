#pragma once
// How the IMS identities are formed when the card has no usable ISIM (the USIM fallback): the
// 3GPP home network domain, the IMSI-based identities and the carrier's identity formats
// ("imsi@3gppDomain", "msisdn@carrierDomain", "msisdn"). Pure functions; identities never reach
// a log here.
#include <optional>
#include <string>
#include <vector>

namespace ims::identity {

struct IdentityFormat {
    bool useMsisdn = false;
    // 0 no domain, 1 the 3GPP home network domain, 2 the carrier domain.
    int domainKind = 0;
    bool operator==(const IdentityFormat&) const = default;
};

// "ims.mncNNN.mccNNN.3gppnetwork.org"; codes shorter than 3 are zero-filled on the left.
std::string makeImsHomeDomain(const std::string& mcc, const std::string& mnc);
std::string makeImsiPrivateIdentity(const std::string& imsi, const std::string& homeDomain);
std::string makeTemporaryPublicIdentity(const std::string& imsi, const std::string& homeDomain);
IdentityFormat parseIdentityFormat(const std::string& text);

struct Subscriber {
    std::string imsi;
    std::string msisdn;  // with its international prefix, or empty
    std::string homeDomain;
    std::string carrierDomain;
};
// user@domain from one format (no "@" part for domain kind 0).
std::string makeIdentityFromFormat(const IdentityFormat& format, const Subscriber& s);
// "sip:" for formats with a domain, "tel:" without; the temporary public identity when none.
std::vector<std::string> makePublicIdentities(const std::vector<IdentityFormat>& formats, const Subscriber& s);
// The carrier bundle's "USIMFallbackSupport"; true when it says nothing.
bool isUsimFallbackSupported(std::optional<bool> bundleValue);
// Registration codes: zero-padded on the left to 3 characters.
std::string padCode(const std::string& code);

}  // namespace ims::identity
