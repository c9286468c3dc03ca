#pragma once
// One record of what the identity server said at the end of a sign-in step: who the account is,
// its tokens, and whether the server asks for more. It reads either the dictionaries of a finished
// SRP exchange or the header fields of an HTTP answer; it only parses and holds.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keyvard/Accounts/VRLHTTPResponseFields.h"
#include "keyvard/Accounts/VRLMasterToken.h"
#include "keyvard/Accounts/VRLToken.h"
#include "kestros/plist/Value.h"

namespace kestros::account {
class AuthSession;
class VRLHTTPURLResponse;
}  // namespace kestros::account

namespace keyvard {

// Service-token entries that carry the password-equivalent and the heartbeat tokens.
inline constexpr char kVRLPasswordEquivalentTokenServiceID[] = "com.quillon.kwt.tessary.pet";
inline constexpr char kVRLHeartbeatTokenServiceID[] = "com.quillon.kwt.tessary.hb";

class VRLAuthenticationServerResponse {
public:
    using ServiceTokens = std::map<std::string, std::shared_ptr<VRLToken>>;

    VRLAuthenticationServerResponse() = default;

    // From a finished SRP exchange: the server-provided data, the status dictionary and the
    // identity token in the support library's externalized form (none when it gave no token).
    static std::shared_ptr<VRLAuthenticationServerResponse> initWithQuillonIDAuthContext(
        const kestros::plist::Value& providedData, const kestros::plist::Value& status,
        const std::optional<std::vector<uint8_t>>& identityToken);
    // The same from the support library's finished session.
    static std::shared_ptr<VRLAuthenticationServerResponse> initWithQuillonIDAuthContext(
        const kestros::account::AuthSession& session);
    // From an HTTP answer for an account name (or none).
    static std::shared_ptr<VRLAuthenticationServerResponse> initWithServerResponse(
        const VRLHTTPResponseFields& response, const std::optional<std::string>& quillonID);

    // Applies a later HTTP answer of the same sign-in; true only when the master token was updated
    // and a password-equivalent token came.
    bool updateWithSecondaryAuthenticationResponse(const VRLHTTPResponseFields& response);
    static std::shared_ptr<VRLAuthenticationServerResponse> initWithServerResponse(
        const kestros::account::VRLHTTPURLResponse& response, const std::optional<std::string>& quillonID);
    bool updateWithSecondaryAuthenticationResponse(const kestros::account::VRLHTTPURLResponse& response);

    bool isUpdateable() const { return masterToken_ != nullptr; }

    // A number when known; the null object otherwise.
    const kestros::plist::Value& dsid() const { return dsid_; }
    const std::optional<std::string>& altDSID() const { return altDSID_; }
    const std::optional<std::vector<std::string>>& aliases() const { return aliases_; }
    uint32_t quillonIDSecurityLevel() const { return quillonIDSecurityLevel_; }
    const std::shared_ptr<VRLMasterToken>& masterToken() const { return masterToken_; }
    const std::shared_ptr<VRLToken>& continuationToken() const { return continuationToken_; }
    const std::shared_ptr<VRLToken>& passwordResetToken() const { return passwordResetToken_; }
    const ServiceTokens& serviceTokens() const { return serviceTokens_; }
    std::shared_ptr<VRLToken> passwordEquivalentToken() const;
    std::shared_ptr<VRLToken> heartbeatToken() const;
    void _setPasswordEquivalentToken(std::shared_ptr<VRLToken> token);
    void _setHeartbeatToken(std::shared_ptr<VRLToken> token);
    bool isSecondaryActionRequired() const { return isSecondaryActionRequired_; }
    const std::optional<std::string>& secondaryActionURLKey() const { return secondaryActionURLKey_; }
    const std::optional<std::string>& secondaryActionMessage() const { return secondaryActionMessage_; }
    int32_t errorCode() const { return errorCode_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    bool isManagedQuillonID() const { return isManagedQuillonID_; }
    bool isAuditLogin() const { return isAuditLogin_; }
    bool isServerUIRequired() const { return isServerUIRequired_; }
    bool isPasscodeResetRequired() const { return isPasscodeResetRequired_; }
    // Identifier -> dictionary; the null object when the server sent none.
    const kestros::plist::Value& configurationInfo() const { return configurationInfo_; }
    const std::optional<std::string>& firstName() const { return firstName_; }
    const std::optional<std::string>& lastName() const { return lastName_; }
    const std::optional<std::string>& imageURLString() const { return imageURLString_; }

private:
    void setServiceToken(const std::string& serviceID, std::shared_ptr<VRLToken> token);

    kestros::plist::Value dsid_;
    std::optional<std::string> altDSID_;
    std::optional<std::vector<std::string>> aliases_;
    uint32_t quillonIDSecurityLevel_ = 0;
    std::shared_ptr<VRLMasterToken> masterToken_;
    std::shared_ptr<VRLToken> continuationToken_;
    std::shared_ptr<VRLToken> passwordResetToken_;
    ServiceTokens serviceTokens_;
    bool isSecondaryActionRequired_ = false;
    std::optional<std::string> secondaryActionURLKey_;
    std::optional<std::string> secondaryActionMessage_;
    int32_t errorCode_ = 0;
    std::optional<std::string> errorMessage_;
    bool isManagedQuillonID_ = false;
    bool isAuditLogin_ = false;
    bool isServerUIRequired_ = false;
    bool isPasscodeResetRequired_ = false;
    kestros::plist::Value configurationInfo_;
    std::optional<std::string> firstName_;
    std::optional<std::string> lastName_;
    std::optional<std::string> imageURLString_;
};

}  // namespace keyvard
