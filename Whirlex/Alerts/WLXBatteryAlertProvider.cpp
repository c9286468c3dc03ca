/*
 * Turns battery status notifications into an alert and takes it down again. The provider is the
 * long-lived half: a status change goes through _statusUpdated into a 0/1 state, and the step from
 * 0 to 1 creates a controller and hands it to the alert manager. The controller is the half on
 * screen: it builds the page, icons and action menu and animates itself in, at once or when the
 * backlight turns on. To go away it asks the provider through its delegate, the provider asks the
 * manager, and deactivate reports back so that the provider drops its reference.
 */
#include "Whirlex/Alerts/WLXBatteryAlertProvider.h"

#include <cmath>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Alerts/WLXUISound.h"
#include "Whirlex/Alerts/WUISEcoModeConfirmationAlert.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Launch/WLXUtilities.h"
#include "Whirlex/Power/WLXBatteryLevelViews.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace cat = kestros::wlx::WLXLogCategory;

namespace {

const ui::Color kSystemRed = ui::Color::rgb(1.0, 0.231, 0.188);

// Falls back to the built-in English text when there is no main bundle or when the lookup hands
// back the key itself, so a missing translation never shows a raw key.
std::string localized(const char* key, const char* builtIn) {
    if (auto b = kestros::bundle::Bundle::main()) {
        auto s = b->localizedString(key, "", "Alerts");
        if (s != key) return s;
    }
    return builtIn;
}

// Replaces the first %@ only and leaves a format without one as it is: "%@ battery remaining" with
// the value "8%" gives "8% battery remaining".
std::string fill(std::string format, const std::string& value) {
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
    return format;
}

// Guards the function returned by randomSource, which a test may replace while a UI trigger reads
// it.
std::mutex gHookMutex;
std::function<uint32_t()>& randomSource() {
    // Allocated once and not freed, so it stays valid while other statics are destroyed at exit.
    static auto* f = new std::function<uint32_t()>;
    return *f;
}

// A backlight object that does not exist yet counts as a dark screen.
bool screenOn() {
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    return backlight && backlight->screenOn();
}

}  // namespace

// ---- view controller ----------------------------------------------------------------------------

double WLXBatteryAlertViewController::quickLookIconSide() {
    // Worked out on the first call and kept for the life of the process.
    static const double side = ui::Screen::main().variant() == ui::DeviceVariant::Regular ? 90 : 86;
    return side;
}
double WLXBatteryAlertViewController::longLookIconSide() {
    static const double side = ui::Screen::main().variant() == ui::DeviceVariant::Regular ? 44 : 40;
    return side;
}

WLXBatteryAlertViewController::WLXBatteryAlertViewController(float capacity)
    : WLXBaseAlertViewController(kWLXBatteryAlertServiceName), capacity_(capacity) {}

// Two-step construction: the delegates and the menu handler need weak references to the
// controller, which can be had only once a shared_ptr owns it, so this work cannot move into the
// constructor.
std::shared_ptr<WLXBatteryAlertViewController> WLXBatteryAlertViewController::create(float capacity) {
    std::shared_ptr<WLXBatteryAlertViewController> vc(new WLXBatteryAlertViewController(capacity));
    // The icons: the battery gauge at the quick-look and the long-look size.
    const double q = quickLookIconSide(), l = longLookIconSide();
    // Only the rendered images are kept; the gauge views are dropped at once. The icons therefore
    // show the level at creation and do not follow the battery while the alert is up.
    vc->headerViewIcon_ = WLXBatteryLevelView::create({0, 0, q, q}, capacity)->image();
    vc->longLookHeaderViewIcon_ = WLXBatteryLevelView::create({0, 0, l, l}, capacity)->image();
    vc->title_ = localized("LOW_BATTERY_ALERT_TITLE", "Low Battery");
    vc->longLookTitle_ = localized("LOW_BATTERY_ALERT_TITLE_LL", "Battery");
    vc->message_ = fill(localized("LOW_BATTERY_ALERT_WARNING_FORMAT", "%@ battery remaining"),
                        WLXBatteryLevelView::percentText(capacity));
    // The content: the title and the warning in a long-look page, without an attachment.
    vc->page_ = WLXQuickLongLookViewController::create(vc->title_, vc->message_, nullptr);
    // The controller owns the page, so the page gets weak references back; strong ones would form
    // a cycle and neither would be freed. Titles, message and icons are filled in by now, so the
    // header data is complete whenever the page asks for it.
    vc->page_->setQuickLongLookDelegate(std::weak_ptr<WUISBulletinQuickLongLookDelegate>(vc));
    vc->page_->setHeaderDataSource(std::weak_ptr<WUISAlertHeaderViewDataSource>(vc));
    vc->setContentController(vc->page_);
    vc->initActionMenu();
    return vc;
}

void WLXBatteryAlertViewController::initActionMenu() {
    if (!actionMenu_) {
        // The controller owns the menu, the menu is made from the item and the item holds this
        // handler, so a strong capture here would keep the controller alive for good.
        std::weak_ptr<WLXBatteryAlertViewController> weak = std::static_pointer_cast<WLXBatteryAlertViewController>(shared());
        auto item = VUKActionItem::actionItemWithImage(nullptr, localized("POWER_RESERVE_BUTTON_TITLE", "Power Reserve"),
                                                       [weak](const VUKActionItem& chosen) {
                                                           if (auto self = weak.lock()) self->_enterPowerReserve(chosen);
                                                       });
        actionMenu_ = WUISBulletinActionMenu::create({std::move(item)});
        actionMenu_->setDelegate(std::weak_ptr<WUISBulletinActionMenuDelegate>(
            std::static_pointer_cast<WLXBatteryAlertViewController>(shared())));
    }
    page_->setActionMenu(actionMenu_);
}

WLXBatteryAlertViewController::~WLXBatteryAlertViewController() { stopObservingBacklight(); }

ui::Color WLXBatteryAlertViewController::subtitleColorForHeaderView() const { return kSystemRed; }

void WLXBatteryAlertViewController::bulletinActionMenuDidSelectItem(WUISBulletinActionMenu&, const VUKActionItem& item) {
    item.choose();
}

void WLXBatteryAlertViewController::didDismissBulletinActionMenu(WUISBulletinActionMenu&) {
    if (auto d = controllerDelegate()) d->deactivateController(*this);
}

void WLXBatteryAlertViewController::requestDismissQuickLongLook() {
    if (auto d = controllerDelegate()) d->deactivateController(*this);
}

void WLXBatteryAlertViewController::_dismissAction(const VUKActionItem&) {
    if (auto d = controllerDelegate()) d->deactivateController(*this);
}

// Neither closure captures the controller, so the answer can arrive after this alert is gone. Only
// a confirmed answer posts the shutdown request; any other leaves the device as it is.
void WLXBatteryAlertViewController::_enterPowerReserve(const VUKActionItem&) {
    // Shown in red by the confirmation manager registered with the UI services.
    WUISPresentPowerReserveConfirmationAlertStyle(1, [](bool confirmed) {
        if (!confirmed) return;
        // The shut-down into power reserve, as the shell's power-reserve service carries it out.
        kestros::dispatch::Queue::main()->async([] {
            kestros::notify::NotificationCenter::defaultCenter().post(
                kestros::wlx::kWLXSShutdownForEcoModeRequestNotification, nullptr,
                kestros::plist::Value::dictionary({{kestros::wlx::kWLXSEcoModeUserShutdownKey, kestros::plist::Value(true)}}));
        });
    });
}

// The report comes last because the provider may drop its reference to this controller in it; no
// member may be used after that call.
void WLXBatteryAlertViewController::deactivate() {
    WUISAlertViewController::deactivate();
    if (auto d = controllerDelegate()) d->controllerDidDeactivate(*this);
}

// Chains the two stages and ignores their finished flags, so an interrupted animation still moves
// on. If the page is gone after the quick look, afterLongLook runs at once: callers complete the
// alert transition there, and it would otherwise stay open. Either callback may be null.
void WLXBatteryAlertViewController::runQuickLookAnimation(std::function<void()> afterQuickLook,
                                                          std::function<void()> afterLongLook) {
    std::weak_ptr<WLXQuickLongLookViewController> page = page_;
    page_->animateInQuickLookWithDuration(
        WUISQuickLookPresentAnimationDefaultDuration,
        [page, afterQuickLook = std::move(afterQuickLook), afterLongLook = std::move(afterLongLook)](bool) {
            if (afterQuickLook) afterQuickLook();
            auto p = page.lock();
            if (!p) {
                if (afterLongLook) afterLongLook();
                return;
            }
            p->animateToLongLookIfReadyWithCompletion([afterLongLook](bool) {
                if (afterLongLook) afterLongLook();
            });
        });
}

// Places the view first, then takes one of two paths. With the screen on, the transition stays
// open until the long look is in; with it off, the transition completes at once and the animation
// is left to animateInPostTransitionIfNeeded.
void WLXBatteryAlertViewController::animateInForInitialTransition(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    auto v = view();
    if (context->containerView()) {
        context->containerView()->addSubview(v);
        v->setFrame(context->finalFrame());
    }
    if (screenOn()) {
        // Cleared before the animation starts, so that a later call of
        // animateInPostTransitionIfNeeded does not play it a second time.
        pendingAnimateIn_ = false;
        std::weak_ptr<WLXBatteryAlertViewController> weak = std::static_pointer_cast<WLXBatteryAlertViewController>(shared());
        runQuickLookAnimation(
            [weak] {
                auto self = weak.lock();
                if (!self || !self->timeLabel()) return;
                auto label = self->timeLabel();
                ui::View::animate(0.2, [label] { label->setAlpha(1); });
            },
            // The transition is complete once the long look is in.
            [context] { context->completeTransition(true); });
        return;
    }
    // The screen is off: put it up now and animate in when the screen is about to turn on.
    pendingAnimateIn_ = true;
    // The flag must be set before this call, so that a view appearance or backlight change that
    // follows the completion finds the animation still pending.
    context->completeTransition(true);
}

// Can be reached both from the base class as the view appears and from the backlight observer;
// clearing the flag first lets whichever comes first play the animation and turns the other into a
// no-op.
void WLXBatteryAlertViewController::animateInPostTransitionIfNeeded() {
    if (!pendingAnimateIn_) return;
    pendingAnimateIn_ = false;
    std::weak_ptr<WLXBatteryAlertViewController> weak = std::static_pointer_cast<WLXBatteryAlertViewController>(shared());
    // The transition was already completed when the alert was put up in the dark, so there is none
    // to finish here. The time label fades in after the long look, not after the quick look as on
    // the direct path.
    runQuickLookAnimation(nullptr, [weak] {
        auto self = weak.lock();
        if (!self || !self->timeLabel()) return;
        auto label = self->timeLabel();
        ui::View::animate(0.2, [label] { label->setAlpha(1); });
    });
}

void WLXBatteryAlertViewController::viewDidAppear(bool animated) {
    WLXBaseAlertViewController::viewDidAppear(animated);
    if (page_) WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*page_);
    // The view can appear more than once; a second registration would overwrite the token and
    // leave the first observer with no way to remove it.
    if (observingBacklight_) return;
    std::weak_ptr<WLXBatteryAlertViewController> weak = std::static_pointer_cast<WLXBatteryAlertViewController>(shared());
    backlightToken_ = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserver<WLXBatteryAlertViewController>(
        weak, kestros::wlx::WLXPIBacklightWillTurnOn,
        [](WLXBatteryAlertViewController& self, const kestros::notify::Notification&) { self.animateInPostTransitionIfNeeded(); });
    observingBacklight_ = true;
}

void WLXBatteryAlertViewController::viewWillDisappear(bool animated) {
    WLXBaseAlertViewController::viewWillDisappear(animated);
    disappeared_ = true;
    // Off screen there is nothing to animate when the backlight turns on. A later viewDidAppear
    // registers again.
    stopObservingBacklight();
}

void WLXBatteryAlertViewController::stopObservingBacklight() {
    if (!observingBacklight_) return;
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(backlightToken_);
    observingBacklight_ = false;
}

// ---- provider -----------------------------------------------------------------------------------

void WLXBatteryAlertProvider::setRandomSourceForTests(std::function<uint32_t()> source) {
    std::lock_guard l(gHookMutex);
    randomSource() = std::move(source);
}

// The lock covers only finding or storing the instance. It is released before start and the
// registration with the manager, so code they run may call sharedInstance again without
// deadlocking on this non-recursive mutex.
std::shared_ptr<WLXBatteryAlertProvider> WLXBatteryAlertProvider::sharedInstance() {
    static std::mutex m;
    static auto* shared = new std::shared_ptr<WLXBatteryAlertProvider>;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            // Declared before the lock so that it is destroyed after it: the old provider's
            // destructor then runs with the mutex released.
            std::shared_ptr<WLXBatteryAlertProvider> gone;
            std::lock_guard lock(m);
            gone.swap(*shared);
        });
    });
    std::shared_ptr<WLXBatteryAlertProvider> made;
    {
        std::lock_guard lock(m);
        if (*shared) return *shared;
        made = std::shared_ptr<WLXBatteryAlertProvider>(new WLXBatteryAlertProvider);
        *shared = made;
    }
    WLXNoteComponentCreated("WLXBatteryAlertProvider");
    made->start();
    WLXAlertManager::sharedInstance()->registerAlertProvider(made);
    return made;
}

// Needs shared_from_this, so it must run after a shared_ptr owns the provider and not from the
// constructor. The observers hold the provider weakly and do not keep it alive.
void WLXBatteryAlertProvider::start() {
    auto self = std::static_pointer_cast<WLXBatteryAlertProvider>(shared_from_this());
    std::weak_ptr<WLXBatteryAlertProvider> weak = self;
    auto& centre = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    for (const char* name : {kHDRSHLBatteryStatusChangedNotification, kHDRSHLBatteryNotChargingStatusChangedNotification,
                             kHDRSHLACStatusChangedNotification})
        statusTokens_.push_back(centre.addObserver<WLXBatteryAlertProvider>(
            weak, name, [](WLXBatteryAlertProvider& p, const kestros::notify::Notification&) { p._statusUpdated(); }));
    WLXUIUITriggerController::sharedInstance();
    if (auto registration = kestros::wlx::WLXSUITriggerRegistration::sharedInstance())
        registration->addUIProvider(std::shared_ptr<kestros::wlx::WLXSUIProvider>(self, self.get()),
                                    kWLXBatteryAlertUITriggerName, std::nullopt);
}

WLXBatteryAlertProvider::~WLXBatteryAlertProvider() {
    auto& centre = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    for (auto& t : statusTokens_) centre.removeObserver(t);
    stopObservingBacklight();
}

// Runs for the three status notifications and, while an alert is being watched, when the backlight
// is about to turn on. Without a battery object nothing changes.
void WLXBatteryAlertProvider::_statusUpdated() {
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    if (!battery) return;
    WLXLOG(cat::kBattery, 5, "{}",
           fmt::format("Battery level = {:2.1f}%, isBatteryCharging = {}, isOnAc = {}", battery->batteryCapacity() * 100.0f,
                       battery->isBatteryCharging() ? 1 : 0, battery->isOnAC() ? 1 : 0));
    // Both tests are needed, since a device on external power need not be charging. Example: the
    // alert goes up at 8 %, plugging in takes it down but leaves the state at 1, and unplugging at
    // 9 % raises no second alert; unplugging at 40 % sets the state to 0, so the next descent
    // alerts again.
    if (!battery->isBatteryCharging() && !battery->isOnAC()) {
        _changeBatteryAlertStateWithLevel(battery->batteryCapacity());
    } else if (batteryAlertState_ != 0) {
        // On power the state stays; an alert that is up goes.
        _deactivateAlert();
    }
}

// Acts only when the level lies on the other side of the threshold from the state. Off power,
// starting from state 0: 0.12 does nothing, 0.08 sets 1 and alerts, 0.07 does nothing, 0.11 sets 0
// and takes the alert down.
void WLXBatteryAlertProvider::_changeBatteryAlertStateWithLevel(float level) {
    // A level that is not known (not a number) matches neither branch and changes nothing.
    if (level <= kWLXLowBatteryThreshold && batteryAlertState_ != 1) {
        WLXLOG(cat::kBattery, 5, "_changeBatteryAlertStateWithLevel:{:f}", level);
        _changeBatteryAlertState(1);
        // Power is read again because this method can be called directly with a level. The state
        // is already 1 here, so an alert held back by this test is not made up for at the next low
        // reading.
        auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
        // The level measured now: a fall from 12 % to 5 % in one step says 5 %, not the threshold.
        if (battery && !battery->isBatteryCharging() && !battery->isOnAC()) _activateAlertWithLevel(level);
    } else if (level > kWLXLowBatteryThreshold && batteryAlertState_ != 0) {
        WLXLOG(cat::kBattery, 5, "_changeBatteryAlertStateWithLevel:{:f}", level);
        _changeBatteryAlertState(0);
    }
}

void WLXBatteryAlertProvider::_changeBatteryAlertState(int32_t state) {
    if (state == batteryAlertState_) return;
    WLXLOG(cat::kBattery, 5, "_changeBatteryAlertState {} -> {}", batteryAlertState_, state);
    // Also clears an alert left by a UI trigger before a real one is raised.
    _deactivateAlert();
    batteryAlertState_ = state;
}

void WLXBatteryAlertProvider::_activateAlertWithLevel(float level) {
    if (WLXStoreDemoSupport::sharedInstance()->isRunningInDemoMode()) return;
    auto vc = WLXBatteryAlertViewController::create(level);
    // Stored, and given its delegate, before the manager is asked, so a deactivation that happens
    // during the request still reaches the provider and clears this reference.
    controller_ = vc;
    auto self = std::static_pointer_cast<WLXBatteryAlertProvider>(shared_from_this());
    vc->setControllerDelegate(std::shared_ptr<WLXBatteryAlertViewControllerDelegate>(self, self.get()));
    if (auto manager = alertProviderDelegate()) (void)manager->alertProviderRequestActivate(this, vc, true);
    const unsigned allowed = WLXAlertSoundPolicyManager::sharedInstance()->allowedAudioFeedbackForAlertName(vc->alertServiceName());
    auto sound = WLXUISound::initWithSystemSoundID(kWLXLowBatterySoundID, kWLXLowBatterySoundBehavior, std::nullopt);
    // Zero means the policy allows no feedback for this alert. The sound is queued on the main
    // queue, so it starts after the current work there has finished.
    if (allowed != 0) {
        WLXLOG(cat::kBattery, 5, "_activateAlertWithLevel playing {} {}", kWLXLowBatterySoundID, sound->description());
        kestros::dispatch::Queue::main()->async([sound] { WLXSoundController::sharedInstance()->playSound(sound, nullptr); });
    }
    // Rechecks the status each time the screen is about to light, so an alert is taken down if the
    // device has meanwhile gone on power. The flag keeps it to one registration and one token.
    if (!observingBacklight_) {
        backlightToken_ = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserver<WLXBatteryAlertProvider>(
            std::weak_ptr<WLXBatteryAlertProvider>(self), kestros::wlx::WLXPIBacklightWillTurnOn,
            [](WLXBatteryAlertProvider& p, const kestros::notify::Notification&) { p._statusUpdated(); });
        observingBacklight_ = true;
    }
}

void WLXBatteryAlertProvider::_deactivateAlert() {
    // The local copy keeps the controller alive through the request, even if
    // controllerDidDeactivate resets controller_ meanwhile. controller_ is not cleared here; that
    // waits for the controller's report.
    if (auto vc = controller_) {
        if (auto manager = alertProviderDelegate()) {
            if (!screenOn()) {
                // Nobody sees it go: transparent at once, no animation.
                vc->view()->setAlpha(0);
                manager->alertProviderRequestDeactivate(this, vc, false);
            } else {
                manager->alertProviderRequestDeactivate(this, vc, true);
            }
        }
    }
    stopObservingBacklight();
}

void WLXBatteryAlertProvider::stopObservingBacklight() {
    if (!observingBacklight_) return;
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(backlightToken_);
    observingBacklight_ = false;
}

void WLXBatteryAlertProvider::deactivateController(WLXBatteryAlertViewController&) { _deactivateAlert(); }

void WLXBatteryAlertProvider::controllerDidDeactivate(WLXBatteryAlertViewController& vc) {
    // A replaced controller may report late; comparing the pointers keeps it from clearing its
    // successor.
    if (controller_.get() == &vc) controller_.reset();
    stopObservingBacklight();
}

void WLXBatteryAlertProvider::requestUITrigger(kestros::wlx::WLXSUITriggerRegistration&, const std::string&,
                                               const std::optional<kestros::plist::Value>&, int64_t, Completion completion) {
    // Copied under the lock and called outside it, so a source that itself calls
    // setRandomSourceForTests cannot deadlock.
    std::function<uint32_t()> source;
    {
        std::lock_guard l(gHookMutex);
        source = randomSource();
    }
    uint32_t n = 0;
    if (source) {
        n = source();
    } else {
        // Seeded once, on the first trigger without a test source. A number n gives the level n %
        // 30 / 100: 47 leaves 17 and shows 17 %, so a triggered alert can lie above the
        // low-battery threshold.
        static std::mt19937 generator{std::random_device{}()};
        n = uint32_t(generator());
    }
    // 0 % to 29 %; the state memory is left alone.
    _activateAlertWithLevel(float(n % 30) / 100.0f);
    if (completion) completion(true, std::nullopt);
}

}  // namespace whirlex
