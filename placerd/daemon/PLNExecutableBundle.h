#pragma once

// A bundle with an executable: apps of every kind, app extensions, frameworks, QPC services and
// VPN plug-ins; its signing state, data container, identifier conflicts and wrist apps.

#include <memory>
#include <optional>
#include <set>

#include "placerd/daemon/PLNBundle.h"
#include "placerd/daemon/PLNCodeSigningVerifier.h"

class PLNBundleContainer;
class PLNDataContainer;
namespace kestros::bundle {
class Bundle;
}

inline constexpr const char* PLNDataContainerClassKey = "com.quillon.Kasselor.DataContainerClass";
inline constexpr const char* PLNKasselorParentBundleIDKey = "com.quillon.Kasselor.ParentBundleID";
inline constexpr const char* PLNPlaceholderEntitlementsKey = "com.quillon.Kasselor.PlaceholderEntitlements";

enum PLNCodeSignatureVerificationState : uint32_t {
    PLNSigningNotExamined = 0,
    PLNSigningPlaceholder = 1,
    PLNSigningVerified = 2,
    PLNSigningFailed = 3,
    PLNSigningMissingFrameworkExecutable = 4,
    PLNSigningFromCache = 5,
    PLNSigningIdentifierMismatch = 6,
};

// The two device conditions that accept ad-hoc signatures outside built-in locations: an
// internal build, then boot arguments that allow any signature.
bool PLNAdhocSigningAllowedByDevice();
bool PLNAdhocSigningAllowedByBootArguments();

class PLNExecutableBundle : public PLNBundle {
public:
    template <class T = PLNExecutableBundle>
    static Result<std::shared_ptr<T>> bundleWithExtensionInContainer(const std::string& extension,
                                                                     const std::shared_ptr<PLNBundleContainer>& container);

    std::optional<std::string> executableName();
    fs::path executableURL();
    std::shared_ptr<PLNBundleContainer> bundleContainer() const { return bundleContainer_.lock(); }
    void setBundleContainer(const std::shared_ptr<PLNBundleContainer>& c) { bundleContainer_ = c; }
    uint32_t codeSignatureVerificationState() const { return state_; }
    // Which data-container class the bundle's containers are: app extensions differ.
    virtual bool usesPluginDataContainer() const { return false; }

    bool isPlaceholder();
    Result<uint64_t> orlInstallType();
    Status setORLInstallType(uint64_t type);
    uint32_t maxLinkedSDKVersion();
    std::optional<std::vector<std::string>> vpnPluginIdentifiers();

    bool needsDataContainer() override;
    bool useInternalValidation();
    // Install paths pass ignoringCachedSigningInfo = true: a cached entry belongs to whatever was
    // installed under the identifier before, not to the bundle at hand.
    Result<std::shared_ptr<PLNCodeSigningInfo>> codeSigningInfo(bool validatingResources, bool ignoringCachedSigningInfo);
    Status updateKSLWithCodeSigningInfo();
    std::shared_ptr<PLNCodeSigningInfo> codeSigningInfoFromKSL();
    Status hasNoConflictsWithOtherInstalledEntities(const std::shared_ptr<PLNCodeSigningInfo>& info);
    int dataContainerContentClass();
    Result<std::shared_ptr<PLNDataContainer>> dataContainer();
    virtual Result<std::shared_ptr<PLNDataContainer>> dataContainerCreatingIfNeeded(bool create, bool makeLive, bool* created);
    Result<std::shared_ptr<PLNDataContainer>> dataContainerCreatingIfNeeded(bool create, bool makeLive, bool check,
                                                                            bool* created);

    // The platform bundle object resource lookups go through: none until the first lookup makes
    // it, owned by this bundle alone (never the platform's shared one for the path).
    std::shared_ptr<kestros::bundle::Bundle> cfBundleInstance();
    void setCfBundleInstance(std::shared_ptr<kestros::bundle::Bundle> b);
    bool hasResource(const std::string& name, const std::string& extension);
    bool hasVantleCustomNotification() { return hasResource("Interface-notification", "plist"); }
    bool hasVantleGlance() { return hasResource("Interface-glance", "plist"); }
    std::string vantleKitVersion();
    Result<std::shared_ptr<PLNExecutableBundle>> vantleKitV1AppBundle();
    Result<std::shared_ptr<PLNExecutableBundle>> vantleKitV2AppBundle();
    Status hasOnlyAllowedVantleKitAppInfoPlistKeysForVantleKitVersion(int version);

    // Marks this bundle object as one the installer is staging: a staged bundle never takes
    // cached signing information.
    void setStagedForInstallation(bool staged) { staged_ = staged; }
    bool isStagedForInstallation() const { return staged_; }

    Status validate() override;
    void setBundleParentDirectoryURL(const fs::path& url) override;

private:
    std::shared_ptr<kestros::bundle::Bundle> resourceBundle();
    Status checkIdentifierForConflict(const std::string& identifier, int contentClass, const char* label);
    Status hasNoConflictWithNonContainerizedSystemApp(const std::string& identifier);

    std::shared_ptr<PLNCodeSigningInfo> codeSigningInfo_;
    std::optional<Error> codeSigningInfoError_;
    std::weak_ptr<PLNBundleContainer> bundleContainer_;
    uint32_t state_ = PLNSigningNotExamined;
    std::shared_ptr<kestros::bundle::Bundle> cfBundleInstance_;
    bool staged_ = false;
};

// The wrist-app allowed keys by generation (1: 42 keys, 2: 45 keys).
const std::set<std::string>& PLNVantleKitAllowedInfoPlistKeys(int version);
