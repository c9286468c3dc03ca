#pragma once

// What one install request puts on the device: the installable base with its fixed stage order,
// and the installable app (or VPN plug-in) bundle that is verified, placed into a temporary
// container and then swapped live in place of what was installed.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "placerd/daemon/PLNBundle.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"

enum PLNPackageFormat : int32_t { PLNPackageZip = 1, PLNPackageBareBundle = 2, PLNPackageDirectory = 3 };

using PLNProgressBlock = std::function<void(const std::string& status, uint32_t percent)>;

// True for an identifier that may name a staging path, a container and a lock: letters, digits,
// '.', '-' and '_', at most 255 bytes, no leading '.', no "..".
bool PLNIsValidBundleIdentifier(const std::string& identifier);

// Order of two bundle versions (-1, 0, 1), digit runs compared as numbers.
int PLNCompareVersionStrings(const std::string& a, const std::string& b);

class PLNInstallable {
public:
    PLNInstallable(std::shared_ptr<PLNBundle> bundle, fs::path stagingRoot, int32_t packageFormat, PLNValue options);
    virtual ~PLNInstallable() = default;

    virtual Status applyPatch() { return {}; }
    virtual Status performPreflight();
    virtual Status performVerification() { return {}; }
    virtual Status performInstallation() { return {}; }
    virtual Status postFlightInstallation() { return {}; }
    virtual Status finalizeInstallation() { return {}; }
    virtual Result<std::vector<PLNValue>> openrailDictionaries() { return std::vector<PLNValue>{}; }
    // A non-fatal problem met after the app went live; the install still succeeded.
    const std::optional<Error>& warning() const { return warning_; }
    virtual std::string description();

    std::shared_ptr<PLNBundle> bundle();
    void setBundle(std::shared_ptr<PLNBundle> b);
    const PLNValue& userOptions() const { return userOptions_; }
    const fs::path& stagingRootURL() const { return stagingRootURL_; }
    int32_t packageFormat() const { return packageFormat_; }
    void setProgressBlock(PLNProgressBlock b);
    PLNProgressBlock progressBlock() const;
    bool modifyExistingContainers() const { return modifyExistingContainers_; }

protected:
    void progress(const std::string& status, uint32_t percent);
    virtual const char* className() const { return "PLNInstallable"; }
    bool modifyExistingContainers_ = true;
    std::optional<Error> warning_;

private:
    mutable std::mutex m_;
    std::shared_ptr<PLNBundle> bundle_;
    PLNValue userOptions_;
    fs::path stagingRootURL_;
    int32_t packageFormat_;
    PLNProgressBlock progressBlock_;
};

class PLNInstallableBundle : public PLNInstallable {
public:
    PLNInstallableBundle(std::shared_ptr<PLNExecutableBundle> bundle, fs::path stagingRoot, int32_t packageFormat,
                         PLNValue options, std::shared_ptr<PLNBundleContainer> existingBundleContainer);
    ~PLNInstallableBundle() override;

    Status performPreflight() override;
    Status performVerification() override;
    Status performInstallation() override;
    Status postFlightInstallation() override;
    Status finalizeInstallation() override;
    Result<std::vector<PLNValue>> openrailDictionaries() override;

    bool isPlaceholderInstall() const { return isPlaceholderInstall_; }
    const std::shared_ptr<PLNBundleContainer>& existingBundleContainer() const { return existingBundleContainer_; }
    const std::shared_ptr<PLNBundleContainer>& bundleContainer() const { return bundleContainer_; }
    const std::shared_ptr<PLNDataContainer>& dataContainer() const { return dataContainer_; }
    const std::vector<std::shared_ptr<PLNPluginKitPluginBundle>>& pluginBundles() const { return pluginBundles_; }
    const std::vector<std::shared_ptr<PLNExecutableBundle>>& qpcServiceBundles() const { return qpcServiceBundles_; }
    bool qpcServiceBundlesEnabled() const { return qpcServiceBundlesEnabled_; }
    const std::vector<std::shared_ptr<PLNExecutableBundle>>& frameworkBundles() const { return frameworkBundles_; }
    const std::vector<std::shared_ptr<PLNDataContainer>>& pluginDataContainers() const { return pluginDataContainers_; }
    bool checkIncomingUpgradeEntitlement() const { return checkIncomingUpgradeEntitlement_; }
    void setBundleContainer(std::shared_ptr<PLNBundleContainer> c) { bundleContainer_ = std::move(c); }
    void setDataContainer(std::shared_ptr<PLNDataContainer> c) { dataContainer_ = std::move(c); }

    // Tests: a failure injected into finalisation after the bundle container went live.
    static void setFailAfterSwapForTests(bool fail);

protected:
    const char* className() const override { return "PLNInstallableBundle"; }
    std::shared_ptr<PLNExecutableBundle> executableBundle();
    Status checkCanInstall();
    Status verifyBundleMetadata();
    Status verifySubBundleMetadata();
    Result<std::shared_ptr<PLNCodeSigningInfo>> validateBundle(const std::shared_ptr<PLNExecutableBundle>& b,
                                                               bool validatingResources);
    Status verifyWristAppRules(const std::shared_ptr<PLNCodeSigningInfo>& info);

    bool isPlaceholderInstall_ = false;
    bool checkIncomingUpgradeEntitlement_ = false;
    std::vector<std::shared_ptr<PLNPluginKitPluginBundle>> pluginBundles_;
    std::vector<std::shared_ptr<PLNExecutableBundle>> frameworkBundles_;
    std::vector<std::shared_ptr<PLNExecutableBundle>> qpcServiceBundles_;
    bool qpcServiceBundlesEnabled_ = false;
    Status verifyQPCServices();
    std::map<std::string, fs::path> identifiersMap_;
    std::shared_ptr<PLNCodeSigningInfo> signingInfo_;
    std::shared_ptr<PLNBundleContainer> existingBundleContainer_;
    std::shared_ptr<PLNBundleContainer> bundleContainer_;
    std::shared_ptr<PLNDataContainer> dataContainer_;
    std::vector<std::shared_ptr<PLNDataContainer>> pluginDataContainers_;
};

// A delta update of an installed app: the package holds a manifest and patches, and the new
// bundle is built from the installed one before the ordinary verification.
class PLNInstallableBundlePatch : public PLNInstallableBundle {
public:
    static Result<std::shared_ptr<PLNInstallableBundlePatch>> create(std::shared_ptr<PLNExecutableBundle> bundle,
                                                                     fs::path stagingRoot, int32_t packageFormat,
                                                                     PLNValue options, fs::path manifestURL,
                                                                     std::shared_ptr<PLNBundleContainer> existing);
    PLNInstallableBundlePatch(std::shared_ptr<PLNExecutableBundle> bundle, fs::path stagingRoot, int32_t packageFormat,
                              PLNValue options, fs::path manifestURL, std::shared_ptr<PLNBundleContainer> existing);
    Status applyPatch() override;
    Status performVerification() override;
    const fs::path& manifestURL() const { return manifestURL_; }

protected:
    const char* className() const override { return "PLNInstallableBundlePatch"; }

private:
    fs::path manifestURL_;
    std::optional<std::string> oldVersion_, oldShortVersion_, newVersion_, newShortVersion_;
};

// A placeholder set beside an installed app: it goes into the app's own bundle container, and
// the later stages act on the installed app without changing its data or containers.
class PLNInstallableParallelPlaceholder : public PLNInstallableBundle {
public:
    PLNInstallableParallelPlaceholder(std::shared_ptr<PLNExecutableBundle> bundle, fs::path stagingRoot, int32_t packageFormat,
                                      PLNValue options, std::shared_ptr<PLNBundleContainer> existing);
    Status performInstallation() override;

protected:
    const char* className() const override { return "PLNInstallableParallelPlaceholder"; }
};

// A carrier bundle: put in place by the helper, then the telephony daemon reloads its bundles.
class PLNInstallableCarrierBundle : public PLNInstallable {
public:
    using PLNInstallable::PLNInstallable;
    Status performInstallation() override;
    // Tests: stands in for the telephony daemon (true: it took the reset).
    static void setTelephonyForTests(std::function<bool()> reset);

protected:
    const char* className() const override { return "PLNInstallableCarrierBundle"; }
};
