#pragma once

// The daemon's tunables: preferences of its own domain, with every default registered once at
// start-up, read through typed getters that go to the store on every call, so that a change made
// by an administrator applies at the next pass without a restart. The three "allowed" switches
// also read the device's state: its unlock history, the battery saver and the device-management
// policy.

#include <cstdint>
#include <memory>
#include <string_view>

#include "kestros/plist/Value.h"
#include "kestros/prefs/UserDefaults.h"

namespace trailmand {

inline constexpr const char* kTRKPreferenceDomain = "com.quillon.basilane.trailmand";

// The device state that gates advertising and receiving; the platform's answers by default.
class TRKSystemStateInputs {
public:
    virtual ~TRKSystemStateInputs() = default;
    virtual bool deviceUnlockedSinceBoot() = 0;
    // The device-management policy's "activity continuation allowed".
    virtual bool activityContinuationAllowedByPolicy() = 0;
    virtual bool isBatterySaverModeEnabled() = 0;
};
std::shared_ptr<TRKSystemStateInputs> TRKPlatformSystemStateInputs();

class TRKPivantaSettings {
public:
    // Registers the defaults (once per process is enough; again does no harm).
    explicit TRKPivantaSettings(std::shared_ptr<TRKSystemStateInputs> inputs = TRKPlatformSystemStateInputs());

    // The registered defaults, in registration order.
    static const kestros::plist::Value& pivantaItemDefaults();

    kestros::prefs::UserDefaults& userDefaults() { return defaults_; }
    const std::shared_ptr<TRKSystemStateInputs>& systemStateInputs() const { return inputs_; }

    // The store's reading of the key when it holds an object (registered defaults count), else
    // the default given.
    bool boolValueForKey(std::string_view key, bool defaultValue) const;
    int32_t integerValueForKey(std::string_view key, int32_t defaultValue) const;
    double timeIntervalForKey(std::string_view key, double defaultValue) const;

    double userIdleInterval() const;
    double screenSaverDelayToRemovingAdvertisements() const;
    double screenDimDelayBeforeRemovingAdvertisements() const;
    double deviceLockDelayBeforeRemovingAdvertisements() const;
    double systemIdleDelayBeforeRemovingAdvertisements() const;
    double pivantaItemSupressionInterval() const;
    double advertisedItemWhichIsWebBrowserIntervalToRememberEarlierActivities() const;
    double intervalToAskClientWithUnsynchronizedDocumentsToUpdate() const;
    double maximumTimeoutAfterAdvertisingEndsThatActivityCanBeResumed() const;
    double pivantaItemTimeout() const;
    double pivantaItemAdditionalTimeToLiveAfterValidIntervalExpires() const;
    double pivantaItemMaximumTimeForBTLEItemToLive() const;
    double activePayloadUpdateInterval() const;
    double maximumTimeoutToWaitForClientProcessToUpdateActivityInformation() const;
    int32_t maximumActivityPayloadSizeInBytes() const;
    int32_t activityPayloadWarningSizeInBytes() const;
    double minimumIntervalBetweenAdvertisements() const;
    int32_t maximumAdvertisementsPerTimeInterval() const;
    double maximumAdvertisementsTimeInterval() const;
    double debugValidatePayloadFetchTimeInterval() const;
    double debugValidateRetryPayloadFetchFailureInterval() const;
    int32_t debugValidateSampleResponseMinimumActivityPayloadSizeInBytes() const;
    int32_t debugValidateSampleResponseMaximumActivityPayloadSizeInBytes() const;
    int32_t debugTrailmarkTimeOffset() const;
    bool debugForceNewPayloadEncoder() const;
    bool debugForceOldPayloadEncoder() const;
    bool dontSendActivityTitle() const;
    bool debugReadvertiseImmediately() const;
    bool debugEnablePinging() const;

    // No before the first unlock since boot; then the preference, the battery saver rule and
    // the device-management policy, in that order.
    bool activityAdvertisingAllowed() const;
    bool activityReceivingAllowed() const;
    bool activityContinuationAllowed() const;

    // Whether the device has been unlocked since boot. The unlock seen once is remembered for the
    // life of the process; tests start over.
    bool unlockedSinceBoot() const;
    static void resetUnlockedSinceBootForTests();

private:
    bool allowed(std::string_view key) const;
    int32_t integerReading(std::string_view key) const;
    bool boolReading(std::string_view key) const;

    mutable kestros::prefs::UserDefaults defaults_;
    std::shared_ptr<TRKSystemStateInputs> inputs_;
};

}  // namespace trailmand
