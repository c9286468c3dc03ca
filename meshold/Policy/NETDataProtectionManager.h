#pragma once

// Knows which data-protection classes can be read now, from the device's lock state, so that
// connections whose data needs a class wait until it is available; tells registered handlers
// when that changes, and marks each path the connection library evaluates. Created once at
// start-up; main queue except the path hook, which reads the class.
//
// The class is the lowest one readable: 4 until the first unlock since start, 1 while unlocked,
// 3 when locked again. It never goes back to 4 before a restart.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestros/net/ConnectionPath.h"

class NETDataProtectionManagerDelegate {
public:
    virtual ~NETDataProtectionManagerDelegate() = default;
    virtual void handleDataProtectionChange() = 0;
};

class NETDataProtectionManager : public std::enable_shared_from_this<NETDataProtectionManager> {
public:
    static std::shared_ptr<NETDataProtectionManager> sharedNETDataProtectionManager();

    void registerChangeHandler(const std::shared_ptr<NETDataProtectionManagerDelegate>& handler);
    // Only for parameters that ask for a data-protection class.
    void registerChangeHandlerIfNeededByParameters(const std::shared_ptr<NETDataProtectionManagerDelegate>& handler,
                                                   const kestros::net::nw_parameters_t& parameters);
    void unregisterChangeHandler(const std::shared_ptr<NETDataProtectionManagerDelegate>& handler);

    int32_t protectionClass() const { return protectionClass_.load(std::memory_order_relaxed); }
    // Class 0 (no protection) is always available.
    bool dataProtectionClassAvailable(int32_t protectionClass) const;
    // The connection library's protection-class hook.
    void setPathProtectionClassSatisfied(const kestros::net::nw_path_t& path);
    // A lock-state change (false) or the shell's finished unlock (true): reads the lock state.
    void handleLockwellStatusEventFinishedUnlock(bool finishedUnlock);

    // "-- Data Protection Class: <class> --"
    std::string privateDescription() const;
    static std::string protectionClassName(int32_t protectionClass);

    struct Private;
    explicit NETDataProtectionManager(Private);

private:
    void init();
    std::atomic<int32_t> protectionClass_{4};
    std::vector<std::shared_ptr<NETDataProtectionManagerDelegate>> changeHandlers_;
};
