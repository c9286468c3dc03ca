#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"

#include <algorithm>
#include <cctype>

#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/log/Log.h"
#include "kestros/net/HttpReadStream.h"

namespace kestros::account {

std::set<std::string> VRLQuillonIDServerResourceLoadDelegate::allowedClasses() {
    vrl_registerArchivableClasses();
    return {kClassName, VRLDevice::kClassName};
}

std::shared_ptr<VRLQuillonIDServerResourceLoadDelegate> VRLQuillonIDServerResourceLoadDelegate::create() {
    return std::make_shared<VRLQuillonIDServerResourceLoadDelegate>();
}

std::shared_ptr<VRLQuillonIDServerResourceLoadDelegate> VRLQuillonIDServerResourceLoadDelegate::initWithAltDSID(
    std::optional<std::string> altDSID, std::optional<std::string> identityToken) {
    auto d = create();
    d->altDSID_ = std::move(altDSID);
    d->identityToken_ = std::move(identityToken);
    return d;
}

int64_t VRLQuillonIDServerResourceLoadDelegate::signalFromServerResponse(const VRLHTTPURLResponse& response) {
    auto value = response.valueForHTTPHeaderField(VRLHeaderActionSignal);
    if (!value) return VRLServerUISignalUnknown;
    std::string v = *value;
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    if (v == "skip") return VRLServerUISignalSkipped;
    if (v == "cancel") return VRLServerUISignalCancelled;
    if (v == "done") return VRLServerUISignalDone;
    return VRLServerUISignalUnknown;
}

bool VRLQuillonIDServerResourceLoadDelegate::decorateRequest(VRLURLRequest& request) const {
    // The tokens are the account's: they go only to the identity server, over TLS.
    if (!VRLURLBag::sharedBag().isIdentityServerURL(request.url())) {
        const auto url = net::Url::parse(request.url());
        log::message(log::kWarning, "Not decorating a request to {} ({}): not an https URL of the identity server",
                     url ? url->host : std::string("an unreadable URL"), url ? url->scheme : std::string("-"));
        return false;
    }
    request.vrl_addClientInfoHeader();
    request.vrl_addDeviceIDHeader();
    if (altDSID_) request.setValueForHTTPHeaderField(*altDSID_, VRLHeaderLoadAltDSID);
    if (identityToken_ && altDSID_) request.vrl_addAuthorizationHeaderWithIdentityToken(*identityToken_, *altDSID_);
    if (continuationToken_ && !continuationToken_->empty())
        request.setValueForHTTPHeaderField(*continuationToken_, VRLHeaderLoadContinuationToken);
    if (passwordResetToken_ && !passwordResetToken_->empty())
        request.setValueForHTTPHeaderField(*passwordResetToken_, VRLHeaderLoadPasswordResetToken);
    if (sendPRKRequest_) request.vrl_addPasswordResetKeyRequestHeader();
    if (sendEphemeral_) request.vrl_addEphemeralAuthHeader();
    if (proxiedDevice_) {
        if (auto udid = proxiedDevice_->uniqueDeviceIdentifier()) request.vrl_addProxiedDeviceIDHeader(*udid);
        const auto info = proxiedDevice_->serverFriendlyDescription();
        if (!info.empty()) request.vrl_addProxiedClientInfoHeader(info);
    }
    if (serviceType_ != 0) request.setValueForHTTPHeaderField(std::to_string(serviceType_), VRLHeaderLoadServiceType);
    return true;
}

std::string VRLQuillonIDServerResourceLoadDelegate::description() const {
    std::string d = "<VRLQuillonIDServerResourceLoadDelegate altDSID=" + altDSID_.value_or("(none)");
    d += identityToken_ ? " token=<hidden>" : "";
    d += continuationToken_ ? " ck=<hidden>" : "";
    d += passwordResetToken_ ? " prk=<hidden>" : "";
    d += " service=" + std::to_string(serviceType_) + ">";
    return d;
}

void VRLQuillonIDServerResourceLoadDelegate::encodeWithCoder(plist::Archiver& coder) const {
    auto str = [&](const char* key, const std::optional<std::string>& v) {
        if (v) coder.encodeString(key, *v);
    };
    str("altDSID", altDSID_);
    str("identityToken", identityToken_);
    str("continuationToken", continuationToken_);
    str("passwordResetToken", passwordResetToken_);
    coder.encodeBool("sendPRKRequest", sendPRKRequest_);
    coder.encodeBool("sendEphemeral", sendEphemeral_);
    if (proxiedDevice_) coder.encodeObject("proxiedDevice", proxiedDevice_);
    coder.encodeInt("serviceType", serviceType_);
}

Result<std::shared_ptr<VRLQuillonIDServerResourceLoadDelegate>> VRLQuillonIDServerResourceLoadDelegate::decode(
    plist::Unarchiver& coder) {
    auto d = create();
    d->altDSID_ = coder.decodeString("altDSID");
    d->identityToken_ = coder.decodeString("identityToken");
    d->continuationToken_ = coder.decodeString("continuationToken");
    d->passwordResetToken_ = coder.decodeString("passwordResetToken");
    d->sendPRKRequest_ = coder.decodeBool("sendPRKRequest").value_or(false);
    d->sendEphemeral_ = coder.decodeBool("sendEphemeral").value_or(false);
    if (coder.containsValue("proxiedDevice")) {
        auto p = coder.decodeObjectOf<VRLDevice>("proxiedDevice");
        if (!p) return p.error();
        d->proxiedDevice_ = *p;
    }
    if (auto n = coder.decodeInt("serviceType"); n && *n >= INT32_MIN && *n <= INT32_MAX) d->serviceType_ = int32_t(*n);
    return d;
}

}  // namespace kestros::account
