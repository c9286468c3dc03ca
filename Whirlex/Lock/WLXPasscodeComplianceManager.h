#pragma once

// Whether the device passcode satisfies the managed policy, cached, and the silent set-up of
// unlock-only pairing with the phone when the policy asks for an alphanumeric passcode. Every
// field lives on the compliance queue; the phone's and the profile's callbacks queue onto it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/security/PairedUnlock.h"

namespace whirlex {

enum WLXPasscodeComplianceSilentPairingState : int64_t {
    WLXPasscodeComplianceSilentPairingStateNone = 0,
    WLXPasscodeComplianceSilentPairingStateWaiting = 1,
    WLXPasscodeComplianceSilentPairingStateReady = 2,
    WLXPasscodeComplianceSilentPairingStateComplete = 3,
};
enum WLXPasscodeCompliancePhonePasscodeState : int64_t {
    WLXPasscodeCompliancePhonePasscodeStateUnknown = 0,
    WLXPasscodeCompliancePhonePasscodeStateNo = 1,
    WLXPasscodeCompliancePhonePasscodeStateYes = 2,
};

class WLXPasscodeComplianceManager : public WLXSharedComponent<WLXPasscodeComplianceManager>,
                                     public kestros::security::pairedunlock::UnlockConnectionDelegate,
                                     public std::enable_shared_from_this<WLXPasscodeComplianceManager> {
public:
    static constexpr const char* kComponentName = "WLXPasscodeComplianceManager";
    static constexpr const char* kQueueLabel = "com.quillon.whirlex.wlxpasscodecompliancemanager";
    ~WLXPasscodeComplianceManager() override;

    // The answer cached before this call (a refresh follows). Never on the compliance queue.
    bool isPasscodeCompliant();
    std::string description();

    bool cachedIsCompliant();
    WLXPasscodeComplianceSilentPairingState silentPairingState();
    WLXPasscodeCompliancePhonePasscodeState phonePasscodeState();
    const kestros::dispatch::QueuePtr& complianceCheckQueue() const { return queue_; }
    const std::shared_ptr<kestros::security::pairedunlock::UnlockConnection>& unlockConnection() const { return connection_; }

    void profileConnectionDidReceivePasscodePolicyChanged();
    // Works the compliance answer out again on the compliance queue (the device lock manager asks
    // once the device has no passcode).
    void recomputeUserComplianceWarning();
    void unlockConnectionRemoteDeviceDidUnlock(kestros::security::pairedunlock::UnlockConnection&) override;
    void unlockConnectionDidEnableOnlyRemoteUnlock(kestros::security::pairedunlock::UnlockConnection&, bool success,
                                                   std::optional<kestros::Error> error) override;

private:
    friend class WLXSharedComponent<WLXPasscodeComplianceManager>;
    WLXPasscodeComplianceManager() = default;
    void didCreate();
    // On the compliance queue.
    void updateCompliance();
    void prepareForUnlockOnlyPairingIfNeeded();
    void askPhone(bool pairingFollowUp);
    void pairingFollowUp(bool hasPasscode, bool isLocked);
    std::string descriptionOnQueue() const;
    static bool passcodeShouldBeAlphanumeric();
    static bool passcodeIsAlphanumeric();
    void noteBacklightDidTurnOff();

    bool cachedIsCompliant_ = true;
    kestros::dispatch::QueuePtr queue_;
    WLXPasscodeComplianceSilentPairingState silentPairingState_ = WLXPasscodeComplianceSilentPairingStateNone;
    WLXPasscodeCompliancePhonePasscodeState phonePasscodeState_ = WLXPasscodeCompliancePhonePasscodeStateUnknown;
    std::shared_ptr<kestros::security::pairedunlock::UnlockConnection> connection_;
    std::vector<kestros::notify::ObserverToken> observers_;
    int policyToken_ = -1;
};

}  // namespace whirlex
