#pragma once

// Walks what is installed (bundle containers, built-in apps, frameworks, developer disk images),
// refreshes restored containers, and runs the start-up migrations after an upgrade.

#include <memory>
#include <mutex>

#include "placerd/daemon/PLNErrors.h"

class PLNExecutableBundle;
class PLNBundleContainer;

enum PLNScanOptions : uint32_t {
    PLNScanAppBundleContainers = 1,
    PLNScanVPNPluginBundleContainers = 2,
    PLNScanSystemApps = 4,
    PLNScanDiskImageApps = 8,
    PLNScanInternalApps = 16,
    PLNScanFrameworks = 32,
    PLNScanBasilaneApps = 64,
    PLNScanAll = 127,
};

class PLNFilesystemScannerDelegate {
public:
    virtual ~PLNFilesystemScannerDelegate() = default;
    virtual Status scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                        const std::shared_ptr<PLNBundleContainer>& container) = 0;
};

// The installation service's all-identifiers lock (InstallationLocks.h), held for writing while a
// scan runs; the flag tells whether a scan holds it.
void PLNLockAllIdentifiers(bool forWriting);
void PLNUnlockAllIdentifiers();
bool PLNAllIdentifiersLockedForWriting();

class PLNFilesystemScanner {
public:
    explicit PLNFilesystemScanner(uint32_t options = PLNScanAll) : options_(options) {}
    // Set and read from any thread.
    std::shared_ptr<PLNFilesystemScannerDelegate> delegate() const {
        std::lock_guard l(delegateMutex_);
        return delegate_;
    }
    void setDelegate(const std::shared_ptr<PLNFilesystemScannerDelegate>& d) {
        std::lock_guard l(delegateMutex_);
        delegate_ = d;
    }
    Status performScan();

private:
    void scanBundleContainers(int contentClass);
    void scanAppsDirectory(const fs::path& dir);
    void scanFrameworkDirectory(const fs::path& dir);
    void hand(const std::shared_ptr<PLNExecutableBundle>& b, const std::shared_ptr<PLNBundleContainer>& c);

    mutable std::mutex delegateMutex_;
    // Held by the scanner: a delegate handed over without another owner still hears every bundle.
    std::shared_ptr<PLNFilesystemScannerDelegate> delegate_;
    uint32_t options_;
};

class PLNContainerRestoration {
public:
    static Status processRestoredContainerWithIdentifier(const std::string& identifier, int contentClass);
};

class PLNSystemAppDataContainerMigrator {
public:
    Status performMigration();
    Status migrateContainer(const fs::path& dir);
};

class PLNObsoleteUpgradeCleaner {
public:
    Status cleanUpgrades();
};
