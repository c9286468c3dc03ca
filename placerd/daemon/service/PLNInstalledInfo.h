#pragma once

// What clients learn of installed apps: the registration dictionary of one installed bundle, and
// the disk usage of apps by kind (bundle, data, group containers).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNExecutableBundle.h"

class PLNInstalledInfoGatherer {
public:
    PLNInstalledInfoGatherer(std::shared_ptr<PLNExecutableBundle> bundle, std::shared_ptr<PLNBundleContainer> bundleContainer,
                             std::shared_ptr<PLNDataContainer> dataContainer, std::string pluginOwner = {});
    Result<PLNValue> openrailDictionary();

    // "System", "User", ... for a bundle type; none for types without one.
    static std::optional<std::string> applicationType(int32_t bundleType);

private:
    // A placeholder beside a built-in app is described as the built-in app, naming the placeholder.
    void fixUpForBuiltInAppParallelPlaceholder();
    uint64_t staticDiskUsage();
    void addSandboxEnvironment(kestros::plist::Dictionary& d);
    void addGroupContainers(kestros::plist::Dictionary& d, const std::string& identifier);

    std::shared_ptr<PLNExecutableBundle> bundle_;
    std::shared_ptr<PLNExecutableBundle> builtInAppParallelPlaceholderBundle_;
    std::shared_ptr<PLNBundleContainer> bundleContainer_;
    std::shared_ptr<PLNDataContainer> dataContainer_;
    std::string pluginOwner_;
};

class PLNDiskUsageGatherer {
public:
    PLNDiskUsageGatherer(PLNValue identifiers, const PLNValue& options);
    Result<PLNValue> gatherUsageInfo();

private:
    std::optional<PLNValue> gatherForIdentifier(const std::string& identifier);
    PLNValue identifiers_;
    bool calcStatic_ = false, calcDynamic_ = false, calcShared_ = false;
};
