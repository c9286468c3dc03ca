#pragma once

// Protection classes: a change walk over files and folders that reports a locked device, and the
// class of a new app's data container from its entitlements.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "placerd/daemon/PLNErrors.h"

class PLNDataContainer;
class PLNExecutableBundle;

enum PLNDataProtectionChangeType : int32_t {
    PLNChangeDirectories = 1,
    PLNChangeFiles = 2,
    PLNNeverWeakenFiles = 4,
};

class PLNDataProtectionChangeOperation {
public:
    using Completion = std::function<void(bool deviceWasLocked, std::optional<Error> error)>;
    PLNDataProtectionChangeOperation(std::vector<fs::path> urls, int32_t newClass, int32_t changeType)
        : urls_(std::move(urls)), newClass_(newClass), operationType_(changeType) {}
    static std::shared_ptr<PLNDataProtectionChangeOperation> dataProtectionChangeOperationForURLs(
        std::vector<fs::path> urls, int32_t cls, int32_t type) {
        return std::make_shared<PLNDataProtectionChangeOperation>(std::move(urls), cls, type);
    }
    static std::shared_ptr<PLNDataProtectionChangeOperation> dataProtectionChangeOperationForURL(const fs::path& url,
                                                                                                 int32_t cls, int32_t type) {
        return dataProtectionChangeOperationForURLs({url}, cls, type);
    }
    void setCompletionBlock(Completion c) {
        std::lock_guard lock(completionLock_);
        completion_ = std::move(c);
    }
    Completion completionBlock() const {
        std::lock_guard lock(completionLock_);
        return completion_;
    }
    void performChangeOperation();
    bool runChangeOperation(bool* wasLocked, std::optional<Error>* error);

private:
    std::vector<fs::path> urls_;
    int32_t newClass_;
    int32_t operationType_;
    mutable std::mutex completionLock_;
    Completion completion_;
};

// The class an entitlement value names; 0 (logged) for an unknown one.
int32_t PLNGetDataProtectionClass(const std::string& value);

class PLNContainerProtectionManager {
public:
    static PLNContainerProtectionManager& defaultManager();
    void setDataProtectionOnDataContainer(const std::shared_ptr<PLNDataContainer>& container,
                                          const std::shared_ptr<PLNExecutableBundle>& bundle, bool retryIfLocked);
    // The class the bundle's entitlements ask for.
    int32_t dataProtectionClassForBundle(const std::shared_ptr<PLNExecutableBundle>& bundle);
};
