#pragma once

// The paired-unlock connection to the companion phone, and the managed passcode policy's
// compliance warning. The phone is simulated: tests and the device simulator say whether it has a
// passcode, whether it is locked, and when it unlocks. Only a phone the paired-device registry
// lists is asked or heard: without one every request fails and an unlock report is dropped.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"

namespace kestros::security::pairedunlock {

inline constexpr const char* kErrorDomain = "com.quillon.kestros.pairedunlock";
// The device's record that unlock from the phone was enabled (readable by its owner only).
inline constexpr const char* kRemoteUnlockRecordPath = "/var/root/Library/Kestros/PairedUnlock.plist";

class UnlockConnection;

class UnlockConnectionDelegate {
public:
    virtual ~UnlockConnectionDelegate() = default;
    virtual void unlockConnectionRemoteDeviceDidUnlock(UnlockConnection&) {}
    virtual void unlockConnectionDidEnableOnlyRemoteUnlock(UnlockConnection&, bool success, std::optional<Error> error) {}
};

struct RemoteDeviceState {
    bool hasPasscode = false;
    bool isLocked = false;
};

// Callbacks come on the caller's thread (requests) or the simulator's (unlock reports).
class UnlockConnection : public std::enable_shared_from_this<UnlockConnection> {
public:
    static std::shared_ptr<UnlockConnection> create(std::weak_ptr<UnlockConnectionDelegate> delegate);
    ~UnlockConnection();

    void getRemoteDeviceState(const std::function<void(std::optional<RemoteDeviceState>, std::optional<Error>)>& reply);
    // The delegate hears the phone's next unlock.
    void requestRemoteDeviceUnlockNotification();
    bool wantsUnlockNotification() const { return wantsUnlock_.load(); }
    // Lets the phone unlock this device from now on; the passcode text is the device's (may be empty).
    void enableOnlyRemoteUnlockWithPasscode(std::string_view passcode);

private:
    friend void simulatePhoneUnlock();
    explicit UnlockConnection(std::weak_ptr<UnlockConnectionDelegate> d) : delegate_(std::move(d)) {}
    std::weak_ptr<UnlockConnectionDelegate> delegate_;
    std::atomic<bool> wantsUnlock_{false};
};

// The simulated phone (tests, device simulator).
void setSimulatedPhoneState(RemoteDeviceState state);
// The phone unlocks: connections that asked hear it (once each), when a paired phone exists.
void simulatePhoneUnlock();
// The next enable requests fail with this error (none: they succeed).
void setEnableFailure(std::optional<Error> error);
bool onlyRemoteUnlockEnabled();
// The phone unlocks this device for the wearer. Only the paired phone may (its name is in the
// registry's list) and only once unlock from the phone was enabled here; anything else is refused
// and the device stays locked.
Status unlockDeviceFromPhone(std::string_view phoneName);
// Requests made so far, by name ("state", "notify", "enable"), for tests.
std::string requestLog();
void resetForTests();

}  // namespace kestros::security::pairedunlock

namespace kestros::security::compliance {

// Whether the device passcode falls short of the managed policy (lastLockDate: seconds since 2001
// of the device's last lock). The policy here: an alphanumeric passcode when it is required,
// unless unlocking only from the phone is enabled.
bool passcodeComplianceWarning(double lastLockDate);

}  // namespace kestros::security::compliance
