/*
 * Gathers do-not-disturb, airplane mode, unread notifications, lock, charging, connection and
 * workout state into one status value and draws it on the clock face. The aggregator changes that
 * value only on its serial queue and hands copies to its observers on the main queue. The view
 * controller is such an observer: it picks the list of states for a locked or unlocked device,
 * marks the active ones and animates them while the backlight is on. The setting for the unread
 * indicator travels apart from the status, with its own notification.
 */
#include "Whirlex/Glances/WLXClockFaceStatus.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "Whirlex/Notifications/WLXNotificationCenterModel.h"
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/health/HealthStore.h"
#include "kestros/base/Singleton.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/StatusBarServer.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;

namespace {
constexpr uint64_t kGeneralCategory = uint64_t(1) << 2;
constexpr const char* kDNDChangedNotification = "kWLXDNDChangedNotification";
constexpr int kAirplaneModeStatusBarItem = 2;
constexpr int kConnectionStatusDisconnected = 1;
constexpr const char* kWorkoutStateName = "_WLXClockFaceStatusWorkoutState";
// The fitness interface's text colour of its brisk-activity colours (the plain one, not its gradient).
const ui::Color kBriskActivityTextColor = ui::Color::rgb(0.75, 1, 0);

// The kit's settings as last read, and the observation of their domain that keeps them current.
struct StatusBarSettingsState {
    // Guards the three fields below. It is not recursive, so it must be released before a
    // notification is posted whose observers read the setting again.
    std::mutex mutex;
    bool loaded = false;
    bool canDisplayNotificationsIndicator = true;
    int domainToken = notify::NOTIFY_TOKEN_INVALID;
};

StatusBarSettingsState& statusBarSettings() {
    // The state is made once and never freed, which keeps the raw pointer in the reset callback
    // valid. A reset ends the observation and clears loaded, so the next use reads the preferences
    // and observes them afresh.
    static auto* state = [] {
        auto* made = new StatusBarSettingsState;
        registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            if (made->domainToken != notify::NOTIFY_TOKEN_INVALID) prefs::stopObserving(made->domainToken);
            made->domainToken = notify::NOTIFY_TOKEN_INVALID;
            made->loaded = false;
            made->canDisplayNotificationsIndicator = true;
        });
        return made;
    }();
    return *state;
}

bool readNotificationsIndicatorSetting() {
    bool exists = false;
    const bool value = prefs::getAppBooleanValue(kPKCNotificationsIndicatorEnabledKey, kPKCStatusBarSettingsDomain, &exists);
    // A key that does not exist counts as true, so the indicator is shown until a false is stored.
    return exists ? value : true;
}

void statusBarSettingsDomainChanged() {
    auto& s = statusBarSettings();
    const bool now = readNotificationsIndicatorSetting();
    {
        std::lock_guard l(s.mutex);
        if (now == s.canDisplayNotificationsIndicator) return;  // another key of the domain
        s.canDisplayNotificationsIndicator = now;
    }
    // Posted after the lock is gone: the face's status controller answers by calling
    // canDisplayNotificationsIndicator, which takes the same mutex.
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kPKCStatusBarSettingsDidChangeNotification);
}

// The first use reads the setting and starts the one observation of the domain; loaded is set
// under the lock, so two threads arriving together do not observe twice. The lock ends on return,
// which is why callers take it again before they touch a field.
StatusBarSettingsState& loadedStatusBarSettings() {
    auto& s = statusBarSettings();
    std::lock_guard l(s.mutex);
    if (!s.loaded) {
        s.loaded = true;
        prefs::appSynchronize(kPKCStatusBarSettingsDomain);
        s.canDisplayNotificationsIndicator = readNotificationsIndicatorSetting();
        s.domainToken = prefs::observeDomain(kPKCStatusBarSettingsDomain, dispatch::Queue::main(), statusBarSettingsDomainChanged);
    }
    return s;
}
}  // namespace

bool PKCStatusBarSettings::canDisplayNotificationsIndicator() {
    auto& s = loadedStatusBarSettings();
    std::lock_guard l(s.mutex);
    return s.canDisplayNotificationsIndicator;
}

void PKCStatusBarSettings::setCanDisplayNotificationsIndicator(bool can) {
    auto& s = loadedStatusBarSettings();
    // A failed write is only logged. The value in memory still changes and the notification still
    // goes out, so the running shell follows the choice either way.
    if (auto written = prefs::setAppValue(kPKCNotificationsIndicatorEnabledKey, prefs::Value(can), kPKCStatusBarSettingsDomain);
        !written.ok())
        WLXLOG(kGeneralCategory, 3, "could not write the status-bar settings: {}", written.error().description());
    {
        std::lock_guard l(s.mutex);
        // With the field already updated, a domain callback that runs after this finds the same
        // value and does not post a second time.
        s.canDisplayNotificationsIndicator = can;
    }
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kPKCStatusBarSettingsDidChangeNotification);
}

ui::ImagePtr WLXClockFaceStatusWorkoutImage(ui::DeviceVariant variant) {
    const char* name = variant == ui::DeviceVariant::Compact   ? kWLXClockFaceWorkoutCompactImageName
                       : variant == ui::DeviceVariant::Regular ? kWLXClockFaceWorkoutRegularImageName
                                                               : nullptr;
    // A variant that is neither compact nor regular has no picture, and the face then goes without
    // a workout state.
    if (!name) return nullptr;
    const double scale = ui::Screen::main().scale();
    if (auto b = bundle::Bundle::main())
        if (auto image = ui::Image::named(name, *b, scale)) return *image;
    // The shell's folder of the installation: the screen's scale first, then the plain file.
    const std::pair<const char*, double> files[] = {{"@2x", 2.0}, {"", 1.0}};
    for (const auto& [suffix, fileScale] : files) {
        // Files drawn for a denser screen are passed over: at scale 1 only the plain file is
        // tried, at scale 2 the "@2x" file comes first and the plain one is the fallback. An
        // unreadable file is logged and the next one tried.
        if (fileScale > scale) continue;
        auto path = WLXShellResourcePath(std::string(name) + suffix, "png");
        if (!path) continue;
        auto image = ui::Image::fromPNGFile(*path, fileScale);
        if (image) return *image;
        WLXLOG(kGeneralCategory, 3, "Cannot read the workout status image {}: {}", path->string(), image.error().description());
    }
    WLXLOG(kGeneralCategory, 3, "No workout status image {} in the shell's resources", name);
    return nullptr;
}

bool WLXIsRunningInDemoMode() {
    auto demo = WLXStoreDemoSupport::sharedInstance();
    return demo && demo->isRunningInDemoMode();
}

// ---- WLXClockFaceStatus ----

unsigned WLXClockFaceStatus::hash() const {
    // One bit for each flag, so two statuses share a hash only when all seven flags agree. Locked
    // and charging alone give 8 + 16 = 24.
    return unsigned(doNotDisturbEnabled_) | unsigned(airplaneModeEnabled_) << 1 | unsigned(unreadNotificationsAvailable_) << 2 |
           unsigned(locked_) << 3 | unsigned(charging_) << 4 | unsigned(disconnected_) << 5 | unsigned(workoutActive_) << 6;
}

std::string WLXClockFaceStatus::description() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "<WLXClockFaceStatus %p; DND=%d; airplaneMode=%d; unreadNotifications=%d, locked = %d, charging = %d, "
                  "disconnected = %d, workoutActive = %d>",
                  static_cast<const void*>(this), doNotDisturbEnabled_, airplaneModeEnabled_, unreadNotificationsAvailable_,
                  locked_, charging_, disconnected_, workoutActive_);
    return text;
}

// ---- WLXClockFaceStatusAggregator ----

WLXClockFaceStatusAggregator::WLXClockFaceStatusAggregator() : statusStateQueue_(dispatch::Queue::createSerial(kStatusQueueLabel)) {}

// Needs an object already owned by a shared pointer, because the callbacks below hold it through
// weak_from_this. They hold it weakly so that neither a registration nor a queued task keeps the
// aggregator alive.
void WLXClockFaceStatusAggregator::didCreate() {
    std::weak_ptr<WLXClockFaceStatusAggregator> weak = weak_from_this();
    airplaneModeController_ = std::make_unique<device::RadiosPreferences>(dispatch::Queue::main(), [weak] {
        if (auto self = weak.lock()) self->airplaneModeChanged();
    });
    const bool unread = WLXNotificationCenterModel::sharedInstance()->hasUnreadNotifications();
    const bool dnd = WLXDNDController::sharedInstance()->doNotDisturbActive();
    const bool airplane = airplaneModeController_->airplaneMode();
    updateCurrentStatusWithBlock([=](WLXClockFaceStatus& s) {
        s.setUnreadNotificationsAvailable(unread);
        s.setDoNotDisturbEnabled(dnd);
        s.setAirplaneModeEnabled(airplane);
    });
    updateStatusBarServerForAirplaneModeEnabled(airplane);
    // The model keeps what it is given: a forwarder, so that the model does not keep the
    // aggregator alive and the destructor's removal takes it out.
    modelForwarder_ = std::make_shared<ModelForwarder>(weak);
    auto model = WLXNotificationCenterModel::sharedInstance();
    model_ = model;
    model->addObserver(modelForwarder_);
    auto& centre = notify::NotificationCenter::defaultCenter();
    auto main = dispatch::Queue::main();
    tokens_.push_back(centre.addObserver(kDNDChangedNotification, nullptr, [weak](const notify::Notification&) {
        auto self = weak.lock();
        if (!self) return;
        const bool on = WLXDNDController::sharedInstance()->doNotDisturbActive();
        self->updateCurrentStatusWithBlock([on](WLXClockFaceStatus& s) { s.setDoNotDisturbEnabled(on); });
    }));
    for (const char* name : {kHDRSHLBatteryStatusChangedNotification, kHDRSHLBatteryNotChargingStatusChangedNotification}) {
        tokens_.push_back(centre.addObserver(name, nullptr, main, [weak](const notify::Notification&) {
            if (auto self = weak.lock()) self->batteryStatusChanged();
        }));
    }
    tokens_.push_back(centre.addObserver(kWLXDeviceLockStateDidChangeNotification, nullptr, main, [weak](const notify::Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        // A notification without the "isLocked" entry counts as unlocked.
        const bool locked = n.userInfo.getBool("isLocked").value_or(false);
        self->updateCurrentStatusIfChanged([locked](WLXClockFaceStatus& s) {
            if (s.isLocked() == locked) return false;
            s.setLocked(locked);
            return true;
        });
    }));
    tokens_.push_back(centre.addObserver(kWLXWorkoutManagerActiveWorkoutDidChangeNotification, nullptr, main,
                                         [weak](const notify::Notification&) {
                                             auto self = weak.lock();
                                             if (!self) return;
                                             const bool active = WLXWorkoutActiveManager::sharedInstance()->workoutActive();
                                             self->updateCurrentStatusIfChanged([active](WLXClockFaceStatus& s) {
                                                 if (s.isWorkoutActive() == active) return false;
                                                 s.setWorkoutActive(active);
                                                 return true;
                                             });
                                         }));
    // Charging, lock and workout are read after their observers are in place, so a change in
    // between is caught by the read or by a notification. A battery or lock object that does not
    // exist yet counts as not charging and not locked; its later notifications correct that.
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    const bool charging = battery && battery->isBatteryCharging() && battery->isOnACForUI();
    auto lock = WLXDeviceLockManager::sharedInstanceIfExists();
    const bool locked = lock && lock->isPasscodeLocked();
    const bool workout = WLXWorkoutActiveManager::sharedInstance()->workoutActive();
    updateCurrentStatusWithBlock([=](WLXClockFaceStatus& s) {
        s.setCharging(charging);
        s.setLocked(locked);
        s.setWorkoutActive(workout);
    });
    WLXConnectionStatusManager::sharedInstance()->addObserver(
        std::static_pointer_cast<kestros::wlx::WLXSConnectionStatusObserver>(shared_from_this()));
}

WLXClockFaceStatusAggregator::~WLXClockFaceStatusAggregator() {
    // Whether the manager exists is asked first, so that tearing down does not call for a shared
    // instance merely to leave it.
    if (WLXConnectionStatusManager::exists()) WLXConnectionStatusManager::sharedInstance()->removeObserver(this);
    if (auto model = model_.lock()) model->removeObserver(modelForwarder_);
    for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
}

// The set holds plain pointers and owns nothing: an observer must remove itself before it is
// destroyed, as the view controller does from its destructor. Adding the same observer twice still
// gives it one call per update.
void WLXClockFaceStatusAggregator::addObserver(WLXCLockFaceStatusObserver* observer) {
    std::lock_guard lock(observersLock_);
    observers_.insert(observer);
}

void WLXClockFaceStatusAggregator::removeObserver(WLXCLockFaceStatusObserver* observer) {
    std::lock_guard lock(observersLock_);
    observers_.erase(observer);
}

WLXClockFaceStatus WLXClockFaceStatusAggregator::currentStatus() {
    WLXClockFaceStatus copy;
    // The wait also lets earlier queued updates finish, so a caller sees the changes it queued
    // before. Calling this from a task on the status queue would wait for itself and never return.
    statusStateQueue_->sync([&] { copy = currentStatus_; });
    return copy;
}

// Queues a change and tells the observers every time, even when the block leaves the status as it
// was. Use updateCurrentStatusIfChanged where a repeated value should stay quiet. The block runs
// later on the status queue, so it must capture values, not references to the caller's locals.
void WLXClockFaceStatusAggregator::updateCurrentStatusWithBlock(std::function<void(WLXClockFaceStatus&)> block) {
    std::weak_ptr<WLXClockFaceStatusAggregator> weak = weak_from_this();
    statusStateQueue_->async([weak, block = std::move(block)] {
        auto self = weak.lock();
        if (!self) return;
        block(self->currentStatus_);
        const WLXClockFaceStatus copy = self->currentStatus_;
        self->notifyObserversOfNewStatus(copy);
        WLXLOG(kGeneralCategory, 5, "ClockFace status changed: {}", copy.description());
    });
}

// The block answers whether it changed anything; on false there is neither a notice nor a log
// line.
void WLXClockFaceStatusAggregator::updateCurrentStatusIfChanged(std::function<bool(WLXClockFaceStatus&)> block) {
    std::weak_ptr<WLXClockFaceStatusAggregator> weak = weak_from_this();
    // The check and the change are one task: a change queued behind a separate check would
    // overwrite whatever was queued between them.
    statusStateQueue_->async([weak, block = std::move(block)] {
        auto self = weak.lock();
        if (!self || !block(self->currentStatus_)) return;
        const WLXClockFaceStatus copy = self->currentStatus_;
        self->notifyObserversOfNewStatus(copy);
        WLXLOG(kGeneralCategory, 5, "ClockFace status changed: {}", copy.description());
    });
}

// Each update carries its own copy to the main queue, so observers see the updates in order and a
// later change cannot alter a status on its way to them.
void WLXClockFaceStatusAggregator::notifyObserversOfNewStatus(const WLXClockFaceStatus& status) {
    std::weak_ptr<WLXClockFaceStatusAggregator> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, status] {
        auto self = weak.lock();
        if (!self) return;
        // The lock is held during the calls, which means an observer must not add or remove
        // observers from within its callback.
        std::lock_guard lock(self->observersLock_);
        for (auto* o : self->observers_) o->statusAggregatorDidUpdateStatus(*self, status);
    });
}

void WLXClockFaceStatusAggregator::notificationCenterModelDidChangeUnreadNotificationStatus(WLXNotificationCenterModel&, bool hasUnread) {
    updateCurrentStatusWithBlock([hasUnread](WLXClockFaceStatus& s) { s.setUnreadNotificationsAvailable(hasUnread); });
}

void WLXClockFaceStatusAggregator::airplaneModeChanged() {
    const bool on = airplaneModeController_->airplaneMode();
    // Both flags change in one task, so no observer sees a mix. Turning the mode on gives airplane
    // = 1 and disconnected = 0; turning it off gives 0 and 1.
    updateCurrentStatusWithBlock([on](WLXClockFaceStatus& s) {
        s.setAirplaneModeEnabled(on);
        // Leaving airplane mode shows no connection until the companion link reports one.
        s.setDisconnected(!on);
    });
    updateStatusBarServerForAirplaneModeEnabled(on);
}

void WLXClockFaceStatusAggregator::connectionStatusDidChange(uint32_t status, double) {
    const bool disconnected = status == kConnectionStatusDisconnected;
    updateCurrentStatusIfChanged([disconnected](WLXClockFaceStatus& s) {
        // In airplane mode the link's reports are ignored, which keeps the disconnected sign from
        // joining the airplane one. The test runs inside the queued task, so it sees an airplane
        // change queued just before it.
        if (s.isAirplaneModeEnabled() || s.isDisconnected() == disconnected) return false;
        s.setDisconnected(disconnected);
        return true;
    });
}

void WLXClockFaceStatusAggregator::batteryStatusChanged() {
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    const bool onPower = battery && battery->isOnACForUI();
    const bool demo = WLXIsRunningInDemoMode();
    updateCurrentStatusIfChanged([onPower, demo](WLXClockFaceStatus& s) {
        // In demo mode the face does not show charging, even while the device is on power.
        const bool charging = demo ? false : onPower;
        if (s.isCharging() == charging) return false;
        s.setCharging(charging);
        return true;
    });
}

// Mirrors the mode into the system status bar, which is separate from the face's own status view.
void WLXClockFaceStatusAggregator::updateStatusBarServerForAirplaneModeEnabled(bool enabled) {
    auto& server = ui::StatusBarServer::shared();
    if (enabled)
        server.addStatusBarItem(kAirplaneModeStatusBarItem);
    else
        server.removeStatusBarItem(kAirplaneModeStatusBarItem);
}

// ---- WLXWorkoutActiveManager ----

void WLXWorkoutActiveManager::didCreate() {
    // Without health data nothing is registered, and the workout flag keeps its initial value.
    if (!health::HealthStore::isHealthDataAvailable()) return;
    queue_ = dispatch::Queue::createSerial(kQueueLabel, dispatch::Queue::global());
    std::weak_ptr<WLXWorkoutActiveManager> weak = weak_from_this();
    notify::notify_register_dispatch(health::kActiveWorkoutServersDidUpdateNotification, &workoutNotifyToken_, queue_,
                                     [weak](int) {
                                         if (auto self = weak.lock()) self->updateWorkoutActive();
                                     });
    // The first reading follows the registration, so a workout that starts in between still
    // triggers an update. It runs on the caller's thread, later ones on queue_.
    updateWorkoutActive();
}

WLXWorkoutActiveManager::~WLXWorkoutActiveManager() {
    if (workoutNotifyToken_ != -1) notify::notify_cancel(workoutNotifyToken_);
}

void WLXWorkoutActiveManager::updateWorkoutActive() {
    const bool active = health::HealthStore().hasActiveWorkout();
    std::weak_ptr<WLXWorkoutActiveManager> weak = weak_from_this();
    // The flag is compared and written only on the main queue, so it needs no lock, and repeated
    // reports of the same state post nothing. The aggregator reads the flag again when the
    // notification arrives.
    dispatch::Queue::main()->async([weak, active] {
        auto self = weak.lock();
        if (!self || self->workoutActive_ == active) return;
        self->workoutActive_ = active;
        notify::NotificationCenter::defaultCenter().post(kWLXWorkoutManagerActiveWorkoutDidChangeNotification, self.get());
    });
}

// ---- WLXClockFaceStatusViewController ----

std::shared_ptr<WLXClockFaceStatusViewController> WLXClockFaceStatusViewController::create() {
    auto c = ui::makeViewController<WLXClockFaceStatusViewController>();
    // Observing starts here and not in the constructor because the registrations need a weak
    // pointer to an object that is already shared.
    c->startObservingEvents();
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    // An absent backlight object counts as a dark screen. Animations then wait for the
    // notification that the backlight turned on.
    c->backlightOff_ = !(backlight && backlight->screenOn());
    return c;
}

WLXClockFaceStatusViewController::~WLXClockFaceStatusViewController() { stopObservingEvents(); }

void WLXClockFaceStatusViewController::loadView() {
    auto bounds = ui::Screen::main().bounds();
    auto v = ui::View::create(bounds);
    v->setBackgroundColor(ui::Color::clear());
    v->setUserInteractionEnabled(false);
    v->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    const bool compact = ui::Screen::main().variant() == ui::DeviceVariant::Compact;
    statusView_ = WUISStatusView::create(compact ? ui::Rect(0, 0, 13, 12) : ui::Rect(0, 0, 15, 14));
    statusView_->setDataSource(std::static_pointer_cast<WLXClockFaceStatusViewController>(shared()));
    statusView_->showNoState(false);
    statusView_->showFinalState(false);
    setView(v);
    // The status view starts out transparent, without animation; showAnimated brings it in.
    // positionStatusView below does nothing until a view is loaded, so it has to follow setView.
    setStatusViewHidden(true, false);
    v->addSubview(statusView_);
    positionStatusView();
}

void WLXClockFaceStatusViewController::positionStatusView() {
    if (!isViewLoaded() || !statusView_) return;
    auto b = view()->bounds();
    auto f = statusView_->frame();
    // Centred across, with the padding as the distance from the top. In bounds 156 wide starting
    // at 0, a status view 15 wide gets x = (156 - 15) / 2 = 70.5.
    statusView_->setFrame(ui::Rect(b.origin.x + (b.size.width - f.size.width) / 2, verticalPadding_, f.size.width, f.size.height));
}

void WLXClockFaceStatusViewController::setVerticalPadding(double p) {
    verticalPadding_ = p;
    positionStatusView();
}

void WLXClockFaceStatusViewController::startObservingEvents() {
    // The flag makes a second start harmless: without it the tokens would be registered twice and
    // each event handled twice.
    if (isObservingEvents_) return;
    isObservingEvents_ = true;
    auto aggregator = WLXClockFaceStatusAggregator::sharedStatusAggregator();
    aggregator->addObserver(this);
    auto& weakCentre = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    std::weak_ptr<WLXClockFaceStatusViewController> weak = std::static_pointer_cast<WLXClockFaceStatusViewController>(shared());
    using Self = WLXClockFaceStatusViewController;
    tokens_.push_back(weakCentre.addObserver<Self>(weak, kPKCStatusBarSettingsDidChangeNotification,
                                                   [](Self& s, const notify::Notification&) { s.notificationIndicatorSettingsChanged(); }));
    tokens_.push_back(weakCentre.addObserver<Self>(weak, wlx::WLXPIBacklightDidTurnOn,
                                                   [](Self& s, const notify::Notification&) { s.backlightDidTurnOn(); }));
    tokens_.push_back(weakCentre.addObserver<Self>(weak, wlx::WLXPIBacklightDidTurnOff,
                                                   [](Self& s, const notify::Notification&) { s.backlightDidTurnOff(); }));
    tokens_.push_back(weakCentre.addObserver<Self>(weak, kHDRSHLBatteryStatusChangedNotification,
                                                   [](Self& s, const notify::Notification&) { s.batteryLevelChanged(); }));
    // The current status is fetched after addObserver, so a change between the two still arrives
    // as an update. This call also builds the state objects on first use.
    setStatus(aggregator->currentStatus());
}

void WLXClockFaceStatusViewController::stopObservingEvents() {
    if (!isObservingEvents_) return;
    isObservingEvents_ = false;
    // Must happen before the controller goes away, since the aggregator keeps only a plain pointer
    // to it.
    if (WLXClockFaceStatusAggregator::exists()) WLXClockFaceStatusAggregator::sharedStatusAggregator()->removeObserver(this);
    for (auto& t : tokens_) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    tokens_.clear();
}

void WLXClockFaceStatusViewController::initializeStatusObjectsIfNecessary() {
    // The map is filled last and doubles as the sign that the states exist, so the lists are built
    // once.
    if (!statusViewStatesMap_.empty()) return;
    auto charging = WUISStatusStateFactory::chargingState();
    auto unread = WUISStatusStateFactory::unreadNotificationsState();
    auto dnd = WUISStatusStateFactory::doNotDisturbState();
    auto airplane = WUISStatusStateFactory::airplaneModeState();
    auto disconnected = WUISStatusStateFactory::disconnectedState();
    auto locked = WUISStatusStateFactory::lockedState();
    WUISStatusStatePtr workout;
    // The shell's own state, drawn as its picture; without one (a variant it has none for) there
    // is no workout state.
    if (auto image = WLXClockFaceStatusWorkoutImage(ui::Screen::main().variant()))
        workout = std::make_shared<WUISStatusState>(kWorkoutStateName, image, kBriskActivityTextColor);
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    if (battery && battery->isBatteryCapacityKnown()) charging->setChargedLevel(battery->batteryCapacity());
    auto add = [](std::vector<WUISStatusStatePtr>& list, const WUISStatusStatePtr& s) {
        if (s) list.push_back(s);
    };
    // The order here is the order in which stateByIndex hands the states to the status view. A
    // locked device leaves out do-not-disturb, airplane mode and disconnected. Both lists share
    // the same state objects, so a state set active is active in either list. A missing workout
    // state is skipped.
    for (auto& s : {charging, unread, workout, dnd, airplane, disconnected}) add(statusViewUnlockedStates_, s);
    for (auto& s : {unread, locked, workout, charging}) add(statusViewLockedStates_, s);
    for (auto& s : {charging, unread, workout, dnd, airplane, disconnected, locked})
        if (s) statusViewStatesMap_[s->name()] = s;
}

WUISStatusStatePtr WLXClockFaceStatusViewController::stateNamed(const std::string& name) const {
    auto it = statusViewStatesMap_.find(name);
    return it == statusViewStatesMap_.end() ? nullptr : it->second;
}

std::vector<std::string> WLXClockFaceStatusViewController::currentStateNames() const {
    std::vector<std::string> names;
    for (auto& s : currentStates_) names.push_back(s->name());
    return names;
}

WUISStatusStatePtr WLXClockFaceStatusViewController::stateByIndex(size_t index, WUISStatusView&) {
    // An index past the end gives null, so the status view may ask beyond the current list.
    return index < currentStates_.size() ? currentStates_[index] : nullptr;
}

void WLXClockFaceStatusViewController::statusAggregatorDidUpdateStatus(WLXClockFaceStatusAggregator&, const WLXClockFaceStatus& status) {
    setStatus(status);
}

void WLXClockFaceStatusViewController::setStatus(const WLXClockFaceStatus& status) {
    initializeStatusObjectsIfNecessary();
    bool changed = !(status == currentStatus_);
    currentStatus_ = status;
    auto& list = status.isLocked() ? statusViewLockedStates_ : statusViewUnlockedStates_;
    // Reloads only when the list really differs, such as on locking, unlocking or the first
    // status, when currentStates_ is still empty.
    if (&list != &currentStates_ && currentStates_ != list) {
        currentStates_ = list;
        if (statusView_) statusView_->reloadData();
        changed = true;
    }
    // Touches a state only when its activity differs, and passes over names that have no state, as
    // with a workout lacking its picture.
    auto set = [&](const char* name, bool active) {
        auto s = stateNamed(name);
        if (s && s->isActive() != active) s->setActive(active);
    };
    set("airplaneMode", status.isAirplaneModeEnabled());
    set("doNotDisturb", status.isDoNotDisturbEnabled());
    set("charging", status.isCharging());
    set("disconnected", status.isDisconnected());
    set("locked", status.isLocked());
    set("unreadNotifications", PKCStatusBarSettings::canDisplayNotificationsIndicator() && status.areUnreadNotificationsAvailable());
    set(kWorkoutStateName, status.isWorkoutActive());
    // With the backlight off the states are still updated, but drawing them waits for
    // backlightDidTurnOn. The unread setting is not part of the status, so a change of it alone
    // does not count here; notificationIndicatorSettingsChanged deals with that.
    if (changed && !backlightOff_) {
        postStatusBarWillChange();
        animate();
    }
}

void WLXClockFaceStatusViewController::notificationIndicatorSettingsChanged() {
    auto unread = stateNamed("unreadNotifications");
    if (!unread) return;
    const bool allowed = PKCStatusBarSettings::canDisplayNotificationsIndicator();
    // Allowing the indicator shows it only if unread notifications are waiting; forbidding it
    // hides one that is active. In the remaining cases nothing on screen would change, so nothing
    // is animated.
    if (!unread->isActive() && allowed && currentStatus_.areUnreadNotificationsAvailable())
        setStatusViewState(unread, true);
    else if (unread->isActive() && !allowed)
        setStatusViewState(unread, false);
}

void WLXClockFaceStatusViewController::setStatusViewState(const WUISStatusStatePtr& state, bool active) {
    state->setActive(active);
    postStatusBarWillChange();
    animate();
}

// Only the list in use counts: airplane mode can be active on a locked device, yet it is not
// displayed there and does not make this true.
bool WLXClockFaceStatusViewController::isDisplayingStatus() const {
    for (auto& s : currentStates_)
        if (s->isActive()) return true;
    return false;
}

void WLXClockFaceStatusViewController::showAnimated(bool animated) {
    WLXLOG(kGeneralCategory, 5, "{} showAnimated:{}", className(), animated ? "YES" : "NO");
    setStatusViewHidden(false, animated);
}

void WLXClockFaceStatusViewController::hideAnimated(bool animated) {
    WLXLOG(kGeneralCategory, 5, "{} hideAnimated:{}", className(), animated ? "YES" : "NO");
    setStatusViewHidden(true, animated);
}

void WLXClockFaceStatusViewController::setStatusViewHidden(bool hidden, bool animated) {
    postStatusBarWillChange();
    if (!statusView_) return;
    // The animation block holds its own shared pointer, so the view outlives the 0.3 seconds even
    // if the controller lets go of it.
    auto view = statusView_;
    const double alpha = hidden ? 0 : 1;
    if (animated)
        ui::View::animate(0.3, [view, alpha] { view->setAlpha(alpha); });
    else
        view->setAlpha(alpha);
}

void WLXClockFaceStatusViewController::prepareToAnimate() {
    WLXLOG(kGeneralCategory, 5, "{} {}", className(), "prepareToAnimate");
    if (statusView_) statusView_->showNoState(false);
}

void WLXClockFaceStatusViewController::animate() {
    // While the screen is dark the view stays in the empty state that prepareToAnimate gave it.
    if (backlightOff_) return;
    WLXLOG(kGeneralCategory, 5, "{} {}", className(), "animate");
    if (statusView_) statusView_->showFinalState(true);
}

void WLXClockFaceStatusViewController::backlightDidTurnOn() {
    // Cleared before animate, which would otherwise return at once. Since turning off emptied the
    // view, each wake animates the active states in again.
    backlightOff_ = false;
    postStatusBarWillChange();
    animate();
}

void WLXClockFaceStatusViewController::backlightDidTurnOff() {
    backlightOff_ = true;
    prepareToAnimate();
}

void WLXClockFaceStatusViewController::batteryLevelChanged() {
    auto charging = stateNamed("charging");
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    // An unknown capacity leaves the last level in place instead of showing a made-up one.
    if (charging && battery && battery->isBatteryCapacityKnown()) charging->setChargedLevel(battery->batteryCapacity());
    if (statusView_) statusView_->setNeedsLayout();
}

void WLXClockFaceStatusViewController::setChargingStatusShowsPercentage(bool show) {
    // The choice is stored on the charging state itself, so that state has to exist before it can
    // be set.
    initializeStatusObjectsIfNecessary();
    if (auto charging = stateNamed("charging")) charging->setShowsPercentage(show);
    if (statusView_) statusView_->setNeedsLayout();
}

bool WLXClockFaceStatusViewController::isChargingStatusShowingPercentage() const {
    auto charging = stateNamed("charging");
    return charging && charging->showsPercentage();
}

void WLXClockFaceStatusViewController::postStatusBarWillChange() {
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kPKCStatusBarWillChangeNotification);
}

}  // namespace whirlex
