#pragma once
// The account's identity token with its session keys. Everything lives in one property
// dictionary in the support library's token layout, so that a token the library hands out (as
// property-list data) and the text kept as the account's credential read back alike.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keyvard/Accounts/VRLToken.h"
#include "kestros/plist/Value.h"

namespace kestros::account {
class VRLHTTPURLResponse;
}

namespace keyvard {

struct VRLHTTPResponseFields;

class VRLMasterToken : public VRLToken {
public:
    using Bytes = std::vector<uint8_t>;

    // Empty properties with the user name and the altDSID entered when given.
    VRLMasterToken();
    VRLMasterToken(const std::optional<std::string>& quillonID, const std::optional<std::string>& altDSID);
    static std::shared_ptr<VRLMasterToken> initWithQuillonID(const std::optional<std::string>& quillonID,
                                                             const std::optional<std::string>& altDSID) {
        return std::make_shared<VRLMasterToken>(quillonID, altDSID);
    }

    // Property-list data of any form; a dictionary becomes the properties, anything else is
    // logged as malformed (without the data) and gives none.
    static std::shared_ptr<VRLMasterToken> tokenWithExternalizedVersion(std::span<const uint8_t> data,
                                                                        std::optional<double> lifetime = std::nullopt);
    // The stored credential text (UTF-8), read back through tokenWithExternalizedVersion.
    static std::shared_ptr<VRLMasterToken> tokenWithExternalizedVersionString(const std::optional<std::string>& text);

    // XML property-list data of the properties; none when there are none or encoding fails.
    std::optional<Bytes> externalizedVersion() const;
    // The same data as UTF-8 text: what the account store keeps as the credential.
    std::optional<std::string> externalizedVersionString() const;

    // Takes the identity token and both session keys from the answer's headers; all three are
    // required, and nothing changes unless all are there.
    bool updateWithHTTPURLResponse(const VRLHTTPResponseFields& response);
    bool updateWithHTTPURLResponse(const kestros::account::VRLHTTPURLResponse& response);

    // The identity-token entry. A setter given nothing leaves its entry unchanged.
    std::optional<std::string> stringValue() const override;
    void setStringValue(std::optional<std::string> value) override;
    std::optional<Bytes> sessionKey() const;
    void _setSessionKey(std::optional<Bytes> key);
    std::optional<Bytes> encryptedSessionKey() const;
    void _setEncryptedSessionKey(std::optional<Bytes> key);
    std::optional<std::string> quillonID() const;
    std::optional<std::string> altDSID() const;

    // The properties as they stand (a dictionary).
    kestros::plist::Value properties() const { return properties_; }

private:
    void setEntry(const char* key, kestros::plist::Value value);

    kestros::plist::Value properties_ = kestros::plist::Value::dictionary({});
};

}  // namespace keyvard
