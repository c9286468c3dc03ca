#include "trailmand/Server/TRKPivantaSettings.h"

#include <atomic>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/BatterySaver.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/security/PasscodeStore.h"

namespace trailmand {

using kestros::plist::Value;

namespace {

// Shared by both allowed switches: once the device has been unlocked it stays so for us.
std::atomic<bool> gUnlockedSinceBoot{false};

class PlatformInputs final : public TRKSystemStateInputs {
public:
    bool deviceUnlockedSinceBoot() override { return kestros::security::keybag::unlockedSinceBoot(); }
    bool activityContinuationAllowedByPolicy() override {
        namespace mdm = kestros::prefs::mdm;
        return mdm::effectiveBoolValue(mdm::kAllowActivityContinuation) != mdm::kBoolNo;
    }
    bool isBatterySaverModeEnabled() override { return kestros::device::isBatterySaverModeEnabled(); }
};

Value makeDefaults() {
    // Pinging a peer makes it advertise for half a minute: only internal builds do it unasked.
    const bool pinging = kestros::device::isInternalBuild();
    return Value::dictionary({
        {"ActivityAdvertisingAllowed", Value(true)},
        {"ActivityReceivingAllowed", Value(true)},
        {"UserIdleInterval", Value(120.0)},
        {"ScreenSaverRemovalDelay", Value(3.0)},
        {"ScreenDimRemovalDelay", Value(10.0)},
        {"DeviceLockAdvertisementDelay", Value(10.0)},
        {"PivantaItemSupressionInternal", Value(3.0)},
        {"AdvertisedItemWhichIsWebBrowserIntervalToRememberEarlierActivities", Value(8.0)},
        {"IntervalToAskClientWithUnsynchronizedDocumentsToUpdate", Value(5.0)},
        {"MaximumTimeoutAfterAdvertisingEndsThatActivityCanBeResumed", Value(10.0)},
        {"PivantaItemTimeout", Value(300.0)},
        {"TRKPivantaItemAdditionalTimeToLiveAfterValidIntervalExpires", Value(15.0)},
        {"TRKPivantaItemMaximumTimeForBTLEItemToLive", Value(86400.0)},
        {"ActivePayloadUpdateInterval", Value(15.0)},
        {"MaximumTimeoutToWaitForClientProcessToUpdateActivityInformation", Value(1.0)},
        {"MaximumActivityPayloadSizeInBytes", Value::integer(int64_t(9984))},
        {"ActivityPayloadWarningSizeInBytes", Value::integer(int64_t(0))},
        {"MinimumIntervalBetweenAdvertisements", Value(0.5)},
        {"MaximumAdvertisementsPerTimeInterval", Value::integer(int64_t(5))},
        {"MaximumAdvertisementsTimeInterval", Value(10.0)},
        {"EnableRelavoInPowerSaverMode", Value(true)},
        {"DEBUGValidatePayloadFetchTimeInterval", Value(0.0)},
        {"DEBUGValidateRetryPayloadFetchFailureInterval", Value(0.0)},
        {"DEBUGValidateSampleResponseMinimumActivityPayloadSizeInBytes", Value::integer(int64_t(0))},
        {"DEBUGValidateSampleResponseMaximumActivityPayloadSizeInBytes", Value::integer(int64_t(0))},
        {"DEBUGTrailmarkTimeOffset", Value::integer(int64_t(0))},
        {"DEBUGForceNewPayloadEncoder", Value(false)},
        {"DEBUGForceOldPayloadEncoder", Value(false)},
        {"DEBUGDontSendActivityTitle", Value(false)},
        {"DEBUGReadvertiseImmediately", Value(false)},
        {"DEBUGEnablePinging", Value(pinging)},
        {"EnableDebugging", Value(false)},
        {"EnableDebugLogFile", Value(false)},
        {"LogFileRotationInSeconds", Value::integer(int64_t(259200))},
        {"LogFileRotationCount", Value::integer(int64_t(4))},
    });
}

}  // namespace

std::shared_ptr<TRKSystemStateInputs> TRKPlatformSystemStateInputs() { return std::make_shared<PlatformInputs>(); }

const Value& TRKPivantaSettings::pivantaItemDefaults() {
    // Made on each first use after a reset: the internal-build flag belongs to the device root.
    static std::mutex mutex;
    static std::optional<Value> defaults;
    static std::once_flag resetRegistered;
    std::call_once(resetRegistered, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(mutex);
            defaults.reset();
        });
    });
    std::lock_guard lock(mutex);
    if (!defaults) defaults = makeDefaults();
    return *defaults;
}

TRKPivantaSettings::TRKPivantaSettings(std::shared_ptr<TRKSystemStateInputs> inputs)
    : defaults_(kTRKPreferenceDomain), inputs_(std::move(inputs)) {
    static std::once_flag resetRegistered;
    std::call_once(resetRegistered, [] { kestros::registerSingletonReset(resetUnlockedSinceBootForTests); });
    defaults_.registerDefaults(pivantaItemDefaults());
}

bool TRKPivantaSettings::boolValueForKey(std::string_view key, bool defaultValue) const {
    if (!defaults_.objectForKey(key)) return defaultValue;
    return defaults_.boolForKey(key);
}

int32_t TRKPivantaSettings::integerValueForKey(std::string_view key, int32_t defaultValue) const {
    if (!defaults_.objectForKey(key)) return defaultValue;
    return int32_t(defaults_.integerForKey(key));
}

double TRKPivantaSettings::timeIntervalForKey(std::string_view key, double defaultValue) const {
    if (!defaults_.objectForKey(key)) return defaultValue;
    return defaults_.doubleForKey(key);
}

int32_t TRKPivantaSettings::integerReading(std::string_view key) const { return int32_t(defaults_.integerForKey(key)); }
bool TRKPivantaSettings::boolReading(std::string_view key) const { return defaults_.boolForKey(key); }

double TRKPivantaSettings::userIdleInterval() const { return timeIntervalForKey("UserIdleInterval", 120); }
double TRKPivantaSettings::screenSaverDelayToRemovingAdvertisements() const {
    return timeIntervalForKey("ScreenSaverRemovalDelay", 3);
}
double TRKPivantaSettings::screenDimDelayBeforeRemovingAdvertisements() const {
    return timeIntervalForKey("ScreenDimRemovalDelay", 10);
}
double TRKPivantaSettings::deviceLockDelayBeforeRemovingAdvertisements() const {
    return timeIntervalForKey("DeviceLockAdvertisementDelay", 10);
}
double TRKPivantaSettings::systemIdleDelayBeforeRemovingAdvertisements() const {
    return timeIntervalForKey("SystemIdleRemovalDelay", 3);
}
double TRKPivantaSettings::pivantaItemSupressionInterval() const {
    return timeIntervalForKey("PivantaItemSupressionInternal", 3);
}
double TRKPivantaSettings::advertisedItemWhichIsWebBrowserIntervalToRememberEarlierActivities() const {
    return timeIntervalForKey("AdvertisedItemWhichIsWebBrowserIntervalToRememberEarlierActivities", 8);
}
double TRKPivantaSettings::intervalToAskClientWithUnsynchronizedDocumentsToUpdate() const {
    return timeIntervalForKey("IntervalToAskClientWithUnsynchronizedDocumentsToUpdate", 5);
}
double TRKPivantaSettings::maximumTimeoutAfterAdvertisingEndsThatActivityCanBeResumed() const {
    return timeIntervalForKey("MaximumTimeoutAfterAdvertisingEndsThatActivityCanBeResumed", 10);
}
double TRKPivantaSettings::pivantaItemTimeout() const { return timeIntervalForKey("PivantaItemTimeout", 300); }
double TRKPivantaSettings::pivantaItemAdditionalTimeToLiveAfterValidIntervalExpires() const {
    return timeIntervalForKey("TRKPivantaItemAdditionalTimeToLiveAfterValidIntervalExpires", 15);
}
double TRKPivantaSettings::pivantaItemMaximumTimeForBTLEItemToLive() const {
    return timeIntervalForKey("TRKPivantaItemMaximumTimeForBTLEItemToLive", 86400);
}
double TRKPivantaSettings::activePayloadUpdateInterval() const {
    return timeIntervalForKey("ActivePayloadUpdateInterval", 15);
}
double TRKPivantaSettings::maximumTimeoutToWaitForClientProcessToUpdateActivityInformation() const {
    return timeIntervalForKey("MaximumTimeoutToWaitForClientProcessToUpdateActivityInformation", 1);
}
int32_t TRKPivantaSettings::maximumActivityPayloadSizeInBytes() const {
    return integerReading("MaximumActivityPayloadSizeInBytes");
}
int32_t TRKPivantaSettings::activityPayloadWarningSizeInBytes() const {
    return integerReading("ActivityPayloadWarningSizeInBytes");
}
double TRKPivantaSettings::minimumIntervalBetweenAdvertisements() const {
    return timeIntervalForKey("MinimumIntervalBetweenAdvertisements", 0.5);
}
int32_t TRKPivantaSettings::maximumAdvertisementsPerTimeInterval() const {
    return integerValueForKey("MaximumAdvertisementsPerTimeInterval", 5);
}
double TRKPivantaSettings::maximumAdvertisementsTimeInterval() const {
    return timeIntervalForKey("MaximumAdvertisementsTimeInterval", 10);
}
double TRKPivantaSettings::debugValidatePayloadFetchTimeInterval() const {
    return timeIntervalForKey("DEBUGValidatePayloadFetchTimeInterval", 0);
}
double TRKPivantaSettings::debugValidateRetryPayloadFetchFailureInterval() const {
    return timeIntervalForKey("DEBUGValidateRetryPayloadFetchFailureInterval", 0);
}
int32_t TRKPivantaSettings::debugValidateSampleResponseMinimumActivityPayloadSizeInBytes() const {
    return integerReading("DEBUGValidateSampleResponseMinimumActivityPayloadSizeInBytes");
}
int32_t TRKPivantaSettings::debugValidateSampleResponseMaximumActivityPayloadSizeInBytes() const {
    return integerReading("DEBUGValidateSampleResponseMaximumActivityPayloadSizeInBytes");
}
int32_t TRKPivantaSettings::debugTrailmarkTimeOffset() const { return integerReading("DEBUGTrailmarkTimeOffset"); }
bool TRKPivantaSettings::debugForceNewPayloadEncoder() const { return boolReading("DEBUGForceNewPayloadEncoder"); }
bool TRKPivantaSettings::debugForceOldPayloadEncoder() const { return boolReading("DEBUGForceOldPayloadEncoder"); }
bool TRKPivantaSettings::dontSendActivityTitle() const { return boolReading("DEBUGDontSendActivityTitle"); }
bool TRKPivantaSettings::debugReadvertiseImmediately() const { return boolReading("DEBUGReadvertiseImmediately"); }
bool TRKPivantaSettings::debugEnablePinging() const { return boolReading("DEBUGEnablePinging"); }

bool TRKPivantaSettings::unlockedSinceBoot() const {
    // Asked until it first says yes; the yes holds for the life of the process.
    if (gUnlockedSinceBoot.load(std::memory_order_acquire)) return true;
    if (!inputs_ || !inputs_->deviceUnlockedSinceBoot()) return false;
    gUnlockedSinceBoot.store(true, std::memory_order_release);
    return true;
}

bool TRKPivantaSettings::allowed(std::string_view key) const {
    if (!unlockedSinceBoot()) return false;
    if (!boolValueForKey(key, true)) return false;
    if (!boolValueForKey("EnableRelavoInPowerSaverMode", true) && inputs_->isBatterySaverModeEnabled()) return false;
    return inputs_->activityContinuationAllowedByPolicy();
}

bool TRKPivantaSettings::activityAdvertisingAllowed() const { return allowed("ActivityAdvertisingAllowed"); }
bool TRKPivantaSettings::activityReceivingAllowed() const { return allowed("ActivityReceivingAllowed"); }
bool TRKPivantaSettings::activityContinuationAllowed() const {
    return activityAdvertisingAllowed() && activityReceivingAllowed() && inputs_->activityContinuationAllowedByPolicy();
}

void TRKPivantaSettings::resetUnlockedSinceBootForTests() { gUnlockedSinceBoot.store(false); }

}  // namespace trailmand
