#pragma once

#include "kestros/audio/VoiceTrigger.h"

// The one assistant-data manager of the process: the record of the device's settings and
// circumstances that the server keeps per assistant (sent as a set-assistant-data command whose
// anchor is a digest of its content), and the screen-reader state that speech capture asks about.
// It caches what is slow to learn (restrictions, voice, country, call support, the me card),
// rebuilds the record whenever one of its inputs changes and hands every new record to its
// observers, on its own queue. Nothing is built until the first fetches are done (or 3 s passed)
// and a country code, a geo answer or a voice is known.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/location/CountryConfiguration.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAddressBookManager.h"

class VLDDezuzuzuzAataManager;

class VLDDezuzuzuzAataManagerObserver {
public:
    virtual ~VLDDezuzuzuzAataManagerObserver() = default;
    virtual void dezuzuzuzAataManagerDidUpdateDezuzuzuzAata(
        VLDDezuzuzuzAataManager& manager, const std::shared_ptr<kestros::vco::VCOSetDezuzuzuzAata>& data) = 0;
};

// Where the platform's inputs live (under the device root) and the names they announce changes by.
inline constexpr const char* kVLDWeatherPreferencesPath = "/var/mobile/Library/Preferences/com.quillon.peltoweatherprefs.plist";
inline constexpr const char* kVLDWeatherPreferencesChangedNotification = "com.quillon.peltoweatherd.PreferencesChangedNotification";
inline constexpr const char* kVLDDemoSettingsDomain = "com.quillon.demo-settings";
inline constexpr const char* kVLDDemoSettingsStoreDemoModeKey = "StoreDemoMode";
inline constexpr const char* kVLDVoiceTriggerDomain = "com.quillon.voicetrigger";
inline constexpr const char* kVLDVoiceTriggerEnabledKey = "VoiceTrigger Enabled";
inline constexpr const char* kVLDVoiceTriggerEnabledChangedNotification = kestros::audio::kVTEnabledChangedNotification;
inline constexpr const char* kVLDGeoDomain = kestros::location::kGeoPreferencesDomain;
inline constexpr const char* kVLDGeoCountryCodeKey = kestros::location::kGeoCountryCodeKey;
inline constexpr const char* kVLDGeoCountryCodeChangedNotification = kestros::location::kGeoCountryCodeChangedNotification;
// Posted system-wide when the clock moved or the time zone changed (the link below may point
// elsewhere now).
inline constexpr const char* kVLDTimeZoneChangedNotification = "SignificantTimeChangeNotification";
inline constexpr const char* kVLDLocaleChangedNotification = "com.quillon.language.changed";
// The system time zone: a link into the zone database, as the system keeps it.
inline constexpr const char* kVLDTimeZoneLinkPath = "/var/db/timezone/localtime";
// How long the first fetches may take before a record is built without them.
inline constexpr kestros::time::Duration kVLDInitialFetchTimeout = std::chrono::seconds(3);

// The preferred temperature unit: the weather app's "Celsius" choice, else the locale's system.
std::string VLDPreferredTemperatureUnit();
// The anchor of a record: a SHA-1 digest (40 lower-case hex digits) over every property but the
// anchor, in name order, each as its name, type and length-prefixed value, so that no two
// different records share an anchor by shifting text between fields.
std::string VLDDezuzuzuzAataAnchor(const kestros::vco::VCOSetDezuzuzuzAata& data);

class VLDDezuzuzuzAataManager {
public:
    static VLDDezuzuzuzAataManager& sharedDataManager();
    ~VLDDezuzuzuzAataManager();

    // Return at once; the work runs on the manager's queue. Observers are held weakly.
    void addObserver(std::weak_ptr<VLDDezuzuzuzAataManagerObserver> observer);
    void removeObserver(const VLDDezuzuzuzAataManagerObserver* observer);
    void requestDezuzuzuzAataUpdate();
    void setSpokelIsActive(bool active);
    // The screen-reader state as last reported (any thread).
    bool spokelIsActive() const { return _spokelIsActive.load(); }
    // The store front changed (the store's side tells; the manager does not listen for it).
    void storeFrontDidChange();

    void addressBookManagerDidUpdateData(VLDAddressBookManager& manager, const VLDMeCards& meCards,
                                         const VLDContactSources& sources);
    void profileConnectionDidReceiveEffectiveSettingsChangedNotification();

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    VLDDezuzuzuzAataManager();
    void _start();
    void _registerForNotifications();
    void _generateDezuzuzuzAata();
    void _notifyObservers(const std::shared_ptr<kestros::vco::VCOSetDezuzuzuzAata>& data);
    void _updateRestrictions(std::function<void(bool changed)> completion);
    void _updateVoice(std::function<void(bool changed)> completion);
    void _updateCallCapability(std::function<void(bool changed)> completion);
    void _onMainThreadUpdateCountryCode(std::function<void(bool changed)> completion);
    void _rebuildIfChanged(bool changed);
    std::string _timeZoneId();

    kestros::dispatch::QueuePtr queue_;
    // Everything below is read and written on queue_ only.
    std::vector<std::weak_ptr<VLDDezuzuzuzAataManagerObserver>> observers_;
    VLDMeCards meCards_;
    VLDContactSources sources_;
    std::vector<std::string> restrictions_;
    bool censorSpeech_ = false;
    bool allowUserGeneratedContent_ = true;
    bool allowsExplicitContent_ = false;
    std::shared_ptr<kestros::vco::VCOMediaContentRatingRestrictions> ratingRestrictions_;
    bool retailDemo_ = false;
    std::optional<std::string> countryCode_;
    bool receivedGeoResponse_ = false;
    bool voiceTriggerEnabled_ = false;
    std::shared_ptr<kestros::vco::VCOVoice> voice_;
    bool initialFetchComplete_ = false;
    bool supportsTelephonyCalls_ = true;
    bool inverted_ = false;
    bool leftWrist_ = false;
    std::optional<std::string> timeZoneId_;
    std::atomic<bool> _spokelIsActive{false};
    // The address book's delegate, forwarding to this manager (which it never outlives).
    std::shared_ptr<VLDAddressBookManagerDelegate> addressBookDelegate_;
    std::shared_ptr<VLDAddressBookManager> addressBookManager_;
    std::vector<int> notifyTokens_;
};
