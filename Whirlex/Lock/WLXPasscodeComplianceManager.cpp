/*
 * Answers whether the device passcode meets policy from a cached value, and sets up unlocking by
 * the phone while an alphanumeric passcode is required but none is set. The cache, the pairing
 * state and the phone's passcode state are changed on one serial queue, and public getters read
 * them by blocking on it. Queries, backlight-off events and explicit requests queue a refresh, and
 * a refresh that finds a warning may start pairing. Pairing goes from None to Waiting while the
 * phone is asked, to Ready once it answers, and to Complete when enabling succeeds; a failure or a
 * policy change returns it to None.
 */
#include "Whirlex/Lock/WLXPasscodeComplianceManager.h"

#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;
namespace keybag = kestros::security::keybag;
using kestros::security::pairedunlock::UnlockConnection;

namespace {

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

const char* pairingName(WLXPasscodeComplianceSilentPairingState s) {
    switch (s) {
    case WLXPasscodeComplianceSilentPairingStateNone: return "WLXPasscodeComplianceSilentPairingStateNone";
    case WLXPasscodeComplianceSilentPairingStateWaiting: return "WLXPasscodeComplianceSilentPairingStateWaiting";
    case WLXPasscodeComplianceSilentPairingStateReady: return "WLXPasscodeComplianceSilentPairingStateReady";
    case WLXPasscodeComplianceSilentPairingStateComplete: return "WLXPasscodeComplianceSilentPairingStateComplete";
    }
    // Reached only by a value outside the enumerators, so a log line still gets some text.
    return "?";
}
const char* phoneName(WLXPasscodeCompliancePhonePasscodeState s) {
    switch (s) {
    case WLXPasscodeCompliancePhonePasscodeStateUnknown: return "WLXPasscodeCompliancePhonePasscodeStateUnknown";
    case WLXPasscodeCompliancePhonePasscodeStateNo: return "WLXPasscodeCompliancePhonePasscodeStateNo";
    case WLXPasscodeCompliancePhonePasscodeStateYes: return "WLXPasscodeCompliancePhonePasscodeStateYes";
    }
    return "?";
}

}  // namespace

// -1 means no policy registration was made, so there is nothing to cancel.
WLXPasscodeComplianceManager::~WLXPasscodeComplianceManager() {
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (policyToken_ != -1) notify::notify_cancel(policyToken_);
}

// Set-up is here rather than in the constructor because weak_from_this yields an empty pointer
// until a shared_ptr owns the object.
void WLXPasscodeComplianceManager::didCreate() {
    std::weak_ptr<WLXPasscodeComplianceManager> weak = weak_from_this();
    observers_.push_back(notify::NotificationCenter::defaultCenter().addWeakObserver<WLXPasscodeComplianceManager>(
        weak, wlx::WLXPIBacklightDidTurnOff, nullptr,
        [](WLXPasscodeComplianceManager& self, const notify::Notification&) { self.noteBacklightDidTurnOff(); }));
    // The profile's passcode-policy changes.
    queue_ = dispatch::Queue::createSerial(kQueueLabel);
    // The callback is delivered on the compliance queue, which therefore has to exist before this
    // registration.
    notify::notify_register_dispatch(keybag::kPasscodePolicyChangedNotification, &policyToken_, queue_, [weak](int) {
        if (auto self = weak.lock()) self->profileConnectionDidReceivePasscodePolicyChanged();
    });
    // Until the first refresh finishes, the device counts as compliant.
    cachedIsCompliant_ = true;
    silentPairingState_ = WLXPasscodeComplianceSilentPairingStateNone;
    phonePasscodeState_ = WLXPasscodeCompliancePhonePasscodeStateUnknown;
    // Must come before the block below, whose pairing check may use the connection at once.
    connection_ = UnlockConnection::create(weak);
    queue_->async([weak] {
        if (auto self = weak.lock()) self->prepareForUnlockOnlyPairingIfNeeded();
    });
}

bool WLXPasscodeComplianceManager::passcodeShouldBeAlphanumeric() { return keybag::alphanumericPasscodeRequired(); }
bool WLXPasscodeComplianceManager::passcodeIsAlphanumeric() {
    return keybag::unlockScreenType() == int(keybag::PasscodeKind::Alphanumeric);
}

// Reads the fields without synchronising, so it belongs on the compliance queue. Code elsewhere
// goes through description(), which blocks on that queue.
std::string WLXPasscodeComplianceManager::descriptionOnQueue() const {
    return fmt::format("<WLXPasscodeComplianceManager: {}> (cachedIsCompliant = {}, silentPairingState = {}, phonePasscodeState = {})",
                       static_cast<const void*>(this), yesNo(cachedIsCompliant_), pairingName(silentPairingState_),
                       phoneName(phonePasscodeState_));
}

std::string WLXPasscodeComplianceManager::description() {
    std::string d;
    queue_->sync([&] { d = descriptionOnQueue(); });
    return d;
}

// This and the other blocking getters must not be called from the compliance queue: a serial queue
// waiting on itself never continues.
bool WLXPasscodeComplianceManager::cachedIsCompliant() {
    bool v = false;
    queue_->sync([&] { v = cachedIsCompliant_; });
    return v;
}
WLXPasscodeComplianceSilentPairingState WLXPasscodeComplianceManager::silentPairingState() {
    auto v = WLXPasscodeComplianceSilentPairingStateNone;
    queue_->sync([&] { v = silentPairingState_; });
    return v;
}
WLXPasscodeCompliancePhonePasscodeState WLXPasscodeComplianceManager::phonePasscodeState() {
    auto v = WLXPasscodeCompliancePhonePasscodeStateUnknown;
    queue_->sync([&] { v = phonePasscodeState_; });
    return v;
}

// Returns the old answer at once and queues a refresh, so a change shows up in a later call. It
// blocks on the compliance queue and must not run there.
bool WLXPasscodeComplianceManager::isPasscodeCompliant() {
    // The device lock manager's assertions are the main queue's: asked here, used in order below.
    auto lock = WLXDeviceLockManager::sharedInstanceIfExists();
    const bool forceNoLock = lock && lock->hasActiveForceNoLockAssertion();
    const bool alphanumericRequired = passcodeShouldBeAlphanumeric();
    bool compliant = false;
    std::string description;
    queue_->sync([&] {
        // First match wins. With the cache false, no pairing under way, an alphanumeric policy and
        // an unknown phone state, the answer is yes, because the phone has not replied yet. Once
        // the phone state is known, the same case depends only on the force-no-lock assertion.
        if (cachedIsCompliant_) compliant = true;
        else if (silentPairingState_ != WLXPasscodeComplianceSilentPairingStateNone) compliant = true;
        else if (alphanumericRequired && phonePasscodeState_ == WLXPasscodeCompliancePhonePasscodeStateUnknown) compliant = true;
        else compliant = forceNoLock;
        // Taken in the same block as the decision, so the logged state is the one the answer came
        // from.
        description = descriptionOnQueue();
    });
    KESTROS_LOG(log::kInfo, "return isCompliant = {} {}", yesNo(compliant), description);
    std::weak_ptr<WLXPasscodeComplianceManager> weak = weak_from_this();
    // Queued after the read above, so this refresh cannot alter the value being returned.
    queue_->async([weak] {
        if (auto self = weak.lock()) self->updateCompliance();
    });
    return compliant;
}

void WLXPasscodeComplianceManager::recomputeUserComplianceWarning() {
    std::weak_ptr<WLXPasscodeComplianceManager> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->updateCompliance();
    });
}

void WLXPasscodeComplianceManager::noteBacklightDidTurnOff() {
    std::weak_ptr<WLXPasscodeComplianceManager> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->updateCompliance();
    });
}

// Runs on the compliance queue. Without a device lock manager, a last lock date of 0 is passed to
// the policy check.
void WLXPasscodeComplianceManager::updateCompliance() {
    KESTROS_LOG(log::kInfo, "updating compliance {}", descriptionOnQueue());
    auto lock = WLXDeviceLockManager::sharedInstanceIfExists();
    const bool warning = security::compliance::passcodeComplianceWarning(lock ? lock->lastLockDate() : 0);
    cachedIsCompliant_ = !warning;
    KESTROS_LOG(log::kInfo, "compliance updated {}", descriptionOnQueue());
    // Pairing is considered only while there is a warning; a compliant result leaves the pairing
    // state untouched.
    if (warning) prepareForUnlockOnlyPairingIfNeeded();
}

// Runs on the compliance queue and may be called repeatedly: the current states decide whether it
// does nothing, asks the phone for its state, or starts pairing.
void WLXPasscodeComplianceManager::prepareForUnlockOnlyPairingIfNeeded() {
    const bool passcodeSet = keybag::isPasscodeSet();
    // A completed pairing does not outlast the passcode. Going back to None lets the rest of this
    // method begin a new pairing in the same pass.
    if (!passcodeSet && silentPairingState_ == WLXPasscodeComplianceSilentPairingStateComplete) {
        KESTROS_LOG(log::kInfo, "Clearing pairing state since there is no longer a passcode {}", descriptionOnQueue());
        silentPairingState_ = WLXPasscodeComplianceSilentPairingStateNone;
    }
    // Nothing to do when the policy does not ask for an alphanumeric passcode, or the one that is
    // set already is.
    if (!passcodeShouldBeAlphanumeric() || (passcodeSet && passcodeIsAlphanumeric())) return;
    KESTROS_LOG(log::kInfo, "isPasscodeSet = {}, _silentPairingState = {}, shouldCheckPhoneLockState = {}", yesNo(passcodeSet),
                pairingName(silentPairingState_), yesNo(phonePasscodeState_ != WLXPasscodeCompliancePhonePasscodeStateYes));
    // A passcode that is set but not alphanumeric, or a pairing already at Ready, needs just the
    // phone's state, and not even that once it is known to have a passcode. Waiting is absent from
    // the test, so with no passcode set a later pass asks again with a follow-up.
    if (passcodeSet || silentPairingState_ == WLXPasscodeComplianceSilentPairingStateReady ||
        silentPairingState_ == WLXPasscodeComplianceSilentPairingStateComplete) {
        if (phonePasscodeState_ == WLXPasscodeCompliancePhonePasscodeStateYes) {
            KESTROS_LOG(log::kInfo, "No need to check phone lock state");
            return;
        }
        askPhone(false);
        return;
    }
    // Set before asking, so isPasscodeCompliant already answers yes while the phone's reply is
    // outstanding.
    silentPairingState_ = WLXPasscodeComplianceSilentPairingStateWaiting;
    askPhone(true);
}

// followUp tells whether the reply should also advance pairing, or just record if the phone has a
// passcode.
void WLXPasscodeComplianceManager::askPhone(bool followUp) {
    KESTROS_LOG(log::kInfo, "checking phone lock state, unlockConnection = {} {}", static_cast<const void*>(connection_.get()),
                descriptionOnQueue());
    std::weak_ptr<WLXPasscodeComplianceManager> weak = weak_from_this();
    connection_->getRemoteDeviceState([weak, followUp](std::optional<security::pairedunlock::RemoteDeviceState> state,
                                                        std::optional<Error> error) {
        // An error or a missing state changes no field: a pairing at Waiting stays there until a
        // later pass asks again.
        if (error || !state) {
            KESTROS_LOG(log::kErr, "Unlock pairing error {}", error ? error->description() : std::string("(no state)"));
            return;
        }
        KESTROS_LOG(log::kInfo, "Got remote device state (has passcode {}, is locked {})", int(state->hasPasscode), int(state->isLocked));
        auto self = weak.lock();
        if (!self) return;
        // The reply is copied and moved to the compliance queue, where the fields may be written.
        // The second weak lock covers the manager going away before the block runs.
        self->queue_->async([weak, s = *state, followUp] {
            auto me = weak.lock();
            if (!me) return;
            me->phonePasscodeState_ = s.hasPasscode ? WLXPasscodeCompliancePhonePasscodeStateYes : WLXPasscodeCompliancePhonePasscodeStateNo;
            if (followUp) me->pairingFollowUp(s.hasPasscode, s.isLocked);
        });
    });
}

// Only a phone that has a passcode and is unlocked is paired at once. A locked phone, or one
// without a passcode, leads to a request for its next unlock instead, and the state stays Ready
// meanwhile.
void WLXPasscodeComplianceManager::pairingFollowUp(bool hasPasscode, bool isLocked) {
    silentPairingState_ = WLXPasscodeComplianceSilentPairingStateReady;
    if (hasPasscode && !isLocked) {
        KESTROS_LOG(log::kInfo, "Phone is unlocked; starting unlock pairing {}", descriptionOnQueue());
        connection_->enableOnlyRemoteUnlockWithPasscode("");
        return;
    }
    connection_->requestRemoteDeviceUnlockNotification();
    KESTROS_LOG(log::kInfo, "Requested notification of next remote device unlock {}", descriptionOnQueue());
}

// The continuation of the request made in pairingFollowUp. An unlock is taken as proof that the
// phone has a passcode, so the state becomes Yes without asking again.
void WLXPasscodeComplianceManager::unlockConnectionRemoteDeviceDidUnlock(UnlockConnection&) {
    std::weak_ptr<WLXPasscodeComplianceManager> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        KESTROS_LOG(log::kInfo, "Remote device unlocked");
        self->phonePasscodeState_ = WLXPasscodeCompliancePhonePasscodeStateYes;
        // A finished pairing is not enabled a second time; any other state goes on to enabling.
        if (self->silentPairingState_ == WLXPasscodeComplianceSilentPairingStateComplete) return;
        KESTROS_LOG(log::kInfo, "Enabling unlock, {}", self->descriptionOnQueue());
        self->connection_->enableOnlyRemoteUnlockWithPasscode("");
    });
}

// The outcome of both enabling calls arrives here and is moved to the compliance queue.
void WLXPasscodeComplianceManager::unlockConnectionDidEnableOnlyRemoteUnlock(UnlockConnection&, bool success,
                                                                            std::optional<Error> error) {
    std::weak_ptr<WLXPasscodeComplianceManager> weak = weak_from_this();
    queue_->async([weak, success, error] {
        auto self = weak.lock();
        if (!self) return;
        KESTROS_LOG(log::kInfo, "Unlock enabling {}{}", success ? "succeeded" : "FAILED ",
                    success ? std::string() : (error ? error->description() : std::string("(no error)")));
        if (success) {
            self->silentPairingState_ = WLXPasscodeComplianceSilentPairingStateComplete;
            // Set directly so that readers need not wait for the next refresh, which may still
            // replace it.
            self->cachedIsCompliant_ = true;
        } else {
            // Back to None, so pairing no longer makes isPasscodeCompliant answer yes, and a later
            // pass can start again from Waiting.
            self->silentPairingState_ = WLXPasscodeComplianceSilentPairingStateNone;
        }
    });
}

// Public, so it queues its work even though the policy notification already arrives on the
// compliance queue.
void WLXPasscodeComplianceManager::profileConnectionDidReceivePasscodePolicyChanged() {
    KESTROS_LOG(log::kInfo, "Passcode policy changed, resetting pairing state!");
    std::weak_ptr<WLXPasscodeComplianceManager> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Even a completed pairing is dropped, since it was made under the previous policy. The
        // phone's passcode state is kept, as the policy does not affect it.
        self->silentPairingState_ = WLXPasscodeComplianceSilentPairingStateNone;
        self->prepareForUnlockOnlyPairingIfNeeded();
    });
}

}  // namespace whirlex
