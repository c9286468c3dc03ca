#pragma once

// One install request from the package a client named to the installed, registered app: staging
// through the helper, extraction, discovery of the installables, termination assertions and write
// locks, the blacklist, each installable's stages, and the clean-up that always runs.

#include <memory>
#include <string>
#include <vector>

#include "placerd/daemon/PLNApplicationTerminationAssertion.h"
#include "placerd/daemon/service/PLNInstallable.h"

class PLNClientConnection;

class PLNInstaller {
public:
    using Progress = std::function<void(const std::string& status, std::optional<uint32_t> percent)>;
    PLNInstaller(fs::path url, PLNValue options, Progress progress);
    ~PLNInstaller();

    Status performInstallation();
    const PLNValue& receipt() const { return receipt_; }
    // Problems met after an app went live, as text; empty when there were none.
    const std::vector<std::string>& warnings() const { return warnings_; }
    uint64_t waitingTime() const { return waitingTime_; }

    // Tests: every installable the driver makes passes through this (nullptr restores).
    using InstallableWrapper = std::function<std::shared_ptr<PLNInstallable>(std::shared_ptr<PLNInstallable>)>;
    static void setInstallableWrapperForTests(InstallableWrapper wrapper);

private:
    Status takeOwnershipOfInstallable();
    Status setupPackageState();
    Status extractPackage();
    Status discoverOrderedInstallables();
    Result<std::vector<std::shared_ptr<PLNBundle>>> bundlesAtURL(const fs::path& dir);
    void acquireTerminationAssertions(const std::vector<std::shared_ptr<PLNBundle>>& bundles);
    void writeLockBundles(const std::vector<std::shared_ptr<PLNBundle>>& bundles);
    std::string scenarioFor(PLNInstallable& installable);
    void cleanUp();
    void fire(const std::string& status, std::optional<uint32_t> percent) {
        if (progress_) progress_(status, percent);
    }

    fs::path path_;
    PLNValue options_;
    Progress progress_;
    fs::path stagingRoot_, stagingPath_;
    int32_t packageFormat_ = 0;
    std::vector<std::shared_ptr<PLNInstallable>> orderedInstallables_;
    std::vector<PLNApplicationTerminationAssertionPtr> assertions_;
    std::vector<std::string> lockedIdentifiers_;
    bool locked_ = false;
    bool cleanedUp_ = false;
    uint64_t stagingTime_ = 0, waitingTime_ = 0, preflightAndPatchTime_ = 0, verificationTime_ = 0;
    PLNValue receipt_ = PLNValue::dictionary({});
    std::vector<std::string> warnings_;
};
