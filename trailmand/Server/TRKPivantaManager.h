#pragma once

// The daemon's central object. It owns the activity-client service, the best-app listener, the
// platform's activity advertiser and scanner, the local advertisable items and the remote items.
//
// Rules every area of the daemon relies on:
// - All periodic work runs as passes on the serial queue "pivantaManagerQ" (mainDispatchQ), each
//   started by a one-shot deferred trigger: picking, advertising, idle determination and the
//   best-app notification. Passes run one at a time; a trigger that arrives while its pass runs
//   re-arms the timer for after it.
// - Every field is a property (one read or write is indivisible). Sequences that must be
//   consistent take the object lock (objectLock(), recursive). The item maps have their own
//   locks, always taken after the object lock when both are held, never before it.
// - Platform callbacks (scanner, advertiser) may arrive on any thread.
//
// Dates are absolute seconds (since 2001-01-01) of the process clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/activity/ActivityAdvertiser.h"
#include "kestros/activity/ActivityScanner.h"
#include "kestros/activity/BestAppProtocol.h"
#include "kestros/activity/ContinuationSetting.h"
#include "kestros/activity/PingResults.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/base/UUID.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/dispatch/Source.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "trailmand/Server/TRKAdvertisableItem.h"
#include "trailmand/Server/TRKPivantaItem.h"
#include "trailmand/Server/TRKPivantaSettings.h"
#include "trailmand/Server/TRKProperty.h"

namespace kestros::bt {
class BluetoothManager;
}

namespace trailmand {

inline constexpr const char* kTRKManagerQueueLabel = "pivantaManagerQ";
// Posted at every construction of a manager: activity clients register again.
inline constexpr const char* kTRKReconnectionNotification = "com.quillon.basilane.dedozeduzede.reconnection";
inline constexpr const char* kTRKBestAppServiceName = kestros::activity::kBestAppSuggestionServiceName;
inline constexpr const char* kTRKBestAppEntitlement = kestros::activity::kBestAppSuggestionEntitlement;
// The class names looked up in the platform's activity library.
inline constexpr const char* kTRKAdvertiserClassName = "KRActivityAdvertiser";
inline constexpr const char* kTRKScannerClassName = "KRActivityScanner";
// The system-state notifications the manager follows while resumed.
inline constexpr const char* kTRKScreenSaverDidStartNotification = "com.quillon.screensaver.didstart";
inline constexpr const char* kTRKScreenSaverDidStopNotification = "com.quillon.screensaver.didstop";
// Posted by the backlight service at each new level; non-zero while lit.
inline constexpr const char* kTRKBacklightChangedNotification = kestros::device::kBacklightChangedNotification;
// The shell's lock state: non-zero while the device is locked.
inline constexpr const char* kTRKUILockStateNotification = "com.quillon.leapdeck.lockstate";
// The power controller's user activity: its state is 0 while the system counts as idle.
inline constexpr const char* kTRKSystemUserActivityNotification = kestros::device::kPowerUserActivityNotification;
// Activity continuation switched on or off in the settings.
inline constexpr const char* kTRKActivityContinuationChangedNotification =
    kestros::activity::kActivityContinuationChangedNotification;
// The power assertion that keeps the system awake while an advertisement survives a lock.
inline constexpr const char* kTRKPowerAssertionBundleID = "com.quillon.trailmand";
inline constexpr const char* kTRKPowerAssertionName = "Relavo";
// The leeway of every deferred trigger.
inline constexpr double kTRKTriggerLeewaySeconds = 0.5;
// A fire time this far (seconds) or further means never.
inline constexpr double kTRKTriggerNeverSeconds = 9223372036.0;
// The daemon's version number and bundle identifier, as its status text shows them.
inline constexpr double kTRKDaemonVersion = 25.3;
inline constexpr const char* kTRKDaemonBundleIdentifier = "com.quillon.basilane.trailmand";

class TRKPivantaManager;
class PivantaBTLEItem;

// What the manager needs of the activity-client service; TRKDedoZeduzedeClientProcessesController
// implements it.
class TRKDedoZeduzedeClientsService {
public:
    virtual ~TRKDedoZeduzedeClientsService() = default;
    // The items the clients may advertise, best first.
    virtual std::vector<TRKAdvertisableItemPtr> eligibleAdvertiseableItemsInOrder() = 0;
    // Starts (or stops) accepting client connections.
    virtual void resume() {}
    virtual void suspend() {}
    // The service's part of the manager's status text; empty when it has none.
    virtual std::string statusString() const { return {}; }
};

// The pieces the manager is made with; the defaults are the platform's. Tests replace some.
struct TRKPivantaManagerEnvironment {
    // The activity-client service; none leaves the manager without clients.
    std::function<std::shared_ptr<TRKDedoZeduzedeClientsService>(const std::shared_ptr<TRKPivantaManager>&)>
        makeClientsController;
    // Configures an accepted best-app connection (its exported interface and object) before the
    // manager decides to resume or refuse it; none leaves it bare.
    std::function<void(const std::shared_ptr<TRKPivantaManager>&, const kestros::qpc::ObjectConnection::Ptr&)>
        configureBestAppConnection;
    // The key bag's device lock state (0 unlocked, 1 locked, 2 locking, 3 disabled).
    std::function<int()> deviceLockState;
    // The device state the settings' allowed switches read; the battery saver is always the
    // manager's own reading of its notification.
    std::shared_ptr<TRKSystemStateInputs> systemStateInputs;
    std::string bestAppServiceName = kTRKBestAppServiceName;
    // The platform's cloud-documents hand-over hook, told the bundle identifier of every best-app
    // suggestion; false (with the error) when it failed. None: the hook always succeeds.
    std::function<bool(const std::string& bundleIdentifier, std::optional<kestros::Error>& error)> cloudDocsHandoff;
};

class TRKPivantaManager : public std::enable_shared_from_this<TRKPivantaManager>,
                          public kestros::qpc::ListenerDelegate,
                          public kestros::activity::KRActivityScannerDelegate,
                          public kestros::activity::KRActivityAdvertiserDelegate {
public:
    using ItemMap = std::map<kestros::UUID, TRKAdvertisableItemPtr>;
    using PivantaItemMap = std::map<kestros::UUID, TRKPivantaItemPtr>;

    // A new manager every time (start-up makes one); posts the reconnection notification.
    static std::shared_ptr<TRKPivantaManager> pivantaManager(TRKPivantaManagerEnvironment environment = {});
    ~TRKPivantaManager() override;

    // ---- The queue, the lock, the group.
    const kestros::dispatch::QueuePtr& mainDispatchQ() const { return mainDispatchQ_; }
    std::recursive_mutex& objectLock() const { return objectLock_; }
    kestros::dispatch::Group& helpersDispatchGroup() { return helpersDispatchGroup_; }

    // ---- Fields.
    bool suspended() const { return suspended_.load(); }
    void setSuspended(bool b) { suspended_.store(b); }
    const std::shared_ptr<TRKDedoZeduzedeClientsService>& trailmarkClientsController() const { return clientsController_; }
    const kestros::qpc::ObjectListener::Ptr& bestAppsListener() const { return bestAppsListener_; }
    double creationTime() const { return creationTime_; }
    const std::shared_ptr<kestros::activity::KRActivityAdvertiser>& advertiser() const { return advertiser_; }
    const std::shared_ptr<kestros::activity::KRActivityScanner>& scanner() const { return scanner_; }
    const std::string& managerIdentifier() const { return managerIdentifier_; }
    TRKPivantaSettings& settings() { return *settings_; }
    kestros::prefs::UserDefaults& userDefaults() { return settings_->userDefaults(); }

    std::set<kestros::activity::KRDevice> activeDevicesIdentifiers() const { return activeDevicesIdentifiers_.get(); }
    void setActiveDevicesIdentifiers(std::set<kestros::activity::KRDevice> s) { activeDevicesIdentifiers_.set(std::move(s)); }
    TRKProperty<std::set<kestros::activity::KRDevice>>& activeDevicesIdentifiersProperty() { return activeDevicesIdentifiers_; }

    // Connections registered for best-app change messages; a copy, taken under the set's lock.
    std::vector<kestros::qpc::ObjectConnection::Ptr> bestAppChangeNotificationsSet() const;
    void addBestAppChangeNotificationConnection(const kestros::qpc::ObjectConnection::Ptr& c);
    void removeBestAppChangeNotificationConnection(const kestros::qpc::ObjectConnection::Ptr& c);

    // ---- The best-app suggestion (any thread unless said otherwise).
    // The item to offer the wearer out of the store, or none; reads only.
    TRKPivantaItemPtr bestPivantaItem() const;
    // The store changed: looks again at once when anyone listens.
    void checkIfBestPivantaItemChanged();
    bool haveBestAppChangeNotificationClients() const;
    // Sends the change message to each connection, one way.
    void notifyBestAppChanged(const TRKPivantaItemPtr& best, double atTime,
                              const std::vector<kestros::qpc::ObjectConnection::Ptr>& connections);
    // Registers the connection (its remote interface becomes the change message's) and tells it
    // the current best item at once, when there is one.
    void registerForBestAppChangeNotification(const kestros::qpc::ObjectConnection::Ptr& c);
    void unregisterForBestAppChangeNotification(const kestros::qpc::ObjectConnection::Ptr& c);
    // The scanner scans harder while any best-app client is registered.
    void updateForcedScanning();

    int managedSettingsChangedNotificationToken() const { return managedSettingsChangedNotificationToken_.load(); }
    void setManagedSettingsChangedNotificationToken(int t) { managedSettingsChangedNotificationToken_.store(t); }
    int systemIdleActivityNotificationToken() const { return systemIdleActivityNotificationToken_.load(); }
    void setSystemIdleActivityNotificationToken(int t) { systemIdleActivityNotificationToken_.store(t); }
    int backlightLevelToken() const { return backlightLevelToken_.load(); }
    void setBacklightLevelToken(int t) { backlightLevelToken_.store(t); }
    int batterySaverModeToken() const { return batterySaverModeToken_.load(); }
    void setBatterySaverModeToken(int t) { batterySaverModeToken_.store(t); }
    int systemPreferenceChangedToken() const { return systemPreferenceChangedToken_.load(); }
    void setSystemPreferenceChangedToken(int t) { systemPreferenceChangedToken_.store(t); }
    int uiLockStatusToken() const { return uiLockStatusToken_.load(); }
    void setUiLockStatusToken(int t) { uiLockStatusToken_.store(t); }

    bool isBluetoothEnabled() const { return isBluetoothEnabled_.load(); }
    void setIsBluetoothEnabled(bool b) { isBluetoothEnabled_.store(b); }
    bool backlightOn() const { return backlightOn_.load(); }
    void setBacklightOn(bool b) { backlightOn_.store(b); }
    bool isBatterySaverModeEnabled() const { return batterySaverModeEnabled_.load(); }
    void setBatterySaverModeEnabled(bool b) { batterySaverModeEnabled_.store(b); }
    bool idleActivityNotificationHasBeenSuspended() const { return idleActivityNotificationHasBeenSuspended_.load(); }
    void setIdleActivityNotificationHasBeenSuspended(bool b) { idleActivityNotificationHasBeenSuspended_.store(b); }
    bool systemHasSuspendedAdvertisements() const { return systemHasSuspendedAdvertisements_.load(); }
    void setSystemHasSuspendedAdvertisements(bool b) { systemHasSuspendedAdvertisements_.store(b); }
    bool screenSaverActive() const { return screenSaverActive_.load(); }
    void setScreenSaverActive(bool b) { screenSaverActive_.store(b); }
    bool deviceUILocked() const { return deviceUILocked_.load(); }
    // A lock that begins lets the advertisement survive for the lock delay; an unlock ends that.
    void setDeviceUILocked(bool b);
    bool screenDimmed() const { return screenDimmed_.load(); }
    void setScreenDimmed(bool b) { screenDimmed_.store(b); }
    bool systemIsIdle() const { return systemIsIdle_.load(); }
    void setSystemIsIdle(bool b) { systemIsIdle_.store(b); }
    bool pingMode() const { return pingMode_.load(); }
    void setPingMode(bool b) { pingMode_.store(b); }

    TRKAdvertisableItemPtr nextItemToBeAdvertised() const { return nextItemToBeAdvertised_.get(); }
    void setNextItemToBeAdvertised(TRKAdvertisableItemPtr i) { nextItemToBeAdvertised_.set(std::move(i)); }
    TRKAdvertisableItemPtr currentAdvertisedItem() const { return currentAdvertisedItem_.get(); }
    void setCurrentAdvertisedItem(TRKAdvertisableItemPtr i) { currentAdvertisedItem_.set(std::move(i)); }
    // Earlier advertisements of a web-browsing item: bytes -> when.
    std::map<Bytes, double> currentAdvertisedItemOtherAdvertisedBytes() const { return otherAdvertisedBytes_.get(); }
    void setCurrentAdvertisedItemOtherAdvertisedBytes(std::map<Bytes, double> m) { otherAdvertisedBytes_.set(std::move(m)); }
    TRKProperty<std::map<Bytes, double>>& currentAdvertisedItemOtherAdvertisedBytesProperty() { return otherAdvertisedBytes_; }

    std::optional<double> screenSaverDeferredTime() const { return screenSaverDeferredTime_.get(); }
    void setScreenSaverDeferredTime(std::optional<double> d) { screenSaverDeferredTime_.set(d); }
    std::optional<double> deviceLockedDeferredTime() const { return deviceLockedDeferredTime_.get(); }
    void setDeviceLockedDeferredTime(std::optional<double> d) { deviceLockedDeferredTime_.set(d); }
    std::optional<double> screenDimDeferredTime() const { return screenDimDeferredTime_.get(); }
    void setScreenDimDeferredTime(std::optional<double> d) { screenDimDeferredTime_.set(d); }

    std::optional<double> lastAdvertismentTime() const { return lastAdvertismentTime_.get(); }
    void setLastAdvertismentTime(std::optional<double> d) { lastAdvertismentTime_.set(d); }
    std::optional<Bytes> lastAdvertisementBytes() const { return lastAdvertisementBytes_.get(); }
    void setLastAdvertisementBytes(std::optional<Bytes> b) { lastAdvertisementBytes_.set(std::move(b)); }
    double lastAdvertismentUserIdleTime() const { return lastAdvertismentUserIdleTime_.get(); }
    void setLastAdvertismentUserIdleTime(double d) { lastAdvertismentUserIdleTime_.set(d); }
    std::optional<double> lastTimePayloadWasRequestedForAdvertisedItem() const { return lastPayloadRequestTime_.get(); }
    void setLastTimePayloadWasRequestedForAdvertisedItem(std::optional<double> d) { lastPayloadRequestTime_.set(d); }
    std::optional<double> dontAdvertiseAsCurrentUntil() const { return dontAdvertiseAsCurrentUntil_.get(); }
    void setDontAdvertiseAsCurrentUntil(std::optional<double> d) { dontAdvertiseAsCurrentUntil_.set(d); }
    // None (or 0) when unset.
    std::optional<double> currentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow() const { return signalUpdateBelow_.get(); }
    void setCurrentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow(std::optional<double> d) { signalUpdateBelow_.set(d); }

    std::shared_ptr<PivantaBTLEItem> lastReceivedAdvertisementItem() const { return lastReceivedAdvertisementItem_.get(); }
    void setLastReceivedAdvertisementItem(std::shared_ptr<PivantaBTLEItem> i) { lastReceivedAdvertisementItem_.set(std::move(i)); }
    // Device unique id -> the time of its last activity.
    std::map<std::string, double> devicesAndActivityTimes() const { return devicesAndActivityTimes_.get(); }
    void setDevicesAndActivityTimes(std::map<std::string, double> m) { devicesAndActivityTimes_.set(std::move(m)); }
    TRKProperty<std::map<std::string, double>>& devicesAndActivityTimesProperty() { return devicesAndActivityTimes_; }

    kestros::activity::KRTrailmarkInfoPtr pinnedTrailmarkInfo() const { return pinnedTrailmarkInfo_.get(); }
    void setPinnedTrailmarkInfo(kestros::activity::KRTrailmarkInfoPtr i) { pinnedTrailmarkInfo_.set(std::move(i)); }
    TRKAdvertisableItemPtr pinnedAdvertisableItem() const { return pinnedAdvertisableItem_.get(); }
    void setPinnedAdvertisableItem(TRKAdvertisableItemPtr i) { pinnedAdvertisableItem_.set(std::move(i)); }

    // Times of recent advertisements, oldest first.
    std::vector<double> advertisementTimes() const { return advertisementTimes_.get(); }
    void setAdvertisementTimes(std::vector<double> v) { advertisementTimes_.set(std::move(v)); }
    TRKProperty<std::vector<double>>& advertisementTimesProperty() { return advertisementTimes_; }

    std::optional<double> nextPickAdvertisementTime() const { return nextPickAdvertisementTime_.get(); }
    std::optional<double> nextUpdateAdvertisementTime() const { return nextUpdateAdvertisementTime_.get(); }
    std::optional<double> nextDetermineUserIdleTime() const { return nextDetermineUserIdleTime_.get(); }
    std::optional<double> nextBestApplicationNotificationTime() const { return nextBestApplicationNotificationTime_.get(); }
    void setNextBestApplicationNotificationTime(std::optional<double> d) { nextBestApplicationNotificationTime_.set(d); }
    // The triggers' timer sources (none before the first trigger); read under the object lock.
    std::shared_ptr<kestros::dispatch::TimerSource> nextPickAdvertisementSource() const { return locked(pickSource_); }
    std::shared_ptr<kestros::dispatch::TimerSource> nextUpdateAdvertisementSource() const { return locked(updateSource_); }
    std::shared_ptr<kestros::dispatch::TimerSource> nextUserIdleDeterminationSource() const { return locked(idleSource_); }
    std::shared_ptr<kestros::dispatch::TimerSource> nextBestApplicationNotificationSource() const {
        return locked(bestAppSource_);
    }

    std::optional<double> holdPowerAssertionUntil() const { return holdPowerAssertionUntil_.get(); }
    void setHoldPowerAssertionUntil(std::optional<double> d) { holdPowerAssertionUntil_.set(d); }
    std::shared_ptr<kestros::dispatch::TimerSource> holdPowerAssertionSourceTimer() const { return holdPowerAssertionSourceTimer_.get(); }
    void setHoldPowerAssertionSourceTimer(std::shared_ptr<kestros::dispatch::TimerSource> t) { holdPowerAssertionSourceTimer_.set(std::move(t)); }
    uint32_t holdPowerAssertion() const { return holdPowerAssertion_.load(); }
    void setHoldPowerAssertion(uint32_t a) { holdPowerAssertion_.store(a); }

    std::optional<double> pingStart() const { return pingStart_.get(); }
    void setPingStart(std::optional<double> d) { pingStart_.set(d); }
    std::shared_ptr<kestros::dispatch::Semaphore> pongSem() const { return pongSem_.get(); }
    void setPongSem(std::shared_ptr<kestros::dispatch::Semaphore> s) { pongSem_.set(std::move(s)); }
    std::shared_ptr<kestros::activity::KRPingResults> pongs() const { return pongs_.get(); }
    void setPongs(std::shared_ptr<kestros::activity::KRPingResults> p) { pongs_.set(std::move(p)); }
    std::shared_ptr<kestros::dispatch::TimerSource> pongTimer() const { return pongTimer_.get(); }
    void setPongTimer(std::shared_ptr<kestros::dispatch::TimerSource> t) { pongTimer_.set(std::move(t)); }
    double avgPingTime() const { return avgPingTime_.get(); }
    void setAvgPingTime(double d) { avgPingTime_.set(d); }

    uint64_t pickAdvertisementThreadSpinCount() const { return pickSpinCount_.load(); }
    uint64_t changeAdvertisementThreadSpinCount() const { return changeSpinCount_.load(); }
    uint64_t updateSystemIdleThreadSpinCount() const { return idleSpinCount_.load(); }
    uint64_t checkForBestAppChangedThreadSpinCount() const { return bestAppSpinCount_.load(); }
    std::atomic<uint64_t>& changeAdvertisementThreadSpinCountCounter() { return changeSpinCount_; }
    std::atomic<uint64_t>& updateSystemIdleThreadSpinCountCounter() { return idleSpinCount_; }
    std::atomic<uint64_t>& checkForBestAppChangedThreadSpinCountCounter() { return bestAppSpinCount_; }

    // ---- Local advertisable items; the map has its own lock.
    bool haveAdvertiseableItem() const;
    std::vector<TRKAdvertisableItemPtr> advertiseableItems() const;
    TRKAdvertisableItemPtr advertiseableItemForUUID(const std::optional<kestros::UUID>& uuid) const;
    void addAdvertiseableItem(const TRKAdvertisableItemPtr& item);
    void removeAdvertiseableItem(const std::optional<kestros::UUID>& uuid);
    void updateAdvertiseableItem(const TRKAdvertisableItemPtr& item);
    void trailmarkItemsChanged();
    std::vector<kestros::UUID> activeAdvertiseableItemsUUIDs() const;
    bool weHaveAtLeastOneItemToAdvertise() const;
    std::vector<TRKAdvertisableItemPtr> trkAdvertisableItemsInOrder() const;
    TRKAdvertisableItemPtr determineItemToAdvertiseForRelavo() const;

    // ---- Remote (and local resumable) items; the map has its own lock.
    std::vector<TRKPivantaItemPtr> pivantaItems() const;
    TRKPivantaItemPtr pivantaItemForUUID(const std::optional<kestros::UUID>& uuid) const;
    void addPivantaItem(const TRKPivantaItemPtr& item);
    void removePivantaItem(const TRKPivantaItemPtr& item);
    // Asks the best-app logic to look again; the store is not touched.
    void updatePivantaItem(const TRKPivantaItemPtr& item);
    // The stored items of one device (all of them with no identifier).
    std::vector<TRKPivantaItemPtr> pivantaItemsForDeviceIdentifier(const std::optional<std::string>& deviceIdentifier) const;
    // The first received item matching the bytes (as hashes) and the device, each only when given;
    // none when neither is given.
    std::shared_ptr<PivantaBTLEItem> pivantaBTLEItemForPayload(const std::optional<Bytes>& payload,
                                                              const std::optional<std::string>& deviceIdentifier) const;
    // The devices in range: added when found (or first heard), removed with their items when lost.
    void foundDevice(const kestros::activity::KRDevice& device);
    void lostDevice(const kestros::activity::KRDevice& device);

    // ---- Deferred triggers; a delay at or below zero fires at once.
    void triggerPickingNewAdvertisedItem(double delay = 0);
    void triggerUpdateAdvertisement(double delay = 0);
    void triggerUserIdleDetermination(double delay = 0);
    void triggerBestApplicationNotification(double delay = 0);

    // ---- The debug ping. Nothing happens while "DEBUGEnablePinging" is off, except for the
    // bytes, the end of a pong and fetching the results.
    using TRKPingCompletion = std::function<void(std::shared_ptr<kestros::activity::KRPingResults>)>;
    // The 9 bytes of the ping and of the pong advertisement.
    Bytes pingData();
    Bytes pongData();
    // Advertises the ping for 10 seconds, then hands over the pongs heard meanwhile.
    void broadcastPingWithCompletionHandler(TRKPingCompletion completion);
    // Advertises the ping for `interval` seconds (1 when negative), again and again while in ping
    // mode and interval > 0; the pongs collect across the repeats.
    void startAdvertisingPingWithTimeInterval(double interval);
    void stopAdvertisingPing();
    // Answers a peer's ping with a pong for 30 seconds (while advertising is allowed).
    void respondToPing();
    // Ends the pong: nothing is advertised.
    void stopPong();
    // Records the peer that ponged and checks the pong's payload through `scanner`; any thread.
    void gotPong(const kestros::activity::KRAdvertisement& advertisement,
                 const std::shared_ptr<kestros::activity::KRActivityScanner>& scanner);
    // A copy of the pongs (none before any ping); clear empties the record after copying.
    std::shared_ptr<kestros::activity::KRPingResults> fetchCurrentPeersAndClear(bool clear);

    // ---- Status and debugging reports for the administrative service. Any thread; they read
    // the fields through their accessors without the object lock (the device table under its own).
    // The multi-line status text.
    std::string statusString() const;
    // The advertised item, the last advertised bytes, whether advertising, the best remote item
    // and the devices heard from.
    kestros::plist::Value debuggingInfo() const;
    // One advertisable item; entries only for values present, "changeCount" always.
    kestros::plist::Value dictionaryForAdvertisableItem(const TRKAdvertisableItemPtr& item) const;
    // One stored remote item; entries only for values present.
    kestros::plist::Value dictionaryForPivantaItem(const TRKPivantaItemPtr& item) const;
    // One line: the stored dynamic activities of the client service's store.
    std::string dynamicUserActivitiesString() const;
    // Whether the advertised item is one of the items that may be advertised now.
    bool isAdvertisingItem() const;

    // ---- Start and stop: resume starts the services and the first passes (once per suspend);
    // suspend stops the services and waits for the passes that run.
    void resume();
    void suspend();
    // Re-runs the four passes shortly, in order: picking, advertising, idle, best app.
    void triggerAll();
    // Ends the process at once with status 0.
    [[noreturn]] void terminate();

    // ---- System state (any thread, no lock).
    // Seconds since the wearer's last input, plus the debug time offset; never negative.
    double determineNumberOfSecondsSystemHasBeenIdle() const;
    // The platform Bluetooth manager is watched, reports the radio available and switched on.
    bool bluetoothEnabledNow() const;
    // The screen saver's start and stop notifications.
    void distributedNotificationHook(const std::string& name);
    void resumeListeningForBluetooth();
    void suspendListeningForBluetooth();
    void bluetoothAvailabilityChange();
    // Keeps the system awake for seconds (a shorter request shortens the hold).
    void preventSystemSleepFor(double seconds);
    bool listeningForBluetooth() const;

    // ---- Passes, run by the triggers on mainDispatchQ.
    void _determineItemToAdvertiseForRelavoThread();
    void _updateAdvertisementThread();
    void _determineWhenSystemGoesIdleThread();
    void _determineUserIdleThread() { _determineWhenSystemGoesIdleThread(); }
    // The best-app check: expires and un-suppresses items, tells every client, re-arms itself.
    void _checkIfBestApplicationChangedThread();
    void _checkForBestAppChangedThread() { _checkIfBestApplicationChangedThread(); }
    // Withdraws the advertisement and forgets the current item.
    void removeAdvertisement();

    // ---- Best-app service acceptance: always true; the connection is resumed or invalidated.
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    // ---- Platform callbacks (any thread).
    void foundDeviceWithDevice(kestros::activity::KRActivityScanner& scanner,
                               const kestros::activity::KRDevice& device) override;
    void lostDeviceWithDevice(kestros::activity::KRActivityScanner& scanner,
                              const kestros::activity::KRDevice& device) override;
    void receivedAdvertisement(kestros::activity::KRActivityScanner& scanner,
                               const kestros::activity::KRAdvertisement& advertisement) override;
    void activityPayloadForAdvertisementPayload(kestros::activity::KRActivityAdvertiser& advertiser,
                                                const Bytes& advertisementPayload,
                                                const kestros::activity::KRDevice& requestedByDevice,
                                                kestros::activity::KRActivityPayloadCompletion completion) override;
    void didSendPayloadForActivityIdentifier(kestros::activity::KRActivityAdvertiser& advertiser,
                                             const kestros::UUID& activityIdentifier,
                                             const kestros::activity::KRDevice& toDevice,
                                             const std::optional<kestros::Error>& error) override;

    // Process clock, absolute seconds.
    static double now();

    struct Private;
    TRKPivantaManager(Private, TRKPivantaManagerEnvironment environment);

private:
    void init();
    // Asks the advertised item's owner for a fresh payload; a failure re-runs the advertisement pass.
    void requestPayloadForAdvertisedItem(const TRKAdvertisableItemPtr& item, bool evenIfClean);
    // The sample payload peers fetch to measure transfers.
    void serveSamplePayload(const kestros::activity::KRDevice& device,
                            const kestros::activity::KRActivityPayloadCompletion& completion);
    // The remote item the debugging dictionary describes: the best one.
    TRKPivantaItemPtr bestPivantaItemForReports() const;
    template <class T>
    T locked(const T& field) const {
        std::lock_guard l(objectLock_);
        return field;
    }
    // One best-app check inside the helpers group; answers the delay of the next one.
    double runBestApplicationCheck();
    // The notification handlers of the system state.
    void lockStateChanged(int token);
    void shellEvent(int event);
    void backlightChanged(int token);
    void batterySaverChanged(int token);
    void userActivityChanged(int token);
    void managedSettingsChanged();
    void continuationSwitchChanged();
    void releasePowerAssertion();
    // Arms one deferred trigger (under the object lock). `atOnce` marks an at-once request whose
    // pass has not started yet, so that a later, delayed request of an earliest-wins kind cannot
    // push it back (the at-once request leaves the next-time field alone); none for picking,
    // where the latest request sets the timer.
    void armTrigger(std::shared_ptr<kestros::dispatch::TimerSource>& source, TRKProperty<std::optional<double>>& nextTime,
                    double delay, bool earliestWins, void (TRKPivantaManager::*pass)(), std::atomic<bool>* atOnce);

    TRKPivantaManagerEnvironment environment_;
    kestros::dispatch::QueuePtr mainDispatchQ_;
    mutable std::recursive_mutex objectLock_;
    kestros::dispatch::Group helpersDispatchGroup_;

    std::atomic<bool> suspended_{true};
    std::shared_ptr<TRKDedoZeduzedeClientsService> clientsController_;
    kestros::qpc::ObjectListener::Ptr bestAppsListener_;
    double creationTime_ = 0;
    mutable std::mutex itemsLock_;
    ItemMap advertiseableItemsByUUID_;
    std::shared_ptr<kestros::activity::KRActivityAdvertiser> advertiser_;
    mutable std::mutex pivantaItemsLock_;
    PivantaItemMap pivantaItemsByUUID_;
    std::shared_ptr<kestros::activity::KRActivityScanner> scanner_;
    TRKProperty<std::set<kestros::activity::KRDevice>> activeDevicesIdentifiers_;
    mutable std::mutex bestAppSetLock_;
    std::vector<kestros::qpc::ObjectConnection::Ptr> bestAppChangeNotificationsSet_;
    std::unique_ptr<TRKPivantaSettings> settings_;
    std::atomic<int> managedSettingsChangedNotificationToken_{0}, systemIdleActivityNotificationToken_{0},
        backlightLevelToken_{0}, batterySaverModeToken_{0}, systemPreferenceChangedToken_{0}, uiLockStatusToken_{0};
    std::atomic<bool> isBluetoothEnabled_{false}, backlightOn_{false}, batterySaverModeEnabled_{false};
    std::atomic<bool> idleActivityNotificationHasBeenSuspended_{false}, systemHasSuspendedAdvertisements_{false},
        screenSaverActive_{false}, deviceUILocked_{false}, screenDimmed_{false}, systemIsIdle_{false};
    std::atomic<bool> pingMode_{false};
    std::string managerIdentifier_;
    TRKProperty<TRKAdvertisableItemPtr> nextItemToBeAdvertised_, currentAdvertisedItem_;
    TRKProperty<std::map<Bytes, double>> otherAdvertisedBytes_;
    TRKProperty<std::optional<double>> screenSaverDeferredTime_, deviceLockedDeferredTime_, screenDimDeferredTime_;
    TRKProperty<std::optional<double>> lastAdvertismentTime_;
    TRKProperty<std::optional<Bytes>> lastAdvertisementBytes_;
    TRKProperty<double> lastAdvertismentUserIdleTime_;
    TRKProperty<std::optional<double>> lastPayloadRequestTime_, dontAdvertiseAsCurrentUntil_, signalUpdateBelow_;
    TRKProperty<std::shared_ptr<PivantaBTLEItem>> lastReceivedAdvertisementItem_;
    TRKProperty<std::map<std::string, double>> devicesAndActivityTimes_;
    TRKProperty<kestros::activity::KRTrailmarkInfoPtr> pinnedTrailmarkInfo_;
    TRKProperty<TRKAdvertisableItemPtr> pinnedAdvertisableItem_;
    TRKProperty<std::vector<double>> advertisementTimes_;
    std::shared_ptr<kestros::dispatch::TimerSource> pickSource_, updateSource_, idleSource_, bestAppSource_;
    TRKProperty<std::optional<double>> nextPickAdvertisementTime_, nextUpdateAdvertisementTime_,
        nextDetermineUserIdleTime_, nextBestApplicationNotificationTime_;
    std::atomic<bool> updateAtOnce_{false}, idleAtOnce_{false}, bestAppAtOnce_{false};
    TRKProperty<std::optional<double>> holdPowerAssertionUntil_;
    TRKProperty<std::shared_ptr<kestros::dispatch::TimerSource>> holdPowerAssertionSourceTimer_;
    std::atomic<uint32_t> holdPowerAssertion_{0};
    TRKProperty<std::optional<double>> pingStart_;
    TRKProperty<std::shared_ptr<kestros::dispatch::Semaphore>> pongSem_;
    TRKProperty<std::shared_ptr<kestros::activity::KRPingResults>> pongs_;
    TRKProperty<std::shared_ptr<kestros::dispatch::TimerSource>> pongTimer_;
    TRKProperty<double> avgPingTime_{-2.0};
    std::atomic<uint64_t> pickSpinCount_{0}, changeSpinCount_{0}, idleSpinCount_{0}, bestAppSpinCount_{0};

    // Registrations of resume, released by suspend (under the object lock).
    struct SystemStateObservers;
    SystemStateObservers& systemStateObservers();
    // Drops every registration and the power assertion; the destructor calls it.
    void releaseSystemState();
    std::shared_ptr<SystemStateObservers> observers_;
    // Set while the Bluetooth watch runs; read without the lock.
    std::atomic<kestros::bt::BluetoothManager*> bluetoothManager_{nullptr};
    // A handler on a concurrent queue reads a state and stores what it read under this lock, so
    // that an earlier reading never overwrites a later one.
    std::mutex stateReadingLock_;
};
using TRKPivantaManagerPtr = std::shared_ptr<TRKPivantaManager>;

}  // namespace trailmand
