#pragma once
// The parameters of one authentication request, made by the client and sent over the object
// interface (keyed archive, class "VRLQuillonIDAuthenticationContext"); the daemon reads and
// writes it while the request runs. Every accessor takes the object's own lock, so a context can
// be read on one queue while another writes a flag.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kestros/account/VRLDevice.h"
#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"

namespace kestros::account {

// Who can show UI for a request.
enum VRLQuillonIDAuthenticationUICapability : int64_t {
    VRLQuillonIDAuthenticationUICapabilityUnknown = 0,    // not set; no UI is allowed
    VRLQuillonIDAuthenticationUICapabilityNone = 1,       // the client shows none; a surrogate does
    VRLQuillonIDAuthenticationUICapabilityFull = 2,       // the client (an app) shows the UI itself
    VRLQuillonIDAuthenticationUICapabilitySurrogate = 3,  // the request is the UI surrogate's
};

// Service types of the clients (passed through unchanged; 0 is "no service").
enum VRLQuillonIDServiceType : int32_t {
    VRLQuillonIDServiceTypeNone = 0,
    VRLQuillonIDServiceTypeCloud = 1,
    VRLQuillonIDServiceTypeMediaStore = 2,
    VRLQuillonIDServiceTypeAppStore = 3,
    VRLQuillonIDServiceTypeMessaging = 4,
    VRLQuillonIDServiceTypeVideoCalling = 5,
    VRLQuillonIDServiceTypeGames = 6,
};

class VRLQuillonIDAuthenticationContext : public plist::Archivable {
public:
    static constexpr const char* kClassName = "VRLQuillonIDAuthenticationContext";
    // The classes an archived context may contain (for the object interface's allowed classes).
    static std::set<std::string> allowedClasses();

    // A new context with a fresh random identifier (canonical upper-case UUID text).
    static std::shared_ptr<VRLQuillonIDAuthenticationContext> create();
    VRLQuillonIDAuthenticationContext();
    std::shared_ptr<VRLQuillonIDAuthenticationContext> copy() const;

    // Identity of the request.
    std::string identifier() const;
    std::string _identifier() const { return identifier(); }
    void _setIdentifier(std::string v);

    // Account.
    std::optional<std::string> username() const;
    void setUsername(std::optional<std::string> v);
    bool isUsernameEditable() const;
    void setIsUsernameEditable(bool v);
    std::optional<std::string> altDSID() const;
    void setAltDSID(std::optional<std::string> v);
    // The password the client brings, or that was passed down from the request before.
    std::optional<std::string> _password() const;
    void _setPassword(std::optional<std::string> v);
    std::optional<std::string> _shortLivedToken() const;
    void _setShortLivedToken(std::optional<std::string> v);

    // UI.
    VRLQuillonIDAuthenticationUICapability _capabilityForUIDisplay() const;
    void _setCapabilityForUIDisplay(VRLQuillonIDAuthenticationUICapability v);
    bool shouldForceInteractiveAuth() const;
    void setShouldForceInteractiveAuth(bool v);
    bool shouldPreventInteractiveAuth() const;
    void setShouldPreventInteractiveAuth(bool v);
    uint32_t maximumLoginAttempts() const;  // for a fixed account; 0: no limit
    void setMaximumLoginAttempts(uint32_t v);
    std::optional<std::string> message() const;
    void setMessage(std::optional<std::string> v);
    void _setMessage(std::optional<std::string> v) { setMessage(std::move(v)); }
    std::optional<std::string> reason() const;
    void setReason(std::optional<std::string> v);

    // Service.
    int32_t serviceType() const;
    void setServiceType(int32_t v);
    std::optional<std::vector<std::string>> serviceIdentifiers() const;
    void setServiceIdentifiers(std::optional<std::vector<std::string>> v);
    bool shouldUpdatePersistentServiceTokens() const;
    void setShouldUpdatePersistentServiceTokens(bool v);

    // Flows.
    bool needsCredentialRecovery() const;
    void setNeedsCredentialRecovery(bool v);
    bool needsNewQuillonID() const;
    void setNeedsNewQuillonID(bool v);
    bool needsPasswordChange() const;
    void setNeedsPasswordChange(bool v);
    bool isTriggeredByNotification() const;
    void setIsTriggeredByNotification(bool v);

    // Sign-in options sent to the server.
    bool isEphemeral() const;
    void setIsEphemeral(bool v);
    bool shouldPromptForPasswordOnly() const;
    void setShouldPromptForPasswordOnly(bool v);
    bool shouldRequestShortLivedToken() const;
    void setShouldRequestShortLivedToken(bool v);
    bool shouldOfferSecurityUpgrade() const;
    void setShouldOfferSecurityUpgrade(bool v);
    bool shouldRequestConfigurationInfo() const;
    void setShouldRequestConfigurationInfo(bool v);

    // Other devices and proxying.
    VRLDevicePtr companionDevice() const;
    void setCompanionDevice(VRLDevicePtr v);
    VRLDevicePtr proxiedDevice() const;
    void setProxiedDevice(VRLDevicePtr v);
    // The sign-in data the client supplies for its proxied device (a dictionary); a context that
    // carries it is a proxy sign-in.
    std::optional<plist::Value> _proxiedDeviceSignInData() const;
    void _setProxiedDeviceSignInData(std::optional<plist::Value> v);
    bool isProxySignIn() const { return _proxiedDeviceSignInData().has_value(); }
    bool _isProxyingForApp() const;
    void _setIsProxyingForApp(bool v);
    std::optional<std::string> _proxiedAppBundleID() const;
    void _setProxiedAppBundleID(std::optional<std::string> v);
    std::optional<std::string> _proxiedAppName() const;
    void _setProxiedAppName(std::optional<std::string> v);

    // A sign-in request shown from a push message.
    std::optional<double> latitude() const;
    void setLatitude(std::optional<double> v);
    std::optional<double> longitude() const;
    void setLongitude(std::optional<double> v);
    std::optional<std::string> deviceClass() const;
    void setDeviceClass(std::optional<std::string> v);
    std::optional<std::string> deviceColor() const;
    void setDeviceColor(std::optional<std::string> v);
    std::optional<std::string> deviceEnclosureColor() const;
    void setDeviceEnclosureColor(std::optional<std::string> v);

    // Copies the request's values from other into this context, keeping this one's identifier
    // and UI capability (a surrogate context takes over a waiting request).
    void _updateWithValuesFromContext(const VRLQuillonIDAuthenticationContext& other);

    // "<VRLQuillonIDAuthenticationContext id=... user=... capability=... service=...>": never a
    // password or token.
    std::string description() const;

    std::string className() const override { return kClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<VRLQuillonIDAuthenticationContext>> decode(plist::Unarchiver& coder);

    // Archive helpers with this class's allowed set (and a size limit on decoding).
    Result<plist::Bytes> archived() const;
    static Result<std::shared_ptr<VRLQuillonIDAuthenticationContext>> unarchived(std::span<const uint8_t> bytes);

private:
    struct Fields {
        std::string identifier;
        std::optional<std::string> username, altDSID, password, shortLivedToken, message, reason;
        bool usernameEditable = true;
        int64_t capability = VRLQuillonIDAuthenticationUICapabilityUnknown;
        bool forceInteractive = false, preventInteractive = false;
        uint32_t maximumLoginAttempts = 0;
        int32_t serviceType = 0;
        std::optional<std::vector<std::string>> serviceIdentifiers;
        bool updatePersistentServiceTokens = false;
        bool needsCredentialRecovery = false, needsNewQuillonID = false, needsPasswordChange = false;
        bool triggeredByNotification = false;
        bool ephemeral = false, passwordOnly = false, requestShortLivedToken = false;
        bool offerSecurityUpgrade = false, requestConfigurationInfo = false;
        VRLDevicePtr companionDevice, proxiedDevice;
        std::optional<plist::Value> proxiedDeviceSignInData;
        bool proxyingForApp = false;
        std::optional<std::string> proxiedAppBundleID, proxiedAppName;
        std::optional<double> latitude, longitude;
        std::optional<std::string> deviceClass, deviceColor, deviceEnclosureColor;
    };
    mutable std::mutex mutex_;
    Fields f_;
};

using VRLQuillonIDAuthenticationContextPtr = std::shared_ptr<VRLQuillonIDAuthenticationContext>;

}  // namespace kestros::account
