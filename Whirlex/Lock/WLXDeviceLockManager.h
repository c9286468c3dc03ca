#pragma once

// The shell's view of the device passcode lock that the key bag enforces: whether the device is
// passcode-locked, the check of a typed passcode, failed attempts, blocking after failures, the
// lockout (or erase) after ten, and locking as soon as nothing keeps the device unlocked. The
// failure state survives restarts in the lockout journal. Main queue throughout.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Lock/WLXDeviceLockDisableAssertion.h"
#include "kestros/base/Error.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/security/Digest.h"

namespace kestros::wlx {
class WLXPITimer;
}
namespace kestros::prefs {
class PairedPreferencesManager;
}

namespace whirlex {

class WLXDeviceLockJournal;
class WLXLockedAirplaneModeController;

inline constexpr const char* kWLXDeviceLockStateDidChangeNotification = "WLXDeviceLockStateDidChange";
inline constexpr const char* kWLXSDeviceBlockedStateDidChangeNotification = "WLXSDeviceBlockedStateDidChange";
// The paired-unlock service's notice that the phone removed the lockout. Any process can post the
// name, so it counts only from a poster whose installed program holds the service's entitlement.
inline constexpr const char* kWLXPairedUnlockDidRemoveLockoutNotification = "com.quillon.pairedunlock.didremovelockout";
inline constexpr const char* kWLXPairedUnlockServiceEntitlement = "com.quillon.pairedunlock.service";

// The platform services around the lock that have no stand-in of their own on this machine: the
// paired-unlock client, the paired-device registry and the passcode view's blocking table.
struct WLXDeviceLockPlatform {
    std::function<void()> syncPasscodeState;
    std::function<std::vector<std::string>()> pairedDevices;
    // Unpairs (none: every device) and erases when asked; done, when given, hears of a failure.
    std::function<void(std::optional<std::string> device, bool obliterate,
                       std::function<void(std::optional<kestros::Error>)> done)>
        unpair;
    std::function<int64_t(int64_t failedAttempts)> minutesToBlockForFailedPasscodeAttempts;
    static WLXDeviceLockPlatform standard();
};

class WLXDeviceLockManager : public WLXSharedComponent<WLXDeviceLockManager>,
                             public std::enable_shared_from_this<WLXDeviceLockManager> {
public:
    static constexpr const char* kComponentName = "WLXDeviceLockManager";
    static constexpr int32_t kLockStateLocked = 0;
    static constexpr int32_t kLockStateUnlocked = 1;
    static constexpr int32_t kLockStateLockRequested = 2;
    static constexpr int64_t kMaxMinutesToBlock = 60;
    static constexpr int64_t kMaxFailedAttempts = 10;

    static std::shared_ptr<WLXDeviceLockManager> sharedInstanceIfExists() {
        return exists() ? sharedInstance() : nullptr;
    }
    // Tests replace the platform services before the manager exists.
    static void setPlatformForTests(std::optional<WLXDeviceLockPlatform> platform);

    ~WLXDeviceLockManager();

    bool isPasscodeLocked();
    bool isBlocked() const;
    // True in lockout; otherwise the seconds until attempts may resume (0 when not blocked).
    bool isPermanentlyBlocked(double* secondsUntilUnblock) const;
    bool deviceHasPasscodeSet() const;
    bool hasActiveForceNoLockAssertion() const;
    // When the shell last asked the platform to lock (seconds since 2001; 0 before). The
    // compliance check reads it from its own queue.
    double lastLockDate() const { return lastLockTimestamp_.load(); }
    int64_t maxMinutesToBlock() const { return kMaxMinutesToBlock; }
    int32_t lockState() const { return lockState_; }

    // Every check counts: while blocked nothing is checked, a failure is counted (the same wrong
    // passcode twice in a row once) and written to the journal.
    bool attemptUnlockWithPasscode(const std::string& passcode);
    void passcodeLockNow();
    // Erases through the paired-device registry (asked once more, for every device, when the
    // first request fails). done, when given, hears the outcome: none once the erase is under
    // way, the error when the second request failed too.
    void obliterateDevice(std::function<void(std::optional<kestros::Error>)> done = nullptr);
    void notifyLockState();

    bool addDeviceLockDisableAssertion(const WLXDeviceLockDisableAssertion* assertion);
    void removeDeviceLockDisableAssertion(const WLXDeviceLockDisableAssertion* assertion);
    int deviceLockDisableAssertions() const { return int(assertions_.count()); }

    // Tests: the key bag reports this state (locked or not) at once, as its notice would.
    void setPasscodeLocked(bool locked);
    const WLXDeviceLockJournal& journal() const { return *journal_; }
    bool hasUnblockTimer() const { return unblockTimer_ != nullptr; }
    bool hasPreferenceSyncManager() const { return simplePasscodePreferenceSyncManager_ != nullptr; }
    const std::shared_ptr<kestros::wlx::WLXPITimer>& unblockTimer() const { return unblockTimer_; }

private:
    friend class WLXSharedComponent<WLXDeviceLockManager>;
    WLXDeviceLockManager();
    void didCreate();

    void unblock();
    void fullyUnblock();
    void setUnblockTime(double absoluteTime);
    void updateDeviceLockState();
    void enablePasscodeLockImmediately(bool immediately);
    void setLockState(int32_t state, bool alwaysNotify);
    void noteBacklightWillTurnOn();
    void noteBacklightDidTurnOn();
    void noteBacklightDidTurnOff();
    void takeScreenOnAssertionIfNeeded();
    void keyBagLockStatusChanged();
    // On the thread the broker reports the post on, while it names the poster.
    void pairedUnlockDidRemoveLockoutPosted();
    void noteRefusedLockoutRemoval(int32_t poster);
    void pairedUnlockDidRemoveLockout();
    void profileConnectionDidReceivePasscodeChanged();
    int keyBagDeviceLockState() const;
    kestros::security::Bytes attemptDigest(const std::string& passcode) const;

    WLXDeviceLockPlatform platform_;
    WLXDeviceLockAssertionManager assertions_;
    int32_t lockState_ = kLockStateLocked;
    std::unique_ptr<WLXDeviceLockDisableAssertion> transientPasscodeCheckingAssertion_;
    std::unique_ptr<WLXDeviceLockDisableAssertion> screenOnAssertion_;
    std::atomic<double> lastLockTimestamp_{0};
    // A keyed digest of the last failed passcode, never the passcode itself.
    kestros::security::Bytes lastIncorrectAttemptDigest_;
    kestros::security::Bytes attemptKey_;
    double unblockTime_ = 0;
    bool inLockout_ = false;
    std::shared_ptr<kestros::wlx::WLXPITimer> unblockTimer_;
    bool attemptingPasscodeUnlock_ = false;
    std::unique_ptr<WLXDeviceLockJournal> journal_;
    std::unique_ptr<kestros::prefs::PairedPreferencesManager> simplePasscodePreferenceSyncManager_;
    std::unique_ptr<WLXLockedAirplaneModeController> airplaneSafeguard_;
    std::optional<int> keyBagStateForTests_;
    std::vector<kestros::notify::ObserverToken> observers_;
    std::vector<int> notifyTokens_;
    // Refusals of the lockout-removal notice: one log line per interval at most, the rest counted
    // into the next line (anyone can post the notice, as often as it likes). Broker thread.
    static constexpr int64_t kRefusalLogIntervalNanoseconds = 5'000'000'000;
    std::mutex refusalLogMutex_;
    std::optional<int64_t> lastRefusalLogNanoseconds_;
    uint64_t unloggedRefusals_ = 0;
};

}  // namespace whirlex
