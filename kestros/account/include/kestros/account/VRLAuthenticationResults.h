#pragma once
// Keys of the results dictionary of a sign-in, and the framework configuration the daemon reads.
#include <mutex>
#include <optional>

namespace kestros::account {

inline constexpr const char* VRLAuthenticationUsernameKey = "VRLAuthenticationUsername";
inline constexpr const char* VRLAuthenticationPasswordKey = "VRLAuthenticationPassword";
inline constexpr const char* VRLAuthenticationRawPasswordKey = "VRLAuthenticationRawPassword";
inline constexpr const char* VRLAuthenticationShortLivedTokenKey = "VRLAuthenticationShortLivedToken";
inline constexpr const char* VRLAuthenticationDSIDKey = "VRLAuthenticationDSID";
inline constexpr const char* VRLAuthenticationAlternateDSIDKey = "VRLAuthenticationAlternateDSID";
inline constexpr const char* VRLAuthenticationDidShowServerUIKey = "VRLAuthenticationDidShowServerUI";
inline constexpr const char* VRLAuthenticationIsKELVO2Key = "VRLAuthenticationIsKELVO2";
inline constexpr const char* VRLAuthenticationManagedQuillonIDKey = "VRLAuthenticationManagedQuillonID";
inline constexpr const char* VRLAuthenticationAuditLoginKey = "VRLAuthenticationAuditLogin";
inline constexpr const char* VRLAuthenticationIsServerUIRequiredKey = "VRLAuthenticationIsServerUIRequired";
inline constexpr const char* VRLAuthenticationIsPasscodeResetRequiredKey = "VRLAuthenticationIsPasscodeResetRequired";
inline constexpr const char* VRLAuthenticationFirstNameKey = "VRLAuthenticationFirstName";
inline constexpr const char* VRLAuthenticationLastNameKey = "VRLAuthenticationLastName";
inline constexpr const char* VRLAuthenticationImageURLKey = "VRLAuthenticationImageURL";
inline constexpr const char* VRLAuthenticationConfigurationInfoKey = "VRLAuthenticationConfigurationInfo";
inline constexpr const char* VRLAuthenticationTessaryTokenKey = "VRLAuthenticationTessaryToken";

// The framework configuration: the preference domain "com.quillon.verilo" (key "DisablePETs",
// a boolean; absent is false), read on each question so a changed setting applies at once.
class VRLConfiguration {
public:
    static VRLConfiguration& sharedConfiguration();
    bool shouldDisablePETs() const;
    // Test hook: an answer that wins over the preference (none: the preference again).
    void setShouldDisablePETsForTests(std::optional<bool> v);

private:
    VRLConfiguration() = default;
    mutable std::mutex mutex_;
    std::optional<bool> override_;
};

inline bool shouldDisablePETs() { return VRLConfiguration::sharedConfiguration().shouldDisablePETs(); }

inline constexpr const char* kVRLPreferenceDomain = "com.quillon.verilo";
inline constexpr const char* kVRLDisablePETsKey = "DisablePETs";

}  // namespace kestros::account
