#pragma once

// The shell's one view of do not disturb. The state lives in the bulletin board: the controller
// follows its quiet mode through a board observer, announces every change (in process, and the
// status bar's do-not-disturb item), and as a sound-policy source silences alerts while quiet mode
// is on unless a bulletin may bypass it. Two quick ways to silence the watch: the cover gesture
// mutes the ringer, and an emergency mute puts one temporary do-not-disturb override on the board
// that replaces the earlier one.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/base/UUID.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/postrel/BehaviorOverrides.h"
#include "kestros/postrel/Observer.h"

namespace whirlex {

inline constexpr const char* kWLXDNDChangedNotification = "kWLXDNDChangedNotification";
inline constexpr const char* kWLXDNDEmergencyMuteNotification = "com.quillon.whirlex.dnd";
inline constexpr const char* kWLXRingerStateNotification = "com.quillon.leapdeck.ringerstate";
inline constexpr const char* kWLXEmergencyMuteTimeoutKey = "emergencyMuteTimeout";
inline constexpr const char* kWLXEmergencyMuteIntervalIDKey = "emergencyMuteIntervalID";
inline constexpr const char* kWLXDNDGestureStatisticKey = "com.quillon.wakegesture.donotdisturbrecognized";
inline constexpr double kWLXDefaultEmergencyMuteTimeout = 3600;
inline constexpr uint64_t kWLXDNDObserverFeed = 270;
inline constexpr uint32_t kWLXDNDNudgeSoundID = 1410;

class WLXDNDController : public WLXSharedComponent<WLXDNDController>,
                         public WLXAlertSoundPolicySource,
                         public kestros::postrel::PSTObserverDelegate,
                         public std::enable_shared_from_this<WLXDNDController> {
public:
    static constexpr const char* kComponentName = "WLXDNDController";
    ~WLXDNDController() override;

    bool doNotDisturbActive() const;
    unsigned doNotDisturbActiveReasons() const { return 0; }
    // The bulletin board's quiet-mode report: stores it and announces a change.
    void setDoNotDisturbActive(bool active);

    void scheduleEmergencyMute();
    void scheduleEmergencyMuteWithTimeout(double seconds) { _scheduleEmergencyMuteWithTimeout(seconds); }
    void enableEmergencyMuteWithTimeout(double seconds) { _scheduleEmergencyMuteWithTimeout(seconds); }
    // Plays the short confirmation sound.
    void nudge();
    void setUpSettingsGateway();

    double emergencyMuteTimeOut() const { return emergencyMuteTimeOut_; }
    std::optional<kestros::UUID> emergencyMuteIntervalID() const;
    void setEmergencyMuteIntervalID(std::optional<kestros::UUID> identifier);
    std::vector<kestros::postrel::PSTBehaviorOverride> activeOverrides() const;
    void setActiveOverrides(std::vector<kestros::postrel::PSTBehaviorOverride> overrides);
    int notifyToken() const { return notifyToken_; }

    // The cover gesture was recognised: mutes the ringer.
    void gestureManagerDidRecognizeDNDGesture();

    unsigned allowedAudioFeedbackForAlertName(const std::string& alertName) override;
    bool implementsBulletinItemQuery() const override { return true; }
    unsigned allowedAudioFeedbackForAlertName(const std::string& alertName, const WLXBulletinAlertItem* item) override;

    // The bulletin alert item's answer to whether it overrides do not disturb; installed by the
    // bulletin alerts (none: the item is asked itself).
    using OverrideQuery = std::function<bool(const WLXBulletinAlertItem&)>;
    static void setBulletinOverrideQuery(OverrideQuery query);
    // The identifier of the item's seed bulletin, for the log (installed the same way).
    using IdentifierQuery = std::function<std::string(const WLXBulletinAlertItem&)>;
    static void setBulletinIdentifierQuery(IdentifierQuery query);

    void observerNoteAlertBehaviorOverridesChanged(kestros::postrel::PSTObserver&, bool quietModeActive) override;
    void observerAddBulletin(kestros::postrel::PSTObserver&, const kestros::postrel::PSTBulletinPtr&, uint64_t) override {}
    void observerModifyBulletin(kestros::postrel::PSTObserver&, const kestros::postrel::PSTBulletinPtr&, uint64_t) override {}
    void observerRemoveBulletinForFeed(kestros::postrel::PSTObserver&, const kestros::postrel::PSTBulletinPtr&,
                                       uint64_t) override {}
    void observerRemoveBulletin(kestros::postrel::PSTObserver&, const kestros::postrel::PSTBulletinPtr&) override {}
    void observerNoteInvalidatedBulletinIDs(kestros::postrel::PSTObserver&, const std::set<std::string>&) override {}
    void observerPurgeReferencesToBulletinID(kestros::postrel::PSTObserver&, const std::string&) override {}
    void observerNoteSectionParametersChanged(kestros::postrel::PSTObserver&, const kestros::postrel::PSTSectionParameters&,
                                              const std::string&) override {}

    const std::shared_ptr<kestros::postrel::PSTObserver>& observer() const { return observer_; }
    bool isGestureDelegate() const { return gestureToken_.valid(); }

    // True when the override has no interval still to come (every interval a fixed period that
    // is over).
    static bool _isOverridePermanentlyInactive(const kestros::postrel::PSTBehaviorOverride& o, double now);

    void didCreate();

private:
    friend class WLXSharedComponent<WLXDNDController>;
    WLXDNDController() = default;
    void _readDefaultTimeouts();
    void _setupGestureRecognitionSystem();
    void _noteDNDChangedIfNecessary();
    void _scheduleEmergencyMuteWithTimeout(double seconds);
    static kestros::postrel::PSTBehaviorOverride _behaviorOverrideWithTimeout(double seconds, const kestros::UUID& identifier);
    static void _removeOverrideContainingIntervalWithIdentifier(const std::optional<kestros::UUID>& identifier,
                                                                std::vector<kestros::postrel::PSTBehaviorOverride>& overrides);
    static void _removePermanentlyInactiveOverridesFromArray(std::vector<kestros::postrel::PSTBehaviorOverride>& overrides);

    mutable std::mutex m_;
    std::shared_ptr<kestros::postrel::PSTObserver> observer_;
    bool quietModeActive_ = false;
    bool previousNotifydState_ = false;
    bool hasNotifiedAtLeastOnce_ = false;
    std::shared_ptr<kestros::postrel::PSTSettingsGateway> gateway_;
    std::optional<kestros::UUID> emergencyMuteIntervalID_;
    kestros::notify::ObserverToken gestureToken_;
    int notifyToken_ = -1;
    int emergencyMuteToken_ = -1;
    std::vector<kestros::postrel::PSTBehaviorOverride> activeOverrides_;
    double emergencyMuteTimeOut_ = kWLXDefaultEmergencyMuteTimeout;
};

}  // namespace whirlex
