/*
 * Builds IMS identities from subscriber data by joining a user part, either IMSI or MSISDN, with a
 * domain. Carrier format strings are parsed first and then applied to a subscriber.
 */
#include "QRM/Modules/IMS/IMSIdentityFormats.h"

namespace ims::identity {

// "26" becomes "026", while an empty code stays empty instead of turning into "000".
std::string padCode(const std::string& code) {
    if (code.empty() || code.size() >= 3) return code;
    return std::string(3 - code.size(), '0') + code;
}

std::string makeImsHomeDomain(const std::string& mcc, const std::string& mnc) {
    return "ims.mnc" + padCode(mnc) + ".mcc" + padCode(mcc) + ".3gppnetwork.org";
}

std::string makeImsiPrivateIdentity(const std::string& imsi, const std::string& homeDomain) {
    return imsi + "@" + homeDomain;
}

std::string makeTemporaryPublicIdentity(const std::string& imsi, const std::string& homeDomain) {
    return "sip:" + makeImsiPrivateIdentity(imsi, homeDomain);
}

// "msisdn@carrierDomain" gives useMsisdn with kind 2, and "imsi" gives the IMSI with kind 0.
// Unrecognised text falls back to the IMSI before the "@" and to kind 1 after it.
IdentityFormat parseIdentityFormat(const std::string& text) {
    IdentityFormat f;
    const size_t at = text.find('@');
    if (at != 0) f.useMsisdn = text.substr(0, at) == "msisdn";
    if (at == std::string::npos) return f;
    f.domainKind = text.substr(at + 1) == "carrierDomain" ? 2 : 1;
    return f;
}

std::string makeIdentityFromFormat(const IdentityFormat& format, const Subscriber& s) {
    std::string user = format.useMsisdn ? s.msisdn : s.imsi;
    const std::string domain = format.domainKind == 1 ? s.homeDomain : format.domainKind == 2 ? s.carrierDomain : "";
    return domain.empty() ? user : user + "@" + domain;
}

std::vector<std::string> makePublicIdentities(const std::vector<IdentityFormat>& formats, const Subscriber& s) {
    std::vector<std::string> out;
    for (const auto& f : formats) out.push_back((f.domainKind != 0 ? "sip:" : "tel:") + makeIdentityFromFormat(f, s));
    // Each format adds one entry, so this fallback applies only to an empty format list.
    if (out.empty()) out.push_back(makeTemporaryPublicIdentity(s.imsi, s.homeDomain));
    return out;
}

bool isUsimFallbackSupported(std::optional<bool> bundleValue) { return bundleValue.value_or(true); }

}  // namespace ims::identity
