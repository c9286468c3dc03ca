/*
 * Runs a wipe test. Regions cut from the touch map start white on white with tag 1; a touch paints
 * a region and sets its tag to 0. That tag is the whole record of progress: touches look for it,
 * the queued check passes the test once no 1 is left, and the result lists the regions that still
 * carry it. One timer first waits for any input, then for the next new region. Endings go through
 * endTestWithStatusCode, where testFinished_ admits just the first, while a cancel cleans up in
 * its own main-queue step.
 */
#include "PeltoDiagnostics/TestScreens/DATouchResponseViewController.h"

#include "PeltoDiagnostics/Components/DABatteryComponent.h"
#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DATouchTakingView.h"
#include "PeltoDiagnostics/TestScreens/DAUnexpectedTouchViewController.h"
#include "PeltoDiagnostics/Views/UIColorHexColor.h"
#include "kestros/device/PowerSource.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/View.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace diagnostics {

using kestros::plist::Value;
namespace ui = kestros::ui;

namespace {

// The screen's view: it takes every touch on the display and hands each phase to the screen,
// which finds the region under the finger itself (a wipe crosses regions).
class DATouchResponseView : public DATouchTakingView<DATouchResponseViewController> {
public:
    using DATouchTakingView::DATouchTakingView;
    // Names the base class on purpose: the hitTest override in DATouchTakingView answers with this
    // view for any point inside it, so a plain call would never reach a region.
    ui::ViewPtr viewUnder(ui::Point p) { return View::hitTest(p); }
    std::string className() const override { return "DATouchResponseView"; }
};

constexpr char kBacklightReason[] = "Handros Diagnostics: Touch Response Test Running";

}  // namespace

// Set-up lives here and not in the constructor, because the battery callback needs a weak pointer
// and that exists only once a shared_ptr owns the screen. When nullptr comes back, the ending has
// already been through endTestWithStatusCode.
std::shared_ptr<DATouchResponseViewController> DATouchResponseViewController::initWithTest(
    std::shared_ptr<DATestViewOperation> test, bool fullScreen) {
    auto self = std::make_shared<DATouchResponseViewController>(std::move(test), fullScreen);
    self->componentManager_ = &DAComponentManager::sharedInstance();
    self->batteryComponent_ = self->componentManager_->batteryComponent();
    const Value parameters = self->parameters();
    if (!self->parameterize(parameters)) {
        self->endTestWithStatusCode(-1);
        return nullptr;
    }
    self->connectedToPowerRequired_ = DATestParameterBool(parameters, "connectedToPowerRequired");
    if (self->connectedToPowerRequired_) {
        // Weak, because batteryWatch_ is a member: a strong pointer in its callback could make the
        // screen keep itself alive. The watch starts before the question below, so it already
        // covers a change that follows the answer.
        std::weak_ptr<DATouchResponseViewController> weak = self;
        self->batteryWatch_.start([weak] {
            if (auto s = weak.lock()) s->batteryStateChanged();
        });
        // No answer from the battery counts as not on power.
        const Value connected = self->batteryComponent_ ? self->batteryComponent_->isPowerConnected() : Value::null();
        if (!DAAnswerIsYes(connected)) {
            self->endTestWithStatusCode(-2);
            return nullptr;
        }
    }
    // Thirty seconds stand in when the parameter is absent.
    self->noInputTimeout_ = int(DATestParameterSeconds(parameters, "noInputTimeout", 30));
    return self;
}

DATouchResponseViewController::DATouchResponseViewController(std::shared_ptr<DATestViewOperation> test,
                                                             bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}

// Covers a screen that is let go before any ending or cancel has run cleanUp.
DATouchResponseViewController::~DATouchResponseViewController() {
    if (timeoutTimer_) timeoutTimer_->invalidate();
    batteryWatch_.stop();
}

// The members are written only after all the checks, so a false return leaves them as they were.
bool DATouchResponseViewController::parameterize(const Value& parameters) {
    const Value* map = parameters.get("touchMap");
    const Value* color = parameters.get("blockColor");
    if (!map || !map->isDictionary() || !color || !color->isString() ||
        !DATestParameterPresent(parameters, "timeoutSeconds"))
        return false;
    touchMap_ = *map;
    blockColor_ = color->stringValue();
    timeoutSeconds_ = int(DATestParameterSeconds(parameters, "timeoutSeconds"));
    return true;
}

void DATouchResponseViewController::loadView() {
    auto view = ui::makeView<DATouchResponseView>(ui::Screen::main().bounds());
    // The view's owner pointer is weak; the screen holds the view, and a strong pointer back would
    // form a cycle.
    view->owner = std::static_pointer_cast<DATouchResponseViewController>(shared_from_this());
    setView(view);
}

// The old assertion is invalidated before its successor is made, so the new time span replaces the
// old one. With a timeoutSeconds_ of 10, each lifted finger asks for a fresh 10.0 seconds.
void DATouchResponseViewController::replaceBacklightAssertion(int seconds) {
    if (backlightAssertion_) backlightAssertion_->invalidate();
    backlightAssertion_ = kestros::wlx::WLXSBacklightAssertion::create(
        kBacklightReason, kestros::wlx::kWLXSMainDisplayBacklight, true, true, false, double(seconds));
}

// All waiting shares timeoutTimer_, so starting one countdown drops the other: the first painted
// region puts timedOut in the place of noInputTimedOut. The zero interval means no repeat, and the
// weak pointer lets the screen go while a countdown is pending.
void DATouchResponseViewController::startTimer(int seconds, void (DATouchResponseViewController::*action)()) {
    if (timeoutTimer_) timeoutTimer_->invalidate();
    std::weak_ptr<DATouchResponseViewController> weak =
        std::static_pointer_cast<DATouchResponseViewController>(shared_from_this());
    timeoutTimer_ = kestros::runloop::Timer::create(std::chrono::seconds(seconds), kestros::runloop::Duration(0),
                                                    [weak, action](kestros::runloop::Timer&) {
                                                        if (auto self = weak.lock()) ((*self).*action)();
                                                    });
    kestros::runloop::RunLoop::main()->addTimer(timeoutTimer_, kestros::runloop::kCommonModes);
}

void DATouchResponseViewController::viewDidLoad() {
    DATestViewController::viewDidLoad();
    if (!backlightAssertion_) replaceBacklightAssertion(noInputTimeout_);
    setupView();
    // The test can end between initWithTest and the loading of the view, for example by a battery
    // notice. cleanUp has then already run, and a timer started here would be left over.
    if (!testFinished_) startTimer(noInputTimeout_, &DATouchResponseViewController::noInputTimedOut);
}

void DATouchResponseViewController::setupView() {
    auto root = view();
    root->setBackgroundColor(ui::Color::whiteColor());
    for (const auto& frame : DATouchMapFrames(touchMap_, DAMainScreenNativeScale())) {
        auto region = ui::View::create(frame);
        // Tag 1 means not yet touched; highlightView sets it to 0. Everything that asks about
        // progress reads this value.
        region->setTag(1);
        region->setBackgroundColor(ui::Color::whiteColor());
        touchRegions_.push_back(region);
        root->addSubview(region);
    }
}

void DATouchResponseViewController::handleTouches(const std::vector<ui::Touch>& touches) {
    if (!isViewLoaded() || testFinished_) return;
    auto root = std::static_pointer_cast<DATouchResponseView>(view());
    for (const auto& touch : touches) {
        auto hit = root->viewUnder(touch.locationIn(root.get()));
        // Regions with tag 0 are passed over, so wiping back across a painted one neither repaints
        // it nor restarts the timer.
        if (hit && hit != root && hit->tag() == 1) highlightView(hit);
    }
}

// A press counts for its first touch only, while moves and lifts look at every touch. A second
// finger pressed in the same event therefore registers from its first move or lift.
void DATouchResponseViewController::touchesBegan(const std::vector<ui::Touch>& touches) {
    if (!touches.empty()) handleTouches({touches.front()});
}
void DATouchResponseViewController::touchesMoved(const std::vector<ui::Touch>& touches) { handleTouches(touches); }
void DATouchResponseViewController::touchesEnded(const std::vector<ui::Touch>& touches) {
    if (testFinished_) return;
    // Renewed on every lift, even one that found no new region; the countdown in timeoutTimer_ is
    // restarted only by a new region.
    replaceBacklightAssertion(timeoutSeconds_);
    handleTouches(touches);
}

void DATouchResponseViewController::highlightView(const ui::ViewPtr& region) {
    if (!region || testFinished_) return;
    startTimer(timeoutSeconds_, &DATouchResponseViewController::timedOut);
    region->setBackgroundColor(colorWithHexValue(blockColor_));
    // Must change before the queued check runs, or the last region would still count as untouched
    // and the test would not pass.
    region->setTag(0);
    std::weak_ptr<DATouchResponseViewController> weak =
        std::static_pointer_cast<DATouchResponseViewController>(shared_from_this());
    // Behind the touch that caused it.
    kestros::dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->checkIfAllViewsHaveBeenTouched();
    });
}

// One check is queued per newly painted region. If a single move paints the last two, the first
// check ends the test and the second is stopped by testFinished_.
void DATouchResponseViewController::checkIfAllViewsHaveBeenTouched() {
    if (!isViewLoaded()) return;
    for (const auto& v : view()->subviews())
        if (v->tag() == 1) return;
    endTestWithStatusCode(0);
}

// Runs out only when no region was painted in time, since highlightView swaps this countdown for
// timedOut. The timer does not repeat, so the message waits for a choice: Retry grants the full
// noInputTimeout_ again, and Continue ends with status 1 and the untouched regions as missed.
void DATouchResponseViewController::noInputTimedOut() {
    if (testFinished_) return;
    std::weak_ptr<DATouchResponseViewController> weak =
        std::static_pointer_cast<DATouchResponseViewController>(shared_from_this());
    auto retry = ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("RETRY"), 0, [weak](ui::VUKActionSheetItem&) {
        auto self = weak.lock();
        if (!self || self->testFinished_) return;
        self->replaceBacklightAssertion(self->noInputTimeout_);
        self->startTimer(self->noInputTimeout_, &DATouchResponseViewController::noInputTimedOut);
    });
    auto goOn = ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("CONTINUE"), 0, [weak](ui::VUKActionSheetItem&) {
        if (auto self = weak.lock()) self->timedOut();
    });
    auto sheet = DAAlertSheetController::create({retry, goOn}, std::nullopt, DALocalizedString("NO_INPUT_DETECTED"), 0);
    noInputSheet_ = sheet;
    presentViewController(sheet, true);
}

void DATouchResponseViewController::timedOut() { endTestWithStatusCode(1); }

// Any state but charging or full ends the test, an unknown one included, even in the middle of a
// wipe. Regions painted so far are not reported, as a -2 result carries empty data.
void DATouchResponseViewController::batteryStateChanged() {
    const auto state = kestros::device::batteryState();
    if (state != kestros::device::kDeviceBatteryStateCharging && state != kestros::device::kDeviceBatteryStateFull)
        endTestWithStatusCode(-2);
}

// Runs from an ending and from a cancel, possibly both. The pointers are reset, so a second call
// finds nothing left to invalidate.
void DATouchResponseViewController::cleanUp() {
    if (timeoutTimer_) {
        timeoutTimer_->invalidate();
        timeoutTimer_.reset();
    }
    batteryWatch_.stop();
    if (backlightAssertion_) backlightAssertion_->invalidate();
    backlightAssertion_.reset();
}

// Only the atomic flag is touched on the caller's thread. testFinished_, the timer and the
// assertion are plain members that belong to the main queue, so they wait for the queued step.
void DATouchResponseViewController::cancelTest() {
    cancelRequested_ = true;
    std::weak_ptr<DATouchResponseViewController> weak =
        std::static_pointer_cast<DATouchResponseViewController>(shared_from_this());
    kestros::dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) {
            self->cancelled_ = true;
            self->testFinished_ = true;
            self->cleanUp();
        }
    });
}

bool DATouchResponseViewController::cancelledAlready() const {
    return cancelRequested_.load() || (currentTest() && currentTest()->isCancelled());
}

void DATouchResponseViewController::endTestWithStatusCode(int64_t status) {
    if (testFinished_) return;
    // Set ahead of the work below, so that a later ending returns at the top. The clean-up also
    // precedes the cancel check, so a cancelled run still gives up its timer and backlight.
    testFinished_ = true;
    cleanUp();
    if (status == -1)
        DALog(kDALogError, "[ERROR] - Touch Response Test: Parameter not found.");
    else if (status == -2)
        DALog(kDALogError, "[ERROR] - Touch Response Test: Device not connected to power.");
    // A cancel owns the result (-900, empty data) even before its main-queue step reaches the
    // screen: an ending in between (a timer, the last region's check, Continue, a battery notice)
    // writes nothing and finishes nothing.
    if (cancelledAlready()) return;
    auto& components = componentManager_ ? *componentManager_ : DAComponentManager::sharedInstance();
    const auto serial = DADisplaySerialNumber(components);
    // These two can come from initWithTest, before any view or region exists, so they finish at
    // once with empty data.
    if (status == -1 || status == -2) {
        finishTest(status, Value::dictionary({}), serial);
        return;
    }
    std::vector<Value> missed;
    // The list is empty for status 0. If a timeout leaves 2 of 12 regions at tag 1, it holds those
    // 2 frames.
    for (const auto& region : touchRegions_)
        if (region->tag() == 1) missed.push_back(DATouchFrameRecord(region->frame()));
    const ui::Rect screen = ui::Screen::main().bounds();
    auto battery = batteryComponent_ ? batteryComponent_ : components.batteryComponent();
    auto temperature = components.temperatureComponent();
    const Value data = Value::dictionary({
        {"displayResX", Value(screen.size.width)},
        {"displayResY", Value(screen.size.height)},
        {"missedRegions", Value::array(std::move(missed))},
        {"isCharging", battery ? battery->isBatteryCharging() : Value::null()},
        {"isPluggedIntoPower", battery ? battery->isPowerConnected() : Value::null()},
        {"temperatureData", temperature ? temperature->temperatureData() : Value::dictionary({})},
    });
    // The result holds the ending at once (through the base, which leaves a cancelled result
    // alone); the finish follows half a second later.
    writeResult(status, data, serial);
    // Held for the half second, so that the test finishes even when the screen is let go.
    auto self = std::static_pointer_cast<DATouchResponseViewController>(shared_from_this());
    // The cancel is asked about again because it can arrive during the half second.
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(500), [self, status, data, serial] {
        if (!self->cancelledAlready()) self->finishTest(status, data, serial);
    });
}

}  // namespace diagnostics
