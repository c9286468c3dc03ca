#pragma once
// What a client needs to load a server-provided page for an account: the identifiers and tokens
// that decorate the page's requests to the identity server, and the classification of the page's
// final answer. Keyed-archivable: it is handed to the client over the object interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace kestros::account {

// Signals of a page's final answer, read from its header "X-Quillon-I-Action-Signal"
// ("skip", "cancel", "done"; anything else, or none, is unknown).
enum VRLServerUISignal : int64_t {
    VRLServerUISignalUnknown = 0,
    VRLServerUISignalSkipped = 1,
    VRLServerUISignalCancelled = 2,
    VRLServerUISignalDone = 3,
};
inline constexpr const char* VRLHeaderActionSignal = "X-Quillon-I-Action-Signal";

// Headers the delegate puts on a page's requests.
inline constexpr const char* VRLHeaderLoadAltDSID = "X-Quillon-I-Alternate-Id";
inline constexpr const char* VRLHeaderLoadIdentityToken = "X-Quillon-I-Identity-Token";
inline constexpr const char* VRLHeaderLoadContinuationToken = "X-Quillon-I-CK";
inline constexpr const char* VRLHeaderLoadPasswordResetToken = "X-Quillon-I-PRK";
inline constexpr const char* VRLHeaderLoadServiceType = "X-Quillon-I-Service-Type";

class VRLQuillonIDServerResourceLoadDelegate : public plist::Archivable {
public:
    static constexpr const char* kClassName = "VRLQuillonIDServerResourceLoadDelegate";
    static std::set<std::string> allowedClasses();

    VRLQuillonIDServerResourceLoadDelegate() = default;
    static std::shared_ptr<VRLQuillonIDServerResourceLoadDelegate> create();
    static std::shared_ptr<VRLQuillonIDServerResourceLoadDelegate> initWithAltDSID(
        std::optional<std::string> altDSID, std::optional<std::string> identityToken);

    // The classification of a page's final answer.
    static int64_t signalFromServerResponse(const VRLHTTPURLResponse& response);

    const std::optional<std::string>& altDSID() const { return altDSID_; }
    void setAltDSID(std::optional<std::string> v) { altDSID_ = std::move(v); }
    const std::optional<std::string>& identityToken() const { return identityToken_; }
    void setIdentityToken(std::optional<std::string> v) { identityToken_ = std::move(v); }
    const std::optional<std::string>& continuationToken() const { return continuationToken_; }
    void setContinuationToken(std::optional<std::string> v) { continuationToken_ = std::move(v); }
    const std::optional<std::string>& passwordResetToken() const { return passwordResetToken_; }
    void setPasswordResetToken(std::optional<std::string> v) { passwordResetToken_ = std::move(v); }
    bool shouldSendPRKRequestHeader() const { return sendPRKRequest_; }
    void setShouldSendPRKRequestHeader(bool v) { sendPRKRequest_ = v; }
    bool shouldSendEphemeralAuthHeader() const { return sendEphemeral_; }
    void setShouldSendEphemeralAuthHeader(bool v) { sendEphemeral_ = v; }
    const VRLDevicePtr& proxiedDevice() const { return proxiedDevice_; }
    void setProxiedDevice(VRLDevicePtr v) { proxiedDevice_ = std::move(v); }
    int32_t serviceType() const { return serviceType_; }
    void setServiceType(int32_t v) { serviceType_ = v; }

    // Adds the delegate's headers to a page request (what the client's web view does), only when
    // it is an https request to a host the URL bag names; any other request is left as it is,
    // with a warning, and false is returned.
    bool decorateRequest(VRLURLRequest& request) const;

    std::string description() const;  // no token shows
    std::string className() const override { return kClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<VRLQuillonIDServerResourceLoadDelegate>> decode(plist::Unarchiver& coder);

private:
    std::optional<std::string> altDSID_, identityToken_, continuationToken_, passwordResetToken_;
    bool sendPRKRequest_ = false, sendEphemeral_ = false;
    VRLDevicePtr proxiedDevice_;
    int32_t serviceType_ = 0;
};

using VRLQuillonIDServerResourceLoadDelegatePtr = std::shared_ptr<VRLQuillonIDServerResourceLoadDelegate>;

}  // namespace kestros::account
