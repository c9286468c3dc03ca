#include "kestros/account/VRLQuillonIDAuthenticationContext.h"

#include "kestros/account/VRLErrors.h"
#include "kestros/base/UUID.h"

namespace kestros::account {

namespace {

// An archived context is small; anything far larger is not one.
constexpr size_t kMaxArchiveBytes = 256 * 1024;
constexpr size_t kMaxServiceIdentifiers = 256;

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::set<std::string> VRLQuillonIDAuthenticationContext::allowedClasses() {
    vrl_registerArchivableClasses();
    return {kClassName, VRLDevice::kClassName};
}

VRLQuillonIDAuthenticationContext::VRLQuillonIDAuthenticationContext() { f_.identifier = upper(UUID::createString()); }

std::shared_ptr<VRLQuillonIDAuthenticationContext> VRLQuillonIDAuthenticationContext::create() {
    return std::make_shared<VRLQuillonIDAuthenticationContext>();
}

std::shared_ptr<VRLQuillonIDAuthenticationContext> VRLQuillonIDAuthenticationContext::copy() const {
    auto c = std::make_shared<VRLQuillonIDAuthenticationContext>();
    std::lock_guard<std::mutex> lock(mutex_);
    c->f_ = f_;
    return c;
}

#define VRL_GET(type, name, field)                                        \
    type VRLQuillonIDAuthenticationContext::name() const {                \
        std::lock_guard<std::mutex> lock(mutex_);                         \
        return f_.field;                                                  \
    }
#define VRL_SET(type, name, field)                                        \
    void VRLQuillonIDAuthenticationContext::name(type v) {                \
        std::lock_guard<std::mutex> lock(mutex_);                         \
        f_.field = std::move(v);                                          \
    }
#define VRL_PROP(type, getter, setter, field) VRL_GET(type, getter, field) VRL_SET(type, setter, field)

using OptString = std::optional<std::string>;
VRL_PROP(std::string, identifier, _setIdentifier, identifier)
VRL_PROP(OptString, username, setUsername, username)
VRL_PROP(bool, isUsernameEditable, setIsUsernameEditable, usernameEditable)
VRL_PROP(OptString, altDSID, setAltDSID, altDSID)
VRL_PROP(OptString, _password, _setPassword, password)
VRL_PROP(OptString, _shortLivedToken, _setShortLivedToken, shortLivedToken)
VRL_PROP(bool, shouldForceInteractiveAuth, setShouldForceInteractiveAuth, forceInteractive)
VRL_PROP(bool, shouldPreventInteractiveAuth, setShouldPreventInteractiveAuth, preventInteractive)
VRL_PROP(uint32_t, maximumLoginAttempts, setMaximumLoginAttempts, maximumLoginAttempts)
VRL_PROP(OptString, message, setMessage, message)
VRL_PROP(OptString, reason, setReason, reason)
VRL_PROP(int32_t, serviceType, setServiceType, serviceType)
VRL_PROP(std::optional<std::vector<std::string>>, serviceIdentifiers, setServiceIdentifiers, serviceIdentifiers)
VRL_PROP(bool, shouldUpdatePersistentServiceTokens, setShouldUpdatePersistentServiceTokens, updatePersistentServiceTokens)
VRL_PROP(bool, needsCredentialRecovery, setNeedsCredentialRecovery, needsCredentialRecovery)
VRL_PROP(bool, needsNewQuillonID, setNeedsNewQuillonID, needsNewQuillonID)
VRL_PROP(bool, needsPasswordChange, setNeedsPasswordChange, needsPasswordChange)
VRL_PROP(bool, isTriggeredByNotification, setIsTriggeredByNotification, triggeredByNotification)
VRL_PROP(bool, isEphemeral, setIsEphemeral, ephemeral)
VRL_PROP(bool, shouldPromptForPasswordOnly, setShouldPromptForPasswordOnly, passwordOnly)
VRL_PROP(bool, shouldRequestShortLivedToken, setShouldRequestShortLivedToken, requestShortLivedToken)
VRL_PROP(bool, shouldOfferSecurityUpgrade, setShouldOfferSecurityUpgrade, offerSecurityUpgrade)
VRL_PROP(bool, shouldRequestConfigurationInfo, setShouldRequestConfigurationInfo, requestConfigurationInfo)
VRL_PROP(VRLDevicePtr, companionDevice, setCompanionDevice, companionDevice)
VRL_PROP(VRLDevicePtr, proxiedDevice, setProxiedDevice, proxiedDevice)
VRL_PROP(std::optional<plist::Value>, _proxiedDeviceSignInData, _setProxiedDeviceSignInData, proxiedDeviceSignInData)
VRL_PROP(bool, _isProxyingForApp, _setIsProxyingForApp, proxyingForApp)
VRL_PROP(OptString, _proxiedAppBundleID, _setProxiedAppBundleID, proxiedAppBundleID)
VRL_PROP(OptString, _proxiedAppName, _setProxiedAppName, proxiedAppName)
VRL_PROP(std::optional<double>, latitude, setLatitude, latitude)
VRL_PROP(std::optional<double>, longitude, setLongitude, longitude)
VRL_PROP(OptString, deviceClass, setDeviceClass, deviceClass)
VRL_PROP(OptString, deviceColor, setDeviceColor, deviceColor)
VRL_PROP(OptString, deviceEnclosureColor, setDeviceEnclosureColor, deviceEnclosureColor)
#undef VRL_PROP
#undef VRL_SET
#undef VRL_GET

VRLQuillonIDAuthenticationUICapability VRLQuillonIDAuthenticationContext::_capabilityForUIDisplay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<VRLQuillonIDAuthenticationUICapability>(f_.capability);
}

void VRLQuillonIDAuthenticationContext::_setCapabilityForUIDisplay(VRLQuillonIDAuthenticationUICapability v) {
    std::lock_guard<std::mutex> lock(mutex_);
    f_.capability = v;
}

void VRLQuillonIDAuthenticationContext::_updateWithValuesFromContext(const VRLQuillonIDAuthenticationContext& other) {
    if (&other == this) return;
    Fields theirs;
    {
        std::lock_guard<std::mutex> lock(other.mutex_);
        theirs = other.f_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    theirs.identifier = f_.identifier;
    theirs.capability = f_.capability;
    f_ = std::move(theirs);
}

std::string VRLQuillonIDAuthenticationContext::description() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string d = "<VRLQuillonIDAuthenticationContext id=" + f_.identifier;
    d += " user=" + (f_.username ? *f_.username : std::string("(none)"));
    d += " capability=" + std::to_string(f_.capability);
    d += " service=" + std::to_string(f_.serviceType);
    if (f_.password) d += " password=<hidden>";
    if (f_.shortLivedToken) d += " slt=<hidden>";
    d += ">";
    return d;
}

void VRLQuillonIDAuthenticationContext::encodeWithCoder(plist::Archiver& coder) const {
    Fields f;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        f = f_;
    }
    auto str = [&](const char* key, const std::optional<std::string>& v) {
        if (v) coder.encodeString(key, *v);
    };
    coder.encodeString("identifier", f.identifier);
    str("username", f.username);
    coder.encodeBool("usernameEditable", f.usernameEditable);
    str("altDSID", f.altDSID);
    str("password", f.password);
    str("shortLivedToken", f.shortLivedToken);
    coder.encodeInt("capability", f.capability);
    coder.encodeBool("forceInteractive", f.forceInteractive);
    coder.encodeBool("preventInteractive", f.preventInteractive);
    coder.encodeInt("maximumLoginAttempts", f.maximumLoginAttempts);
    str("message", f.message);
    str("reason", f.reason);
    coder.encodeInt("serviceType", f.serviceType);
    if (f.serviceIdentifiers) {
        plist::Array ids;
        for (const auto& s : *f.serviceIdentifiers) ids.append(s);
        coder.encodeValue("serviceIdentifiers", ids.freeze());
    }
    coder.encodeBool("updatePersistentServiceTokens", f.updatePersistentServiceTokens);
    coder.encodeBool("needsCredentialRecovery", f.needsCredentialRecovery);
    coder.encodeBool("needsNewQuillonID", f.needsNewQuillonID);
    coder.encodeBool("needsPasswordChange", f.needsPasswordChange);
    coder.encodeBool("triggeredByNotification", f.triggeredByNotification);
    coder.encodeBool("ephemeral", f.ephemeral);
    coder.encodeBool("passwordOnly", f.passwordOnly);
    coder.encodeBool("requestShortLivedToken", f.requestShortLivedToken);
    coder.encodeBool("offerSecurityUpgrade", f.offerSecurityUpgrade);
    coder.encodeBool("requestConfigurationInfo", f.requestConfigurationInfo);
    if (f.companionDevice) coder.encodeObject("companionDevice", f.companionDevice);
    if (f.proxiedDevice) coder.encodeObject("proxiedDevice", f.proxiedDevice);
    if (f.proxiedDeviceSignInData) coder.encodeValue("proxiedDeviceSignInData", *f.proxiedDeviceSignInData);
    coder.encodeBool("proxyingForApp", f.proxyingForApp);
    str("proxiedAppBundleID", f.proxiedAppBundleID);
    str("proxiedAppName", f.proxiedAppName);
    if (f.latitude) coder.encodeDouble("latitude", *f.latitude);
    if (f.longitude) coder.encodeDouble("longitude", *f.longitude);
    str("deviceClass", f.deviceClass);
    str("deviceColor", f.deviceColor);
    str("deviceEnclosureColor", f.deviceEnclosureColor);
}

Result<std::shared_ptr<VRLQuillonIDAuthenticationContext>> VRLQuillonIDAuthenticationContext::decode(
    plist::Unarchiver& coder) {
    auto c = std::make_shared<VRLQuillonIDAuthenticationContext>();
    Fields& f = c->f_;
    // A context without its identifier keeps the fresh one: the daemon then answers for that.
    if (auto id = coder.decodeString("identifier"); id && !id->empty()) f.identifier = *id;
    f.username = coder.decodeString("username");
    f.usernameEditable = coder.decodeBool("usernameEditable").value_or(true);
    f.altDSID = coder.decodeString("altDSID");
    f.password = coder.decodeString("password");
    f.shortLivedToken = coder.decodeString("shortLivedToken");
    // An unknown capability is kept as given: the daemon refuses UI for anything it cannot name.
    f.capability = coder.decodeInt("capability").value_or(VRLQuillonIDAuthenticationUICapabilityUnknown);
    f.forceInteractive = coder.decodeBool("forceInteractive").value_or(false);
    f.preventInteractive = coder.decodeBool("preventInteractive").value_or(false);
    if (auto n = coder.decodeInt("maximumLoginAttempts"); n && *n >= 0 && *n <= int64_t(UINT32_MAX))
        f.maximumLoginAttempts = static_cast<uint32_t>(*n);
    f.message = coder.decodeString("message");
    f.reason = coder.decodeString("reason");
    if (auto n = coder.decodeInt("serviceType"); n && *n >= INT32_MIN && *n <= INT32_MAX) f.serviceType = int32_t(*n);
    if (auto ids = coder.decodeValue("serviceIdentifiers"); ids && ids->isArray()) {
        std::vector<std::string> list;
        for (const auto& e : ids->elements()) {
            if (e.isString() && list.size() < kMaxServiceIdentifiers) list.push_back(e.stringValue());
        }
        f.serviceIdentifiers = std::move(list);
    }
    f.updatePersistentServiceTokens = coder.decodeBool("updatePersistentServiceTokens").value_or(false);
    f.needsCredentialRecovery = coder.decodeBool("needsCredentialRecovery").value_or(false);
    f.needsNewQuillonID = coder.decodeBool("needsNewQuillonID").value_or(false);
    f.needsPasswordChange = coder.decodeBool("needsPasswordChange").value_or(false);
    f.triggeredByNotification = coder.decodeBool("triggeredByNotification").value_or(false);
    f.ephemeral = coder.decodeBool("ephemeral").value_or(false);
    f.passwordOnly = coder.decodeBool("passwordOnly").value_or(false);
    f.requestShortLivedToken = coder.decodeBool("requestShortLivedToken").value_or(false);
    f.offerSecurityUpgrade = coder.decodeBool("offerSecurityUpgrade").value_or(false);
    f.requestConfigurationInfo = coder.decodeBool("requestConfigurationInfo").value_or(false);
    if (coder.containsValue("companionDevice")) {
        auto d = coder.decodeObjectOf<VRLDevice>("companionDevice");
        if (!d) return d.error();
        f.companionDevice = *d;
    }
    if (coder.containsValue("proxiedDevice")) {
        auto d = coder.decodeObjectOf<VRLDevice>("proxiedDevice");
        if (!d) return d.error();
        f.proxiedDevice = *d;
    }
    if (auto data = coder.decodeValue("proxiedDeviceSignInData"); data && data->isDictionary())
        f.proxiedDeviceSignInData = *data;
    f.proxyingForApp = coder.decodeBool("proxyingForApp").value_or(false);
    f.proxiedAppBundleID = coder.decodeString("proxiedAppBundleID");
    f.proxiedAppName = coder.decodeString("proxiedAppName");
    f.latitude = coder.decodeDouble("latitude");
    f.longitude = coder.decodeDouble("longitude");
    f.deviceClass = coder.decodeString("deviceClass");
    f.deviceColor = coder.decodeString("deviceColor");
    f.deviceEnclosureColor = coder.decodeString("deviceEnclosureColor");
    return c;
}

Result<plist::Bytes> VRLQuillonIDAuthenticationContext::archived() const {
    return plist::archivedData(std::static_pointer_cast<const plist::Archivable>(copy()));
}

Result<std::shared_ptr<VRLQuillonIDAuthenticationContext>> VRLQuillonIDAuthenticationContext::unarchived(
    std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxArchiveBytes) return Error(VRLQuillonIDAuthenticationContext::kClassName, 1, "archived context too large");
    return plist::unarchive<VRLQuillonIDAuthenticationContext>(bytes, allowedClasses());
}

}  // namespace kestros::account
