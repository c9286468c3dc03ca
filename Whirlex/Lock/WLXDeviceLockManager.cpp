/*
 * Drives the shell's passcode lock: key bag notices, typed passcodes and backlight changes come
 * in, and most end in setLockState or setUnblockTime, which store the new state and post it to
 * observers. Failures are counted in the journal and lead to a timed block, a lockout or an erase;
 * an unlock wipes all of that. Disable assertions register themselves with the manager, and when
 * the last active one goes the device is locked. The manager needs didCreate before use, since the
 * journal and the digest key are made there.
 */
#include "Whirlex/Lock/WLXDeviceLockManager.h"

#include <algorithm>
#include <utility>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Lock/WLXDeviceLockJournal.h"
#include "Whirlex/Lock/WLXLockedAirplaneModeController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/security/PairedDeviceRegistry.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/security/Random.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/PasscodeServices.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

using namespace kestros;
namespace keybag = kestros::security::keybag;

namespace {

// The shell's log category numbered 8, where the lock writes.
constexpr uint64_t kLockLog = 0x8;
constexpr double kUnblockTimerLeeway = 5;

// Held around each use of platformOverride(). As a function-local static it is built on first use,
// so a caller in another static initialiser finds it ready.
std::mutex& platformMutex() {
    static std::mutex m;
    return m;
}
// Empty means the standard services. The constructor copies the content, so a change made later
// does not reach a manager that already exists.
std::optional<WLXDeviceLockPlatform>& platformOverride() {
    static std::optional<WLXDeviceLockPlatform> p;
    return p;
}

// Wall-clock seconds on the same scale as the journal's dates, so a stored unblock time can be
// compared with it directly, even after a restart.
double now() { return time::absoluteTime(); }

}  // namespace

// ---- platform services --------------------------------------------------------------------------

WLXDeviceLockPlatform WLXDeviceLockPlatform::standard() {
    WLXDeviceLockPlatform p;
    p.syncPasscodeState = [] { KESTROS_LOG(log::kInfo, "WLXDeviceLockManager: passcode state sent to the paired phone"); };
    p.pairedDevices = [] { return security::registry::devices(); };
    p.unpair = [](std::optional<std::string> device, bool obliterate, std::function<void(std::optional<Error>)> done) {
        security::registry::unpairWithDevice(device, obliterate, done);
    };
    // The passcode view's blocking table.
    p.minutesToBlockForFailedPasscodeAttempts = &ui::WUISPasscodeViewController::minutesToBlockForFailedPasscodeAttempts;
    return p;
}

void WLXDeviceLockManager::setPlatformForTests(std::optional<WLXDeviceLockPlatform> platform) {
    std::lock_guard l(platformMutex());
    platformOverride() = std::move(platform);
}

// ---- assertions ---------------------------------------------------------------------------------

WLXDeviceLockDisableAssertion::WLXDeviceLockDisableAssertion(int32_t type, std::string identifier)
    : type_(type), identifier_(std::move(identifier)) {
    // The type and identifier are already set here, which the manager relies on when it sorts the
    // assertion by type. A refusal leaves valid_ false, and the destructor then removes nothing.
    valid_ = WLXDeviceLockManager::sharedInstance()->addDeviceLockDisableAssertion(this);
}

// Gives null when the manager refuses the assertion, so a caller holding a pointer holds an
// assertion that counts. In this code only a transient one can be refused, when the key bag does
// not grant its own assertion.
std::unique_ptr<WLXDeviceLockDisableAssertion> WLXDeviceLockDisableAssertion::create(int32_t type,
                                                                                     std::string identifier) {
    auto a = std::make_unique<WLXDeviceLockDisableAssertion>(type, std::move(identifier));
    if (!a->isValid()) return nullptr;
    return a;
}

WLXDeviceLockDisableAssertion::~WLXDeviceLockDisableAssertion() {
    if (!valid_) return;
    // The manager may have gone first (the end of the process, a test's reset).
    if (auto manager = WLXDeviceLockManager::sharedInstanceIfExists()) manager->removeDeviceLockDisableAssertion(this);
}

WLXDeviceLockAssertionManager::~WLXDeviceLockAssertionManager() {
    if (keyBagAssertion_) keybag::releaseLockAssertion(*keyBagAssertion_);
}

// The sets hold bare pointers, which stay good because each valid assertion takes itself out in
// its destructor. A type outside the three is accepted but kept nowhere, so it holds nothing back.
bool WLXDeviceLockAssertionManager::addAssertion(const WLXDeviceLockDisableAssertion* assertion) {
    switch (assertion->type()) {
    case kWLXDeviceLockDisableAssertionForceNoLock: forceNoLock_.insert(assertion); break;
    case kWLXDeviceLockDisableAssertionPreventAutoLock: preventAutoLock_.insert(assertion); break;
    case kWLXDeviceLockDisableAssertionTransient:
        // One key bag assertion serves all transient ones: the first creates it, a second only
        // joins the set, and it is released when the last of them leaves.
        if (!keyBagAssertion_) {
            auto created = keybag::createLockAssertion(plist::Value::dictionary(
                {{keybag::kAssertionTypeKey, plist::Value(keybag::kAssertionTypeTransient)}}));
            if (!created) {
                KESTROS_LOG(log::kErr, "Unable to create keybag lock assertion: {}", created.error().description());
                // Returns before the insert, so a refused assertion leaves no pointer behind in
                // the set.
                return false;
            }
            keyBagAssertion_ = *created;
        }
        transient_.insert(assertion);
        break;
    default: break;
    }
    return true;
}

void WLXDeviceLockAssertionManager::removeAssertion(const WLXDeviceLockDisableAssertion* assertion) {
    switch (assertion->type()) {
    case kWLXDeviceLockDisableAssertionForceNoLock: forceNoLock_.erase(assertion); break;
    case kWLXDeviceLockDisableAssertionPreventAutoLock: preventAutoLock_.erase(assertion); break;
    case kWLXDeviceLockDisableAssertionTransient:
        transient_.erase(assertion);
        // The member is emptied before the release call, so the same key bag assertion cannot be
        // released a second time by the destructor.
        if (transient_.empty() && keyBagAssertion_) keybag::releaseLockAssertion(*std::exchange(keyBagAssertion_, std::nullopt));
        break;
    default: break;
    }
}

// ---- the manager --------------------------------------------------------------------------------

WLXDeviceLockManager::WLXDeviceLockManager() {
    std::lock_guard l(platformMutex());
    platform_ = platformOverride() ? *platformOverride() : WLXDeviceLockPlatform::standard();
}

// Notices and the timer are stopped first, so that no new handler is started for a manager whose
// members are about to go.
WLXDeviceLockManager::~WLXDeviceLockManager() {
    notify::SystemCenter::shared().removeEveryObserver(this);
    for (int t : notifyTokens_) notify::notify_cancel(t);
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (unblockTimer_) unblockTimer_->invalidate();
    // The manager's own assertions go without asking it again.
    for (auto* a : {&transientPasscodeCheckingAssertion_, &screenOnAssertion_})
        if (*a) assertions_.removeAssertion(a->get());
}

// Runs after construction rather than in it, because weak_from_this() gives an empty pointer until
// a shared_ptr owns the manager. Every callback set up below depends on that weak pointer.
void WLXDeviceLockManager::didCreate() {
    attemptKey_ = security::randomBytes(32).valueOr(security::Bytes(32, 0x5a));
    unblockTime_ = WLXDeviceLockJournal::kDistantPast;
    // lockState_ still has its initial value, locked, so this call only reads the key bag and
    // takes no transient assertion.
    lockState_ = isPasscodeLocked() ? kLockStateLocked : kLockStateUnlocked;
    WLXPasscodeComplianceManager::sharedInstance();
    journal_ = std::make_unique<WLXDeviceLockJournal>();
    inLockout_ = journal_->isInLockout();
    // A stored unblock time is honoured after a restart, but never more than an hour from now.
    if (!inLockout_) setUnblockTime(std::min(journal_->unblockTime(), now() + double(kMaxMinutesToBlock) * 60));

    std::weak_ptr<WLXDeviceLockManager> weak = weak_from_this();
    // Registers a handler on the main queue and keeps the token only if registration succeeded, so
    // the destructor cancels real tokens only. The weak pointer turns a late delivery into
    // nothing.
    auto watch = [this, weak](const char* name, void (WLXDeviceLockManager::*handler)()) {
        int token = notify::NOTIFY_TOKEN_INVALID;
        if (notify::notify_register_dispatch(name, &token, dispatch::Queue::main(), [weak, handler](int) {
                if (auto self = weak.lock()) ((*self).*handler)();
            }) == notify::NOTIFY_STATUS_OK)
            notifyTokens_.push_back(token);
    };
    watch(keybag::kLockStatusNotification, &WLXDeviceLockManager::keyBagLockStatusChanged);
    watch(keybag::kPasscodeChangedNotification, &WLXDeviceLockManager::profileConnectionDidReceivePasscodeChanged);
    // Heard where the broker names its poster: a queued delivery no longer knows who posted.
    if (auto s = notify::SystemCenter::shared().addObserver(this, kWLXPairedUnlockDidRemoveLockoutNotification,
                                                            [weak](const std::string&) {
                                                                if (auto self = weak.lock()) self->pairedUnlockDidRemoveLockoutPosted();
                                                            });
        !s)
        KESTROS_LOG(log::kErr, "WLXDeviceLockManager: cannot observe {}: {}", kWLXPairedUnlockDidRemoveLockoutNotification,
                    s.error().description());

    auto& centre = notify::NotificationCenter::defaultCenter();
    auto observe = [&](const char* name, void (WLXDeviceLockManager::*handler)()) {
        observers_.push_back(centre.addWeakObserver<WLXDeviceLockManager>(
            weak, name, nullptr, [handler](WLXDeviceLockManager& self, const notify::Notification&) { (self.*handler)(); }));
    };
    observe(wlx::WLXPIBacklightWillTurnOn, &WLXDeviceLockManager::noteBacklightWillTurnOn);
    observe(wlx::WLXPIBacklightDidTurnOff, &WLXDeviceLockManager::noteBacklightDidTurnOff);
    observe(wlx::WLXPIBacklightDidTurnOn, &WLXDeviceLockManager::noteBacklightDidTurnOn);

    simplePasscodePreferenceSyncManager_ = std::make_unique<prefs::PairedPreferencesManager>();
    airplaneSafeguard_ = std::make_unique<WLXLockedAirplaneModeController>();
}

// The state set by setPasscodeLocked wins until a key bag notice or a successful unlock clears it.
int WLXDeviceLockManager::keyBagDeviceLockState() const {
    return keyBagStateForTests_ ? *keyBagStateForTests_ : keybag::deviceLockState();
}

// Not a plain read: while a lock is requested but not yet confirmed, it also takes a transient
// assertion, held until a later turn of the main queue. Further calls before then share it.
// Letting it go passes through removeDeviceLockDisableAssertion, which may ask for the lock again.
bool WLXDeviceLockManager::isPasscodeLocked() {
    if (lockState_ == kLockStateLockRequested && !transientPasscodeCheckingAssertion_) {
        transientPasscodeCheckingAssertion_ =
            WLXDeviceLockDisableAssertion::create(kWLXDeviceLockDisableAssertionTransient, "Checking for passcode lock");
        if (transientPasscodeCheckingAssertion_) {
            std::weak_ptr<WLXDeviceLockManager> weak = weak_from_this();
            dispatch::Queue::main()->async([weak] {
                if (auto self = weak.lock()) self->transientPasscodeCheckingAssertion_.reset();
            });
        }
    }
    int state = keyBagDeviceLockState();
    // A key bag that is still on its way to locked already counts as locked.
    return state == keybag::kDeviceLockStateLocked || state == keybag::kDeviceLockStateLocking;
}

// The comparison is strict, so attempts are allowed again at the very second of unblockTime_. The
// lockout holds whatever the time says.
bool WLXDeviceLockManager::isBlocked() const { return inLockout_ || unblockTime_ > now(); }

// In a lockout the out parameter is left untouched, so read it only after a false result. With 90
// seconds to go it returns false and writes 90; a time already past gives 0. Null is accepted.
bool WLXDeviceLockManager::isPermanentlyBlocked(double* secondsUntilUnblock) const {
    if (inLockout_) return true;
    if (secondsUntilUnblock) *secondsUntilUnblock = std::max(0.0, unblockTime_ - now());
    return false;
}

bool WLXDeviceLockManager::deviceHasPasscodeSet() const { return keybag::isPasscodeSet(); }

bool WLXDeviceLockManager::hasActiveForceNoLockAssertion() const { return assertions_.hasActiveForceNoLockAssertions(); }

// The key is made in didCreate and never stored, so digests can be compared only within the life
// of one manager.
security::Bytes WLXDeviceLockManager::attemptDigest(const std::string& passcode) const {
    return security::hmac(security::DigestAlgorithm::Sha256, attemptKey_,
                          std::span(reinterpret_cast<const uint8_t*>(passcode.data()), passcode.size()));
}

bool WLXDeviceLockManager::attemptUnlockWithPasscode(const std::string& passcode) {
    // Whoever asks, nothing is checked while attempts are blocked.
    if (isBlocked()) {
        KESTROS_LOG(log::kNotice, "Refusing passcode attempt: attempts are blocked");
        return false;
    }
    auto digest = attemptDigest(passcode);
    // Only the latest counted failure is remembered. Typing 1111, 1111, 2222, 1111 counts three
    // failures: the second entry is turned away here without asking the key bag, the last one is
    // counted because 2222 came between.
    if (!lastIncorrectAttemptDigest_.empty() && security::constantTimeEqual(digest, lastIncorrectAttemptDigest_))
        return false;
    // Tells setLockState that this unlock was typed here and not remote. It is lowered by a queued
    // block and not on return, so it covers everything that happens in this turn of the main
    // queue.
    attemptingPasscodeUnlock_ = true;
    std::weak_ptr<WLXDeviceLockManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->attemptingPasscodeUnlock_ = false;
    });
    // Without a passcode set any input succeeds, the empty string included, and the key bag is not
    // asked.
    if (!deviceHasPasscodeSet() || keybag::unlockWithPasscode(passcode)) {
        keyBagStateForTests_.reset();
        // Forces the notice so that the failure count and any block are wiped even when lockState_
        // already said unlocked.
        setLockState(kLockStateUnlocked, true);
        return true;
    }
    // An empty entry has been tried against the key bag by now, but it is neither counted nor
    // remembered.
    if (passcode.empty()) return false;
    lastIncorrectAttemptDigest_ = std::move(digest);
    // The count comes from the journal, so it goes on after a restart: nine stored failures make
    // this one the tenth, which reaches kMaxFailedAttempts.
    int64_t failed = journal_->failedAttempts() + 1;
    journal_->setFailedAttempts(failed);
    int64_t minutes = platform_.minutesToBlockForFailedPasscodeAttempts
                          ? platform_.minutesToBlockForFailedPasscodeAttempts(failed)
                          : 0;
    if (failed >= kMaxFailedAttempts) {
        prefs::UserDefaults settings("com.quillon.peltosystemsettings");
        settings.synchronize();
        if (settings.boolForKey("erase-data-enabled")) {
            // inLockout_ stays false on this path, so the timed block below still applies while
            // the erase is being requested.
            obliterateDevice();
        } else {
            journal_->setIsInLockout(true);
            inLockout_ = true;
            // Posted here because setUnblockTime, which posts the other changes of the blocked
            // state, is skipped in a lockout.
            notify::NotificationCenter::defaultCenter().post(kWLXSDeviceBlockedStateDidChangeNotification);
        }
    }
    if (minutes >= 1 && !inLockout_) {
        // A table answer of 5 blocks for 300 seconds from now. The journal then gets the same
        // value, so a restart resumes this block instead of starting a new one.
        setUnblockTime(now() + double(minutes) * 60);
        journal_->setUnblockTime(unblockTime_);
    }
    // One write after all the changes, so the count, the unblock time and the lockout reach the
    // file together.
    journal_->write();
    return false;
}

// Blocked or not is worked out before and after the assignment, and observers hear only of a
// change: moving a block from 5 to 15 minutes replaces the timer without a notice. Callers check
// or clear inLockout_ first, as a lockout would otherwise count as blocked here and start a timer.
void WLXDeviceLockManager::setUnblockTime(double t) {
    bool wasBlocked = isBlocked();
    unblockTime_ = t;
    bool blocked = isBlocked();
    if (unblockTimer_) {
        WLXLOG(kLockLog, 2, "Canceling existing unblock timer");
        unblockTimer_->invalidate();
        unblockTimer_.reset();
    }
    if (blocked) {
        double d = std::clamp(t - now(), 0.0, double(kMaxMinutesToBlock) * 60);
        WLXLOG(kLockLog, 2, "Starting unblock timer with duration {:.0f}s", d);
        std::weak_ptr<WLXDeviceLockManager> weak = weak_from_this();
        // A few seconds late is fine: the wearer is told whole minutes.
        unblockTimer_ = wlx::WLXPITimer::create(d, kUnblockTimerLeeway, kComponentName, dispatch::Queue::main(),
                                                [weak](wlx::WLXPITimer&) {
                                                    auto self = weak.lock();
                                                    if (!self) return;
                                                    WLXLOG(kLockLog, 2, "Unblock timer fired. Now unblocking.");
                                                    self->unblock();
                                                    // Needed besides the notice in setUnblockTime: when
                                                    // the timer fires the unblock time has normally
                                                    // passed, so isBlocked() is already false there and
                                                    // no change is seen.
                                                    notify::NotificationCenter::defaultCenter().post(
                                                        kWLXSDeviceBlockedStateDidChangeNotification);
                                                });
        unblockTimer_->schedule();
    }
    if (wasBlocked != blocked) {
        WLXLOG(kLockLog, 2, "Posting {} notification", blocked ? "blocked" : "unblocked");
        notify::NotificationCenter::defaultCenter().post(kWLXSDeviceBlockedStateDidChangeNotification);
    }
}

// The failed count stays in the journal, so after a timed block the next failure goes on from it.
// The flag is lowered before setUnblockTime, which would otherwise still find the device blocked.
void WLXDeviceLockManager::unblock() {
    if (inLockout_) {
        inLockout_ = false;
        journal_->setIsInLockout(false);
        journal_->write();
        notify::NotificationCenter::defaultCenter().post(kWLXSDeviceBlockedStateDidChangeNotification);
    }
    setUnblockTime(WLXDeviceLockJournal::kDistantPast);
}

// unblock() has to come first: it withdraws the published lockout preference, which clearing the
// journal does not do. Afterwards the count is zero again.
void WLXDeviceLockManager::fullyUnblock() {
    unblock();
    journal_->clear();
}

void WLXDeviceLockManager::setLockState(int32_t state, bool alwaysNotify) {
    const bool changed = state != lockState_;
    // Stored before anyone hears of it: an observer may unlock (or lock) again while it is told.
    lockState_ = state;
    // A lock request is stored silently; observers hear of it when the key bag confirms and the
    // state moves on to locked.
    if (state == kLockStateLockRequested || (!changed && !alwaysNotify)) return;
    notify::NotificationCenter::defaultCenter().post(
        kWLXDeviceLockStateDidChangeNotification, this,
        plist::Value::dictionary({{"isLocked", plist::Value(state == kLockStateLocked)}}));
    if (state != kLockStateUnlocked) return;
    fullyUnblock();
    lastIncorrectAttemptDigest_.clear();
    if (attemptingPasscodeUnlock_) {
        metrics::addValueForScalarKey("com.quillon.whirlex.unlock.passcode", 1);
    } else {
        // An unlock that was not typed here also has to bring the interface out of its lock, which
        // is done on this branch only.
        metrics::addValueForScalarKey("com.quillon.whirlex.unlock.remote", 1);
        WLXUILockManager::sharedInstance()->unlockUIWithOptions(
            plist::Value::dictionary({{"WLXUIBacklightReason", plist::Value(int64_t(48))}}));
    }
}

// Repeats the current state to observers. When that is unlocked, all the work of an unlock runs
// again, wiping of the failure state included; a pending lock request is not announced.
void WLXDeviceLockManager::notifyLockState() { setLockState(lockState_, true); }

void WLXDeviceLockManager::keyBagLockStatusChanged() {
    keyBagStateForTests_.reset();
    const int state = keyBagDeviceLockState();
    KESTROS_LOG(log::kInfo, "WLXDeviceLockManager: key bag lock state {}", state);
    switch (state) {
    case keybag::kDeviceLockStateLocked:
    case keybag::kDeviceLockStateLocking: setLockState(kLockStateLocked, false); break;
    case keybag::kDeviceLockStateUnlocked:
    case keybag::kDeviceLockStateDisabled: setLockState(kLockStateUnlocked, false); break;
    // Any other key bag state leaves lockState_ as it was.
    default: break;
    }
}

void WLXDeviceLockManager::pairedUnlockDidRemoveLockoutPosted() {
    // The poster is the broker's word (the kernel's credentials, with the start time read for
    // them), and its entitlements those of the installed program it runs: never what it says.
    const int32_t poster = notify::currentPostPoster();
    // Read together with the pid because a pid alone can be reused by a later process.
    const uint64_t started = notify::currentPostPosterStartTime();
    const plist::Value entitlements =
        poster > 0 ? HDRSHLWorkspace::entitlementsForPID(poster, started) : plist::Value::dictionary({});
    const plist::Value* grant = entitlements.get(kWLXPairedUnlockServiceEntitlement);
    // Only a boolean true counts: a missing entitlement, another type or false is refused, and so
    // is a poster without a valid pid, which gets an empty dictionary.
    if (!grant || !grant->isBool() || !grant->boolValue()) {
        noteRefusedLockoutRemoval(poster);
        return;
    }
    std::weak_ptr<WLXDeviceLockManager> weak = weak_from_this();
    // The lock state belongs to the main queue, so only the check of the poster is done on the
    // broker's thread.
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->pairedUnlockDidRemoveLockout();
    });
}

void WLXDeviceLockManager::noteRefusedLockoutRemoval(int32_t poster) {
    // A flood of posts must not flood the log: the first refusal of an interval is logged, the
    // others only counted, and the count goes out with the next line logged.
    const int64_t t = time::monotonicNanoseconds();
    uint64_t unlogged = 0;
    {
        std::lock_guard lock(refusalLogMutex_);
        // With an interval of 5 seconds, refusals at 0, 1, 2 and 6 seconds give a line at 0, two
        // counted, and a line at 6 that mentions the 2. The clock is monotonic, so setting the
        // time does not disturb this.
        if (lastRefusalLogNanoseconds_ && t - *lastRefusalLogNanoseconds_ < kRefusalLogIntervalNanoseconds) {
            ++unloggedRefusals_;
            return;
        }
        lastRefusalLogNanoseconds_ = t;
        unlogged = std::exchange(unloggedRefusals_, 0);
    }
    if (unlogged)
        KESTROS_LOG(log::kNotice,
                    "WLXDeviceLockManager: refusing a lockout removal from pid {}: not the paired-unlock service "
                    "({} more refused and not logged since the last such line)",
                    poster, unlogged);
    else
        KESTROS_LOG(log::kNotice, "WLXDeviceLockManager: refusing a lockout removal from pid {}: not the paired-unlock service",
                    poster);
}

void WLXDeviceLockManager::pairedUnlockDidRemoveLockout() {
    // The phone lifts the lockout of a device that is still locked: the wearer then types the
    // passcode again, with the count started afresh.
    KESTROS_LOG(log::kNotice, "WLXDeviceLockManager: the paired-unlock service removed the lockout");
    // lockState_ is left alone: attempts are allowed again but the device stays locked.
    fullyUnblock();
}

void WLXDeviceLockManager::profileConnectionDidReceivePasscodeChanged() {
    // A failure against the old passcode says nothing about the new one.
    lastIncorrectAttemptDigest_.clear();
    if (platform_.syncPasscodeState) platform_.syncPasscodeState();
}

// Only a force-no-lock assertion stops an explicit lock; one that merely prevents auto-lock, such
// as the screen-on one, does not.
void WLXDeviceLockManager::passcodeLockNow() {
    if (assertions_.hasActiveForceNoLockAssertions()) {
        WLXLOG(kLockLog, 2,
               "Not locking immediately since there’s a force-no-passcode-lock assertion active. If you see this after "
               "Setup, something is very wrong: please file a bug.");
        return;
    }
    enablePasscodeLockImmediately(true);
}

void WLXDeviceLockManager::enablePasscodeLockImmediately(bool immediately) {
    if (!deviceHasPasscodeSet() || isPasscodeLocked()) return;
    WLXLOG(kLockLog, 2, "Locking device{}", immediately ? " IMMEDIATELY" : "");
    // Stored before the key bag is asked, so that a check made before its notice arrives knows a
    // lock is pending. The notice then turns the request into locked.
    setLockState(kLockStateLockRequested, false);
    keybag::lockDeviceImmediately();
    lastLockTimestamp_ = now();
}

void WLXDeviceLockManager::updateDeviceLockState() {
    if (deviceHasPasscodeSet()) {
        // Locks only when nothing holds the device open and it is not locked already; this is what
        // makes the end of the last assertion lock the device.
        if (assertions_.hasActiveAssertions() || isPasscodeLocked()) return;
        enablePasscodeLockImmediately(true);
        return;
    }
    // Without a passcode the device counts as unlocked, and may no longer meet the profile's
    // passcode policy: the compliance answer the lock screen reads is worked out again.
    lockState_ = kLockStateUnlocked;
    // (Made at start; not made again while the shell's components are taken down.)
    if (WLXPasscodeComplianceManager::exists()) WLXPasscodeComplianceManager::sharedInstance()->recomputeUserComplianceWarning();
}

bool WLXDeviceLockManager::addDeviceLockDisableAssertion(const WLXDeviceLockDisableAssertion* assertion) {
    bool accepted = assertions_.addAssertion(assertion);
    // The assertion is added before this, so the state is worked out with it in place. On a device
    // without a passcode this corrects lockState_ to unlocked.
    if (assertion->type() == kWLXDeviceLockDisableAssertionPreventAutoLock && lockState_ != kLockStateUnlocked)
        updateDeviceLockState();
    return accepted;
}

void WLXDeviceLockManager::removeDeviceLockDisableAssertion(const WLXDeviceLockDisableAssertion* assertion) {
    assertions_.removeAssertion(assertion);
    // Dropping the last active assertion can lock the device at once, so destroying an assertion
    // object may have that effect.
    if (!assertions_.hasActiveAssertions()) updateDeviceLockState();
}

// Both backlight notices lead to the same call: whichever comes first takes the assertion, and the
// other finds it held.
void WLXDeviceLockManager::noteBacklightWillTurnOn() { takeScreenOnAssertionIfNeeded(); }
void WLXDeviceLockManager::noteBacklightDidTurnOn() { takeScreenOnAssertionIfNeeded(); }
// Gives up the screen-on assertion, which locks the device if no other assertion is active.
void WLXDeviceLockManager::noteBacklightDidTurnOff() { screenOnAssertion_.reset(); }

void WLXDeviceLockManager::takeScreenOnAssertionIfNeeded() {
    if (!screenOnAssertion_)
        screenOnAssertion_ = WLXDeviceLockDisableAssertion::create(kWLXDeviceLockDisableAssertionPreventAutoLock, "screen on");
}

void WLXDeviceLockManager::obliterateDevice(std::function<void(std::optional<Error>)> done) {
    auto devices = platform_.pairedDevices ? platform_.pairedDevices() : std::vector<std::string>{};
    // The first request names one paired device, the first listed, or none when the list is empty.
    std::optional<std::string> first = devices.empty() ? std::nullopt : std::optional<std::string>(devices.front());
    if (!platform_.unpair) {
        if (done) done(Error("WLXDeviceLockManager", 1, "no registry to erase the device"));
        return;
    }
    // Copied so that the completion handler does not need the manager, which may be gone when the
    // answer comes.
    auto unpair = platform_.unpair;
    unpair(first, true, [unpair, done](std::optional<Error> error) {
        if (!error) {
            if (done) done(std::nullopt);
            return;
        }
        KESTROS_LOG(log::kErr, "WLXDeviceLockManager: erase request failed ({}); asking again", error->description());
        // The second request is the last: its outcome is what the caller hears.
        unpair(std::nullopt, true, done ? std::function<void(std::optional<Error>)>(done) : nullptr);
    });
}

void WLXDeviceLockManager::setPasscodeLocked(bool locked) {
    // With a passcode the key bag itself changes; without one only its answer here does.
    if (keybag::isPasscodeSet()) {
        keyBagStateForTests_.reset();
        if (locked) keybag::lockDeviceImmediately();
        else keybag::unlockFromPairedDevice();
    } else {
        keyBagStateForTests_ = locked ? keybag::kDeviceLockStateLocked : keybag::kDeviceLockStateDisabled;
    }
    // The state is read back instead of taken from the argument, so lockState_ follows what the
    // key bag really did. Unlike in keyBagLockStatusChanged, any state other than locked or
    // locking counts as unlocked here.
    switch (keyBagDeviceLockState()) {
    case keybag::kDeviceLockStateLocked:
    case keybag::kDeviceLockStateLocking: setLockState(kLockStateLocked, false); break;
    default: setLockState(kLockStateUnlocked, false); break;
    }
}

}  // namespace whirlex
