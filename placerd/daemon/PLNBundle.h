#pragma once

// A bundle directory as the installer sees it: a fixed subset of its information property list,
// its identifier, its type by extension and location, the bundles nested in it, and whether it
// fits this device.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "placerd/daemon/PLNErrors.h"

class PLNPluginKitPluginBundle;
class PLNExecutableBundle;

enum PLNBundleType : int32_t {
    PLNBundleTypeUnknown = 0,
    PLNBundleTypeSystemApp = 1,
    PLNBundleTypeInternalApp = 2,
    PLNBundleTypeDiskImageApp = 3,
    PLNBundleTypeUserApp = 4,
    PLNBundleTypeBasilaneApp = 5,
    PLNBundleTypeVPNPlugin = 6,
    PLNBundleTypeCarrierBundle = 7,
    PLNBundleTypeAppExtension = 8,
    PLNBundleTypeFramework = 9,
    PLNBundleTypeQPCService = 10,
};

// The twenty keys a bundle ever reads of its information property list.
const std::vector<std::string>& PLNBundleInfoPlistKeys();

// What the installation service's capabilities manager answers: "CapabilitiesMatch" and, when
// something differs, "MismatchedCapabilities"; error 66 for a malformed requirement.
class PLNCapabilitiesManager {
public:
    static PLNCapabilitiesManager& defaultManager();
    Result<PLNValue> checkCapabilities(const PLNValue& required, const std::optional<PLNValue>& options);
};

class PLNBundle : public std::enable_shared_from_this<PLNBundle> {
public:
    virtual ~PLNBundle() = default;

    // Factories make the class they are called on, through T's constructor and validation.
    template <class T = PLNBundle>
    static Result<std::shared_ptr<T>> bundleForURL(const fs::path& url) {
        auto b = std::shared_ptr<T>(new T());
        b->setLocation(url);
        if (auto st = b->validate(); !st) return st.error();
        return b;
    }
    // The first item with the extension in the directory; an error with no object when none.
    template <class T = PLNBundle>
    static Result<std::shared_ptr<T>> bundleWithExtension(const std::string& extension, const fs::path& directory) {
        auto b = std::shared_ptr<T>(new T());
        if (auto st = b->scanForBundleInDirectory(directory, extension); !st) return st.error();
        if (auto st = b->validate(); !st) return st.error();
        return b;
    }
    static bool bundleIsBlacklisted(const fs::path& url);

    std::optional<std::string> identifier();
    const std::string& bundleName() const { return bundleName_; }
    fs::path bundleParentDirectoryURL();
    fs::path bundleURL();
    std::optional<PLNValue> infoPlistSubset();
    int32_t bundleType();
    std::string bundleTypeDescription();
    std::optional<std::string> minimumOSVersion();
    std::optional<PLNValue> deviceFamilies();
    std::optional<PLNValue> supportedDevices();
    virtual bool needsDataContainer() { return false; }
    virtual std::string description();

    Result<std::vector<std::shared_ptr<PLNPluginKitPluginBundle>>> pluginKitBundles(bool skipPlatformValidation = false);
    Result<std::vector<std::shared_ptr<PLNExecutableBundle>>> frameworkBundles();
    Result<std::vector<std::shared_ptr<PLNExecutableBundle>>> qpcServiceBundles();

    Status isApplicableToCurrentDeviceFamily();
    bool isCompatibleWithDeviceFamily(int64_t family);
    Status isApplicableToCurrentOSVersion();
    Status isApplicableToOSVersion(const std::string& version);
    Status isApplicableToCurrentDeviceCapabilities();
    Status thinningMatchesCurrentDevice();

    virtual void setBundleParentDirectoryURL(const fs::path& url);

    // The "Unknown" description for a bundle found without an error object.
    static bool isNoBundleFound(const Error& e);
    // The checks every bundle passes when it is made; subclasses add theirs.
    virtual Status validate();

protected:
    PLNBundle() = default;
    void setLocation(const fs::path& url);
    Status scanForBundleInDirectory(const fs::path& directory, const std::string& extension);
    std::string className() const;

    std::recursive_mutex lock_;

private:
    template <class T>
    Result<std::vector<std::shared_ptr<T>>> nestedBundles(const char* folder, const char* extension, int64_t code,
                                                          const char* what);

    std::optional<PLNValue> infoPlistSubset_;
    std::atomic<int32_t> bundleType_{0};
    std::optional<std::vector<std::shared_ptr<PLNPluginKitPluginBundle>>> pluginKitBundles_;
    std::optional<std::vector<std::shared_ptr<PLNExecutableBundle>>> frameworkBundles_;
    std::optional<std::vector<std::shared_ptr<PLNExecutableBundle>>> qpcServiceBundles_;
    fs::path bundleParentDirectoryURL_;
    std::string bundleName_;
};

class PLNCarrierBundle : public PLNBundle {};
