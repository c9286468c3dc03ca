/*
 * Runs the tap test from reading the parameters to writing the result. Construction validates and
 * shuffles the positions, and viewDidLoad shows the first target and starts the time-out.
 * touchStatus_ then admits one tap at a time: 0 waits for a touch, 1 is a touch begun off the
 * target, 2 one begun on it. When that touch ends, it is added to allResults_ and
 * checkForNextTarget moves the target or ends the test. Time-outs, lost power and bad parameters
 * also end in endTestWithStatusCode, which cleans up before it finishes the test.
 */
#include "PeltoDiagnostics/TestScreens/DATouchAccuracyViewController.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "PeltoDiagnostics/Components/DABatteryComponent.h"
#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Components/DAComponentProbes.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DADisplayViewController.h"
#include "PeltoDiagnostics/Views/UIColorHexColor.h"
#include "kestros/device/PowerSource.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace diagnostics {

namespace ui = kestros::ui;
using kestros::plist::Value;

namespace {

constexpr double kTargetBorderWidth = 1.5;
// Time-outs beyond a day are taken as a day: a timer is never armed for ever.
constexpr int64_t kLongestTimeout = 24 * 60 * 60;

// The screen's view: the touches that begin on it (not on the target) go to the screen.
class DATouchAccuracyView : public ui::View {
public:
    explicit DATouchAccuracyView(const ui::Rect& frame) : View(frame) {}
    // Weak because the screen holds this view; a strong pointer back would keep both alive.
    std::weak_ptr<DATouchAccuracyViewController> owner;
    void touchesBegan(const std::vector<ui::Touch>& t) override {
        if (auto o = owner.lock()) o->touchesBegan(t);
    }
    void touchesEnded(const std::vector<ui::Touch>& t) override {
        if (auto o = owner.lock()) o->touchesEnded(t);
    }
    void touchesCancelled(const std::vector<ui::Touch>& t) override {
        if (auto o = owner.lock()) o->touchesCancelled(t);
    }
    std::string className() const override { return "DATouchAccuracyView"; }
};

// A position's centre: a finite number.
std::optional<double> number(const Value* v) {
    // Text and booleans are not accepted here, and NaN or infinity is refused, so a position that
    // passes can be placed.
    if (!v || !(v->isNumber())) return std::nullopt;
    const double d = v->asDouble();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// A time-out as the other screens read theirs (a number, or a text's leading integer), within a
// day; a value of another kind counts as absent.
int timeoutParameter(const Value& parameters, const char* key, int fallback) {
    const Value* v = parameters.get(key);
    if (!v || !(v->isNumber() || v->isBool() || v->isString())) return fallback;
    // The cap also makes the narrowing to int harmless: 100000 seconds becomes 86400.
    return int(std::min<int64_t>(DATestParameterSeconds(parameters, key, fallback), kLongestTimeout));
}

// A target side: the parameter's points, none when absent; a side that is no finite number is 0.
std::optional<double> sideParameter(const Value& parameters, const char* key) {
    // Only an absent or null side gives none and so fails parameterize. A side of -5 is present
    // and becomes 0.
    if (!DATestParameterPresent(parameters, key)) return std::nullopt;
    const double d = DATestParameterFloat(parameters, key);
    return std::isfinite(d) ? std::max(0.0, d) : 0.0;
}

// The result names the display it tested.
std::optional<std::string> displaySerialNumber() {
    auto& display = DAComponentManager::sharedInstance().displayComponent();
    // Without a display component the result simply carries no serial number.
    return display ? DASerialNumberText(display->serialNumber()) : std::nullopt;
}

}  // namespace

std::shared_ptr<DATouchAccuracyViewController> DATouchAccuracyViewController::initWithTest(
    std::shared_ptr<DATestViewOperation> test, bool fullScreen) {
    auto screen = ui::makeViewController<DATouchAccuracyViewController>(std::move(test), fullScreen);
    // The constructor can only note why it failed. The test is ended here, once the object is
    // complete, and the caller gets nullptr instead of a screen to show.
    if (screen->creationStatus_ != 0) {
        screen->endTestWithStatusCode(screen->creationStatus_);
        return nullptr;
    }
    return screen;
}

DATouchAccuracyViewController::DATouchAccuracyViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {
    const Value params = parameters();
    // On failure the rest of the setup is skipped: no shuffle, no battery watch, and the time-outs
    // keep their defaults.
    if (!parameterize(params)) {
        creationStatus_ = kStatusParameterMissing;
        return;
    }
    shufflePositions();
    connectedToPowerRequired_ = DATestParameterBool(params, "connectedToPowerRequired");
    if (connectedToPowerRequired_) {
        // The watch starts before the first check, so power lost between the two is still noticed.
        batteryWatch_.start([this] { batteryStateChanged(); }, this);
        if (!powerConnected()) {
            creationStatus_ = kStatusNotOnPower;
            return;
        }
    }
    partialInputTimeout_ = timeoutParameter(params, "partialInputTimeout", kDefaultPartialInputTimeout);
    noInputTimeout_ = timeoutParameter(params, "noInputTimeout", kDefaultNoInputTimeout);
}

DATouchAccuracyViewController::~DATouchAccuracyViewController() {
    // The observer names this screen: it goes with it whatever ended the test.
    batteryWatch_.stopObserving();
}

// Checks everything before it stores anything: one bad position rejects the whole list and leaves
// the members as they were. Extra keys in a position are kept, since the whole dictionary is
// copied.
bool DATouchAccuracyViewController::parameterize(const Value& parameters) {
    const auto width = sideParameter(parameters, "blockWidth");
    const auto height = sideParameter(parameters, "blockHeight");
    const Value* list = parameters.get("positions");
    if (!width || !height || !list || !list->isArray()) return false;
    // An empty list leaves no target to show, and a position without its centre cannot be shown.
    if (list->size() == 0) return false;
    std::vector<Value> positions;
    for (const Value& p : list->elements()) {
        if (!p.isDictionary() || !number(p.get("xPos")) || !number(p.get("yPos"))) return false;
        positions.push_back(p);
    }
    blockWidth_ = *width;
    blockHeight_ = *height;
    positions_ = std::move(positions);
    numberOfBlocks_ = int(positions_.size());
    return true;
}

// A Fisher-Yates shuffle: step i swaps in one of the positions not yet fixed. With 4 positions the
// first step picks an offset from 0 to 3 and the last can only pick 0. It must run before the
// first target is placed, because the tap count indexes this order.
void DATouchAccuracyViewController::shufflePositions() {
    std::random_device device;
    std::mt19937_64 random(device());
    const size_t n = positions_.size();
    for (size_t i = 0; i < n; ++i) {
        std::uniform_int_distribution<size_t> pick(0, n - i - 1);
        std::swap(positions_[i], positions_[i + pick(random)]);
    }
}

bool DATouchAccuracyViewController::powerConnected() const {
    auto& battery = DAComponentManager::sharedInstance().batteryComponent();
    if (!battery) return false;
    // No answer from the device counts as not connected: the test cannot show it was on power.
    return battery->isPowerConnected().truthValue();
}

void DATouchAccuracyViewController::loadView() {
    // The base's loadView is not called, so touches reach touchesBegan, touchesEnded and
    // touchesCancelled of this class, not the base's touchBegan and touchEnded hooks.
    auto view = std::make_shared<DATouchAccuracyView>(ui::Screen::main().bounds());
    view->init();
    view->owner = std::static_pointer_cast<DATouchAccuracyViewController>(shared_from_this());
    setView(view);
}

void DATouchAccuracyViewController::viewDidLoad() {
    DATestViewController::viewDidLoad();
    // A screen made without initWithTest ends here when it could not have been made.
    if (creationStatus_ != 0) {
        endTestWithStatusCode(creationStatus_);
        return;
    }
    // The backlight is asked for with the same number of seconds as the timer started below.
    if (!backlightAssertion_) takeBacklightAssertion(noInputTimeout_);
    setupView();
    startTimer(noInputTimeout_, &DATouchAccuracyViewController::noInputTimedOut);
}

void DATouchAccuracyViewController::setupView() {
    view()->setBackgroundColor(ui::Color::whiteColor());
    targetView_ = DATouchAccuracyTarget::create({0, 0, blockWidth_, blockHeight_});
    targetView_->layer()->setBorderColor(colorWithHexValue("#007AFF"));
    targetView_->setBackgroundColor(ui::Color::clear());
    targetView_->layer()->setBorderWidth(kTargetBorderWidth);
    auto self = std::static_pointer_cast<DATouchAccuracyViewController>(shared_from_this());
    // This pointer shares ownership with the screen but points at its delegate base. The target
    // keeps it weakly, so it can be locked while the screen lives and does not keep the screen
    // alive.
    targetView_->setDelegate(
        std::shared_ptr<DATouchAccuracyTargetDelegate>(self, static_cast<DATouchAccuracyTargetDelegate*>(this)));
    view()->addSubview(targetView_);
    placeNextTarget(targetView_);
}

void DATouchAccuracyViewController::placeNextTarget(const std::shared_ptr<DATouchAccuracyTarget>& target) {
    // The number of taps so far, hits and misses together, is the index of the next position:
    // after 2 hits and 1 miss it is positions_[3]. Past the end the target stays where it is.
    const size_t index = size_t(totalTaps());
    if (!target || index >= positions_.size()) return;
    const Value& p = positions_[index];
    target->setCenter({p.getDouble("xPos").value_or(0), p.getDouble("yPos").value_or(0)});
}

void DATouchAccuracyViewController::targetBeganTap() {
    if (ended()) return;
    // A touch already being followed wins: if a finger is down elsewhere (1), a second one on the
    // target is ignored, and so is its end.
    if (touchStatus_ == 0) touchStatus_ = 2;
}

void DATouchAccuracyViewController::targetFinishedTapAtLocation(ui::Point location) {
    // Only a touch accepted by targetBeganTap counts. The target reports cancelled touches here
    // too, so these are hits as well.
    if (ended() || touchStatus_ != 2) return;
    ++goodTaps_;
    // Frame and centre must be read before checkForNextTarget moves the target. Adding the frame's
    // origin turns the target's coordinates into the view's: a 40 x 40 target centred at (100,
    // 200) has its origin at (80, 180), so a touch at (10, 5) is recorded as (90, 185).
    const ui::Rect frame = targetView_->frame();
    const ui::Point centre = targetView_->center();
    allResults_.push_back(Value::dictionary({
        {"tapX", Value(location.x + frame.origin.x)},
        {"tapY", Value(location.y + frame.origin.y)},
        {"targetX", Value(centre.x)},
        {"targetY", Value(centre.y)},
        {"hit", Value(true)},
    }));
    checkForNextTarget();
}

void DATouchAccuracyViewController::touchesBegan(const std::vector<ui::Touch>& touches) {
    if (ended() || touches.empty() || touchStatus_ != 0) return;
    touchStatus_ = 1;
    // Kept until the touch ends, since a miss is recorded where it began, wherever the finger is
    // lifted.
    badTouchLocation_ = touches.front().locationIn(view().get());
}

void DATouchAccuracyViewController::touchesEnded(const std::vector<ui::Touch>&) {
    // The end of a touch that was not accepted as a miss, such as a second finger's, adds nothing.
    if (touchStatus_ == 1) endTouch();
}

void DATouchAccuracyViewController::touchesCancelled(const std::vector<ui::Touch>&) {
    if (touchStatus_ == 1) endTouch();
}

// Records a miss in the same form as a hit. The location is already in the view's coordinates, so
// nothing is added to it.
void DATouchAccuracyViewController::endTouch() {
    if (ended()) return;
    ++badTaps_;
    const ui::Point centre = targetView_ ? targetView_->center() : ui::Point{};
    allResults_.push_back(Value::dictionary({
        {"tapX", Value(badTouchLocation_.x)},
        {"tapY", Value(badTouchLocation_.y)},
        {"targetX", Value(centre.x)},
        {"targetY", Value(centre.y)},
        {"hit", Value(false)},
    }));
    checkForNextTarget();
}

void DATouchAccuracyViewController::checkForNextTarget() {
    invalidateTimer();
    // Each finished tap gives the next one a full partialInputTimeout. A touch that merely begins
    // does not stop the timer. After the last tap, cleanUp takes the new timer and assertion away
    // again.
    startTimer(partialInputTimeout_, &DATouchAccuracyViewController::timedOut);
    takeBacklightAssertion(partialInputTimeout_);
    if (totalTaps() >= numberOfBlocks_) {
        // A single miss is enough for status 1: 9 hits and 1 miss do not pass.
        endTestWithStatusCode(badTaps_ > 0 ? 1 : 0);
        return;
    }
    badTouchLocation_ = {};
    // Accepts touches again. If another finger is still down from before, its end meets 0 and is
    // ignored.
    touchStatus_ = 0;
    placeNextTarget(targetView_);
}

// Reached only while no tap has been finished, as later timers call timedOut. The test stays open
// with no timer running until the wearer chooses on the sheet.
void DATouchAccuracyViewController::noInputTimedOut() {
    if (ended() || cancelled_) return;
    std::weak_ptr<DATouchAccuracyViewController> weak =
        std::static_pointer_cast<DATouchAccuracyViewController>(shared_from_this());
    auto retry = ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("RETRY"), ui::VUKActionSheetItem::kStyleDefault,
                                                         [weak](ui::VUKActionSheetItem&) {
                                                             // The sheet's actions hold the screen weakly and
                                                             // check it again, because the test may have ended
                                                             // while the sheet was up.
                                                             auto me = weak.lock();
                                                             if (!me || me->ended()) return;
                                                             // Retry grants the whole first-tap time again, so
                                                             // the backlight is asked for anew for the same
                                                             // period.
                                                             me->takeBacklightAssertion(me->noInputTimeout_);
                                                             me->startTimer(me->noInputTimeout_,
                                                                            &DATouchAccuracyViewController::noInputTimedOut);
                                                         });
    auto cont = ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("CONTINUE"), ui::VUKActionSheetItem::kStyleDefault,
                                                        [weak](ui::VUKActionSheetItem&) {
                                                            if (auto me = weak.lock()) me->timedOut();
                                                        });
    auto sheet = DAAlertSheetController::create({retry, cont}, std::nullopt, DALocalizedString("NO_INPUT_DETECTED"), 0);
    noInputSheet_ = sheet;
    presentViewController(sheet, true);
}

void DATouchAccuracyViewController::timedOut() {
    if (ended()) return;
    // Gives each position not yet tapped an entry with null tap coordinates. With 10 positions and
    // 4 taps, indexes 4 to 9 add six entries, so allTaps still has one entry per position.
    for (size_t i = size_t(std::max(0, totalTaps())); i < positions_.size(); ++i) {
        const Value& p = positions_[i];
        allResults_.push_back(Value::dictionary({
            {"tapX", Value::null()},
            {"tapY", Value::null()},
            {"targetX", p.get("xPos") ? *p.get("xPos") : Value::null()},
            {"targetY", p.get("yPos") ? *p.get("yPos") : Value::null()},
            {"hit", Value(false)},
        }));
    }
    endTestWithStatusCode(1);
}

// The single way to finish the test; a second call, or one without a test, returns at once.
// Statuses -1 and -2 send an empty dictionary, so taps made before power was lost are not
// reported. Statuses 0 and 1 send the measured data.
void DATouchAccuracyViewController::endTestWithStatusCode(int64_t status) {
    if (ended() || !currentTest()) return;
    cleanUp();
    const auto serial = displaySerialNumber();
    if (status == kStatusParameterMissing) {
        DALog(kDALogError, "[ERROR] - Touch Accuracy Test: Parameter not found.");
        finishTest(status, Value::dictionary({}), serial);
        return;
    }
    if (status == kStatusNotOnPower) {
        DALog(kDALogError, "[ERROR] - Touch Accuracy Test: Device not connected to power.");
        finishTest(status, Value::dictionary({}), serial);
        return;
    }
    auto& components = DAComponentManager::sharedInstance();
    // Without a battery component both power values are null, which differs from false; without a
    // temperature component its data is an empty dictionary.
    const Value charging = components.batteryComponent() ? components.batteryComponent()->isBatteryCharging() : Value::null();
    const Value plugged = components.batteryComponent() ? components.batteryComponent()->isPowerConnected() : Value::null();
    const Value temperature =
        components.temperatureComponent() ? components.temperatureComponent()->temperatureData() : Value::dictionary({});
    const ui::Rect screen = ui::Screen::main().bounds();
    finishTest(status, Value::dictionary({
                           {"displayResX", Value(screen.size.width)},
                           {"displayResY", Value(screen.size.height)},
                           {"allTaps", Value::array(allResults_)},
                           {"isCharging", charging},
                           {"isPluggedIntoPower", plugged},
                           {"temperatureData", temperature},
                       }),
               serial);
}

void DATouchAccuracyViewController::batteryStateChanged() {
    if (ended() || !connectedToPowerRequired_) return;
    const auto state = kestros::device::batteryState();
    // An unknown state counts as off power, in line with powerConnected. Other states let the test
    // go on.
    if (state == kestros::device::kDeviceBatteryStateUnknown || state == kestros::device::kDeviceBatteryStateUnplugged)
        endTestWithStatusCode(kStatusNotOnPower);
}

// Releases what runs beside the test. A cancel can follow an end, so the timer and the assertion
// may already be gone and are checked first.
void DATouchAccuracyViewController::cleanUp() {
    invalidateTimer();
    batteryWatch_.stop();
    if (backlightAssertion_) backlightAssertion_->invalidate();
    backlightAssertion_.reset();
}

void DATouchAccuracyViewController::cancelTest() {
    DATestViewController::cancelTest();
    std::weak_ptr<DATouchAccuracyViewController> weak =
        std::static_pointer_cast<DATouchAccuracyViewController>(shared_from_this());
    // The state belongs to the main queue, so the work is passed there; cancelled_ may still be
    // false when this returns. The weak pointer lets the screen be freed before the block runs.
    // The test is not finished here.
    kestros::dispatch::Queue::main()->async([weak] {
        if (auto me = weak.lock()) {
            me->cancelled_ = true;
            me->cleanUp();
        }
    });
}

void DATouchAccuracyViewController::takeBacklightAssertion(int seconds) {
    // The earlier assertion is given up first, so the screen holds at most one.
    if (backlightAssertion_) backlightAssertion_->invalidate();
    backlightAssertion_ = kestros::wlx::WLXSBacklightAssertion::create(kBacklightReason, kestros::wlx::kWLXSMainDisplayBacklight,
                                                                       true, true, false, double(seconds));
}

void DATouchAccuracyViewController::startTimer(int seconds, void (DATouchAccuracyViewController::*fire)()) {
    invalidateTimer();
    std::weak_ptr<DATouchAccuracyViewController> weak =
        std::static_pointer_cast<DATouchAccuracyViewController>(shared_from_this());
    // The screen owns the timer and the timer owns this block, so a strong pointer here would form
    // a cycle. If the screen is gone when it fires, nothing happens.
    timeoutTimer_ = DAOneShotTimer::schedule(double(seconds), [weak, fire] {
        if (auto me = weak.lock()) ((*me).*fire)();
    });
}

void DATouchAccuracyViewController::invalidateTimer() {
    // Invalidating is what keeps the timer from firing; letting go of the pointer is not relied on
    // for that.
    if (timeoutTimer_) timeoutTimer_->invalidate();
    timeoutTimer_.reset();
}

}  // namespace diagnostics
