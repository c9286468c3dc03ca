/*
 * Shows a battery picture, level ring and percent text when the device goes on the charger, and
 * takes them down after a delay. The provider is told of charger changes, compares them with the
 * last known state and either presents a new alert or restarts the timer of the one still up. The
 * view controller feeds battery notifications into the view, which redraws through layout, and
 * reports appearing and disappearing back to the provider. The dismissal timer depends on those
 * reports: it runs only for an alert that has appeared.
 */
#include "Whirlex/Alerts/WLXChargingAlertProvider.h"

#include <cmath>
#include <mutex>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/PowerSource.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace device = kestros::device;
namespace cat = kestros::wlx::WLXLogCategory;

namespace {

constexpr double kFloatEpsilon = 1.1920929e-7;
const ui::Color kSystemRed = ui::Color::rgb(1.0, 0.231, 0.188);
const ui::Color kSystemGreen = ui::Color::rgb(0.298, 0.851, 0.392);

// Positions in points for one screen variant. labelGap runs from the picture's bottom edge to the
// baseline of the label's first line, not to the top of the label.
struct Layout {
    ui::Point pictureOrigin;
    double ringWidth;
    double fontSize;
    double labelGap;
};
Layout layoutForVariant() {
    if (ui::Screen::main().variant() == ui::DeviceVariant::Regular) return {{29, 22}, 11.5, 19, 27};
    return {{25, 24}, 10, 18, 24};
}

// Our own artwork when the shell's bundle does not carry the pictures: a battery with a bolt,
// red when low.
ui::ImagePtr drawnPicture(bool low) {
    const double side = ui::Screen::main().variant() == ui::DeviceVariant::Regular ? 98 : 86;
    ui::ImageContext ctx({side, side}, false);
    // The body is centred across and sits slightly below the middle to leave room for the cap.
    // With side 98, w is 27.44, h is 49, x is 35.28 and y is 27.44; the cap is 4.9 high and starts
    // at 22.54.
    const double w = side * 0.28, h = side * 0.5, x = (side - w) / 2, y = (side - h) / 2 + side * 0.03;
    const ui::Color body = low ? kSystemRed : kSystemGreen;
    ctx.fillRect({x + w * 0.3, y - side * 0.05, w * 0.4, side * 0.05}, body);
    ctx.fillRect({x, y, w, h}, body);
    // The bolt's six points are fractions of the body, and the last three mirror the first three
    // through its centre: (0.62, 0.12) pairs with (0.38, 0.88). Move them in pairs to keep the
    // shape even.
    ctx.moveTo({x + w * 0.62, y + h * 0.12});
    ctx.lineTo({x + w * 0.22, y + h * 0.56});
    ctx.lineTo({x + w * 0.5, y + h * 0.56});
    ctx.lineTo({x + w * 0.38, y + h * 0.88});
    ctx.lineTo({x + w * 0.78, y + h * 0.44});
    ctx.lineTo({x + w * 0.5, y + h * 0.44});
    ctx.closePath();
    ctx.fillPath(ui::Color::whiteColor());
    return ctx.image();
}

std::string localized(const char* key, const char* builtIn) {
    if (auto b = kestros::bundle::Bundle::main()) {
        auto s = b->localizedString(key, "", "Alerts");
        // Getting the key itself back means the table has no such entry, and the built-in English
        // text is used, as it is without a main bundle.
        if (s != key) return s;
    }
    return builtIn;
}

// The percent text: rounding half up, no fraction digits.
std::string percentText(float level) {
    // Adding 0.5 before the floor rounds half up: 0.125 gives 12.5, then 13.0, so "13%". The tiny
    // extra term keeps a sum that lands a hair below a whole number from dropping to the one
    // beneath.
    return std::to_string(int64_t(std::floor(double(level) * 100.0 + 0.5 + 1e-9))) + "%";
}

std::string fill(std::string format, const std::string& value) {
    // Only the first placeholder is replaced; a format without one comes back unchanged, so the
    // value is then not shown.
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
    return format;
}

}  // namespace

// ---- view ---------------------------------------------------------------------------------------

std::shared_ptr<WLXChargingAlertView> WLXChargingAlertView::create(const ui::Rect& frame) {
    return ui::makeView<WLXChargingAlertView>(frame);
}

void WLXChargingAlertView::setBatteryLevel(float level) {
    // Differences below float precision are ignored, so repeated notifications of the same level
    // cause no new layout.
    if (std::abs(level - batteryLevel_) < kFloatEpsilon) return;
    batteryLevel_ = level;
    setNeedsLayout();
}

void WLXChargingAlertView::setBatteryState(int32_t state) {
    if (state == batteryState_) return;
    batteryState_ = state;
    setNeedsLayout();
}

float WLXChargingAlertView::_lowBatteryThreshold() { return float(kWLXStatusBarLowBatteryLevel) / 100.0f; }

ui::ImagePtr WLXChargingAlertView::_imageForBatteryLevel(float level) {
    // The comparison is strict: a level exactly at the threshold gets the regular picture.
    const bool low = level < _lowBatteryThreshold();
    const char* name = low ? kWLXChargingAlertLowImageName : kWLXChargingAlertImageName;
    // The cache is shared by all views and is never freed. The lock is held through the lookup and
    // the loading, so two callers cannot load the same picture twice.
    static std::mutex m;
    static auto* cache = new std::map<std::string, ui::ImagePtr>;
    std::lock_guard l(m);
    // The screen variant is part of the key because the drawn picture's size depends on it.
    const std::string key = std::string(name) + (ui::Screen::main().variant() == ui::DeviceVariant::Regular ? "-1" : "-0");
    if (auto it = cache->find(key); it != cache->end()) return it->second;
    ui::ImagePtr image;
    if (auto b = kestros::bundle::Bundle::main())
        if (auto found = ui::Image::named(name, *b)) image = *found;
    if (!image) image = drawnPicture(low);
    (*cache)[key] = image;
    return image;
}

// A full battery reads as "charged" just as a charging one does, and an unknown state is worded
// like an unplugged one. A state outside these four gives an empty label.
std::string WLXChargingAlertView::_textForBatteryState(int32_t state, float level) {
    const std::string percent = percentText(level);
    switch (state) {
        case device::kDeviceBatteryStateCharging:
        case device::kDeviceBatteryStateFull:
            return fill(localized("CHARGING_ALERT_PERCENT_CHARGED", "%@ charged"), percent);
        case device::kDeviceBatteryStateUnknown:
        case device::kDeviceBatteryStateUnplugged:
            return fill(localized("CHARGING_ALERT_PERCENT_REMAINING", "%@ remaining"), percent);
        default:
            return {};
    }
}

// Subviews are made on the first pass and only updated on later ones. The order matters: the ring
// takes its size from the picture, and the label its position from the picture's frame.
void WLXChargingAlertView::layoutSubviews() {
    View::layoutSubviews();
    const Layout l = layoutForVariant();
    auto image = _imageForBatteryLevel(batteryLevel_);
    if (!chargingStateImageView_) {
        chargingStateImageView_ = ui::ImageView::create(image);
        // The size is taken from the first picture only; later passes swap the image and keep the
        // frame's size.
        chargingStateImageView_->sizeToFit();
        addSubview(chargingStateImageView_);
    } else {
        chargingStateImageView_->setImage(image);
    }
    auto pictureFrame = chargingStateImageView_->frame();
    pictureFrame.origin = l.pictureOrigin;
    chargingStateImageView_->setFrame(pictureFrame);

    if (!ringView_) {
        // The ring is a child of the picture view, so it moves with it and uses its bounds as its
        // own frame.
        ringView_ = WLXBatteryLevelRingView::create(chargingStateImageView_->bounds());
        ringView_->setGutterColor(ui::Color::white(0.198, 1));
        ringView_->setLowBatteryLevelRingColor(kSystemRed);
        ringView_->setRegularBatteryLevelRingColor(kSystemGreen);
        ringView_->setLowBatteryThreshold(_lowBatteryThreshold());
        ringView_->setRingWidth(float(l.ringWidth));
        chargingStateImageView_->addSubview(ringView_);
    }
    // The ring is rounded up to a whole percent while the text is rounded to the nearest: a level
    // of 0.501 draws 0.51 and reads "50%". A battery with the least bit of charge therefore still
    // shows a sliver of ring.
    ringView_->setBatteryLevel(float(std::ceil(double(batteryLevel_) * 100.0) / 100.0));

    const ui::Font font = ui::Font::system(l.fontSize);
    if (!chargingStateLabel_) {
        chargingStateLabel_ = ui::Label::create();
        chargingStateLabel_->setTextColor(ui::Color::whiteColor());
        chargingStateLabel_->setFont(font);
        chargingStateLabel_->setTextAlignment(ui::TextAlignment::Center);
        chargingStateLabel_->setNumberOfLines(2);
        addSubview(chargingStateLabel_);
    }
    chargingStateLabel_->setText(_textForBatteryState(batteryState_, batteryLevel_));
    const ui::Size fit = chargingStateLabel_->sizeThatFits(bounds().size);
    const double scale = ui::Screen::main().scale();
    // The ascent is rounded to whole device pixels, which keeps the rounding from adding a
    // fraction of a pixel to the label's position.
    const double ascender = std::round(ui::text::metrics(font).ascent * scale) / scale;
    // Taking off the ascender turns a baseline position into a frame origin. On the regular
    // variant with the 98-point drawn picture the baseline lies at about 22 + 98 + 27 = 147.
    const double y = chargingStateImageView_->frame().maxY() + l.labelGap - ascender;
    chargingStateLabel_->setFrame({0, y, bounds().size.width, fit.height});
}

// ---- view controller ----------------------------------------------------------------------------

WLXChargingAlertViewController::WLXChargingAlertViewController()
    : WUISAlertViewController(kWLXChargingAlertServiceName, kWLXChargingAlertPriority) {}

// The observers need a weak pointer to the finished object, which a constructor cannot supply, so
// setup happens here. A strong capture would let the notification centre keep the controller
// alive, and the destructor that removes the observers would never run.
std::shared_ptr<WLXChargingAlertViewController> WLXChargingAlertViewController::create() {
    std::shared_ptr<WLXChargingAlertViewController> vc(new WLXChargingAlertViewController);
    std::weak_ptr<WLXChargingAlertViewController> weak = vc;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    vc->levelToken_ = center.addObserver(device::kDeviceBatteryLevelDidChangeNotification, nullptr,
                                         [weak](const kestros::notify::Notification&) {
                                             if (auto self = weak.lock()) self->_updateBatteryLevel();
                                         });
    vc->stateToken_ = center.addObserver(device::kDeviceBatteryStateDidChangeNotification, nullptr,
                                         [weak](const kestros::notify::Notification&) {
                                             if (auto self = weak.lock()) self->_updateBatteryState();
                                         });
    // Monitoring is switched on after both observers are in place. Changes that arrive before the
    // view has loaded are dropped by the update methods, and viewDidLoad reads the current values
    // itself.
    device::setBatteryMonitoringEnabled(true);
    return vc;
}

WLXChargingAlertViewController::~WLXChargingAlertViewController() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.removeObserver(levelToken_);
    center.removeObserver(stateToken_);
}

void WLXChargingAlertViewController::viewDidLoad() {
    WUISAlertViewController::viewDidLoad();
    auto root = view();
    const ui::Rect bounds = root->bounds();
    backgroundView_ = ui::WUISAlertBackgroundView::create(bounds);
    backgroundView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    root->addSubview(backgroundView_);
    chargingAlertView_ = WLXChargingAlertView::create(bounds);
    chargingAlertView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    // Starts transparent; viewWillAppear brings it in, with a fade when animated.
    chargingAlertView_->setAlpha(0);
    root->addSubview(chargingAlertView_);
    _updateBatteryLevel();
    _updateBatteryState();
}

void WLXChargingAlertViewController::_updateBatteryLevel() {
    if (!chargingAlertView_) return;
    float level = device::batteryLevel();
    // Not known (below 0) shows as empty, never as more than full.
    if (level < 0 || std::isnan(level)) level = 0;
    // From here the level lies between 0 and 1, so a reading of 1.02 shows as 100%.
    if (level >= 1) level = 1;
    chargingAlertView_->setBatteryLevel(level);
}

void WLXChargingAlertViewController::_updateBatteryState() {
    if (!chargingAlertView_) return;
    chargingAlertView_->setBatteryState(int32_t(device::batteryState()));
}

void WLXChargingAlertViewController::viewWillAppear(bool animated) {
    WUISAlertViewController::viewWillAppear(animated);
    auto v = chargingAlertView_;
    if (v) {
        // The block holds its own reference to the view, so it does not depend on the controller
        // living through the fade.
        if (animated) ui::View::animate(kWLXChargingAlertFadeSeconds, [v] { v->setAlpha(1); });
        else v->setAlpha(1);
    }
    // No sound of its own: the charging manager plays the one charging sound once this provider
    // has answered that it alerts.
}

void WLXChargingAlertViewController::viewDidAppear(bool animated) {
    WUISAlertViewController::viewDidAppear(animated);
    WLXLOG(cat::kBattery, 5, "charging alert appeared");
    // The provider starts its dismissal countdown from this call.
    if (auto d = delegate()) d->chargingAlertDidAppear(*this);
}

void WLXChargingAlertViewController::viewWillDisappear(bool animated) {
    WUISAlertViewController::viewWillDisappear(animated);
    auto v = chargingAlertView_;
    if (!v) return;
    if (animated) ui::View::animate(kWLXChargingAlertFadeSeconds, [v] { v->setAlpha(0); });
    else v->setAlpha(0);
}

void WLXChargingAlertViewController::viewDidDisappear(bool animated) {
    WUISAlertViewController::viewDidDisappear(animated);
    if (auto d = delegate()) d->chargingAlertDidDisappear(*this);
}

// ---- provider -----------------------------------------------------------------------------------

std::shared_ptr<WLXChargingAlertProvider> WLXChargingAlertProvider::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXChargingAlertProvider>* shared = new std::shared_ptr<WLXChargingAlertProvider>;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            // Declared before the lock, so it is destroyed after it: the provider's destructor
            // then runs with the mutex already released.
            std::shared_ptr<WLXChargingAlertProvider> gone;
            std::lock_guard lock(m);
            gone.swap(*shared);
        });
    });
    std::shared_ptr<WLXChargingAlertProvider> made;
    {
        std::lock_guard lock(m);
        if (*shared) return *shared;
        made = std::shared_ptr<WLXChargingAlertProvider>(new WLXChargingAlertProvider);
        *shared = made;
    }
    // Registration happens after the lock is released and the pointer stored, so a call back into
    // sharedInstance from here gets the same object instead of blocking. Only the caller that made
    // the provider reaches this line.
    WLXNoteComponentCreated("WLXChargingAlertProvider");
    WLXAlertManager::sharedInstance()->registerAlertProvider(made);
    return made;
}

WLXChargingAlertProvider::~WLXChargingAlertProvider() {
    if (timer_) timer_->invalidate();
    // The exists check keeps teardown from creating a charging manager just to leave it.
    if (isListeningForChanges_)
        if (WLXChargingManager::exists()) WLXChargingManager::sharedInstance()->removeObserver(this);
}

void WLXChargingAlertProvider::startListeningForBatteryChanges() {
    if (isListeningForChanges_) return;
    isListeningForChanges_ = true;
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    // The starting state is recorded before observing begins. A device already on the charger is
    // thus not taken for a new charge and shows no alert.
    isCharging_ = battery && battery->isOnACForUI();
    auto self = std::static_pointer_cast<WLXChargingAlertProvider>(shared_from_this());
    // This pointer shares ownership with the provider but points at its observer base, so the
    // provider must itself be held by a shared_ptr.
    WLXChargingManager::sharedInstance()->addObserver(std::shared_ptr<WLXChargingChangeObserver>(self, self.get()));
}

void WLXChargingAlertProvider::stopListeningForBatteryChanges() {
    if (!isListeningForChanges_) return;
    WLXChargingManager::sharedInstance()->removeObserver(this);
    isListeningForChanges_ = false;
}

// The answer follows the battery status, not the alert: it is also true when the state was already
// known or the alert was suppressed. The battery is asked again, so a device that is no longer on
// power gets no alert.
bool WLXChargingAlertProvider::onChargerWillAlert() {
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    if (!battery || !battery->isOnACForUI()) return false;
    _chargingChanged(true);
    return true;
}

void WLXChargingAlertProvider::offCharger() { _chargingChanged(false); }

void WLXChargingAlertProvider::chargingAlertDidAppear(WLXChargingAlertViewController&) {
    hasAppeared_ = true;
    _resetChargingAlertTimer(false);
}

void WLXChargingAlertProvider::chargingAlertDidDisappear(WLXChargingAlertViewController&) { hasAppeared_ = false; }

// Acts only on a change of state. Off to on presents the alert, on to on does nothing, on to off
// just records the state, and off to on again while the alert is still up restarts its timer.
void WLXChargingAlertProvider::_chargingChanged(bool charging) {
    if (charging == isCharging_) return;
    auto existing = alertController_.lock();
    // The controller can be gone without having reported that it disappeared; clearing the flag
    // keeps it from speaking for the next alert.
    if (!existing) hasAppeared_ = false;
    if (charging) {
        if (existing) _resetChargingAlertTimer(true);
        else _presentChargingAlert();
    }
    // Going off the charger leaves the alert to its timer.
    isCharging_ = charging;
}

void WLXChargingAlertProvider::_presentChargingAlert() {
    auto vc = WLXChargingAlertViewController::create();
    auto self = std::static_pointer_cast<WLXChargingAlertProvider>(shared_from_this());
    vc->setDelegate(std::shared_ptr<WLXChargingAlertViewControllerDelegate>(self, self.get()));
    // Stored before the activation request, so a callback made during it already finds the
    // controller. The reference is weak: without a manager to take the controller, it is gone when
    // this method returns, and the next charge presents a new one.
    alertController_ = vc;
    auto manager = alertProviderDelegate();
    if (!manager) return;
    const int result = manager->alertProviderRequestActivate(this, vc, true);
    // A suppressed alert is withdrawn and forgotten, so the next charge presents afresh instead of
    // restarting a timer for something that was never shown.
    if (result == ui::WUISAlertActivationResultSuppressed) {
        manager->alertProviderRequestDeactivate(this, vc);
        alertController_.reset();
    }
    // Whatever the result, the charging manager plays the charging sound after this provider has
    // answered that it alerts: one sound per charge.
}

// playSound: the timer restarts because the device went back on the charger; the charging manager
// plays that charge's sound itself.
void WLXChargingAlertProvider::_resetChargingAlertTimer(bool playSound) {
    if (timer_) timer_->invalidate();
    timer_.reset();
    // An alert still on its way in gets no timer here; chargingAlertDidAppear calls again once it
    // is visible, so the full time counts from then.
    if (!hasAppeared_) return;
    timer_ = std::make_shared<kestros::wlx::WLXPITimer>();
    // The provider owns the timer, so a strong reference in its block would keep both alive.
    std::weak_ptr<WLXChargingAlertProvider> weak = std::static_pointer_cast<WLXChargingAlertProvider>(shared_from_this());
    timer_->schedule(
        kWLXChargingAlertDismissalSeconds, false,
        [weak](kestros::wlx::WLXPITimer& t) {
            if (auto self = weak.lock()) self->_timerFired(t);
        },
        kestros::dispatch::Queue::main());
    (void)playSound;
}

void WLXChargingAlertProvider::_timerFired(kestros::wlx::WLXPITimer& timer) {
    // A timer that has been replaced may still deliver its call; comparing addresses keeps it from
    // dismissing an alert whose time was just extended.
    if (&timer != timer_.get()) return;
    if (auto vc = alertController_.lock())
        if (auto manager = alertProviderDelegate()) manager->alertProviderRequestDeactivate(this, vc, true);
}

}  // namespace whirlex
