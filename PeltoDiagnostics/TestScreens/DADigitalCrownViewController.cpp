#include "PeltoDiagnostics/TestScreens/DADigitalCrownViewController.h"

#include <cmath>

#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Drivers/ZRBVesmo.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DAArrowView.h"
#include "PeltoDiagnostics/Views/DAArcView.h"
#include "PeltoDiagnostics/Views/DACheckAnimationView.h"
#include "PeltoDiagnostics/Views/PLGDeviceVariant.h"
#include "kestros/audio/SystemSoundPlay.h"
#include "kestros/device/HIDCrownScroll.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSDeviceOrientationSetting.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace diagnostics {

namespace ui = kestros::ui;
using kestros::plist::Value;

namespace {
bool wornInverted() { return kestros::wlx::WLXSDeviceOrientation::sharedDeviceOrientation().isInverted(); }
Value timestampOrNull(const std::optional<uint64_t>& t) { return t ? Value::integer(*t) : Value(); }
}  // namespace

DADigitalCrownViewController::DADigitalCrownViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}

std::shared_ptr<DADigitalCrownViewController> DADigitalCrownViewController::initWithTest(
    std::shared_ptr<DATestViewOperation> test, bool fullScreen) {
    std::shared_ptr<DADigitalCrownViewController> screen(new DADigitalCrownViewController(std::move(test), fullScreen));
    if (!screen->setUp()) return nullptr;
    return screen;
}

bool DADigitalCrownViewController::setUp() {
    if (!doesSpecificationExist(specifications())) {
        endTestWithStatusCode(-3);
        return false;
    }
    if (!parameterize(parameters())) {
        endTestWithStatusCode(-2);
        return false;
    }
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    // The delegate moves only once the start worked: a monitor running for another client keeps
    // its own.
    monitoring_ = monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown});
    if (!monitoring_) {
        endTestWithStatusCode(-10);
        return false;
    }
    monitor.setDelegate(me());
    digitalCrown_ = ZRBVesmo::create();
    if (!digitalCrown_) {
        DALog(kDALogError, "Device does not contain digital crown.");
        endTestWithStatusCode(-10000);
        return false;
    }
    digitalCrown_->setOperatingMode(1);
    totalDigitalCrownSteps_ = 0;
    directionIndex_ = 0;
    completedRotations_ = 0;
    directionMissed_ = directionCompleteUnsuccessfully_ = timerInvalidated_ = false;
    ticks_.clear();
    rotations_.clear();
    allResults_.clear();
    const Value p = parameters();
    totalRotations_ = DATestParameterInteger(p, "totalRotations", 1);
    hapticFeedback_ = DATestParameterBool(p, "hapticFeedback", false);
    partialInputTimeout_ = DATestParameterSeconds(p, "partialInputTimeout", 10);
    noInputTimeout_ = DATestParameterSeconds(p, "noInputTimeout", 10);
    return true;
}

DADigitalCrownViewController::~DADigitalCrownViewController() {
    if (timeoutTimer_) timeoutTimer_->invalidate();
    // A screen dropped without ending its test stops the monitor it started.
    if (monitoring_) DAHIDEventMonitor::sharedInstance().stopMonitoring();
}

bool DADigitalCrownViewController::doesSpecificationExist(const Value& specifications) {
    if (!DATestParameterPresent(specifications, "fullRotationStepCount")) return false;
    fullRotationStepCount_ = DATestParameterInteger(specifications, "fullRotationStepCount");
    // A turn of no steps would fill the ring without end.
    return fullRotationStepCount_ > 0;
}

std::optional<std::vector<std::string>> DACrownTestDirections(const Value& parameters) {
    if (!DATestParameterPresent(parameters, "direction")) return std::nullopt;
    const Value* given = parameters.get("direction");
    std::vector<std::string> out;
    if (given->isArray()) {
        for (const Value& d : given->elements()) out.push_back(d.isString() ? d.stringValue() : std::string());
    } else {
        // Not a list: one entry, which must then be a direction itself.
        out.push_back(given->isString() ? given->stringValue() : std::string());
    }
    return out;
}

bool DADigitalCrownViewController::parameterize(const Value& parameters) {
    auto d = DACrownTestDirections(parameters);
    if (!d) return false;
    direction_ = std::move(*d);
    return true;
}

void DADigitalCrownViewController::viewDidLoad() {
    DATestViewController::viewDidLoad();
    // The wearing position is the wearer's setting, which the shell keeps.
    kestros::wlx::WLXSDeviceOrientationFollowPersistentSetting();
    digitalCrownLeftPlacement_ = wornInverted();
    if (!determineDigitalCrownRotateState()) return;
    takeBacklightAssertion(noInputTimeout_);
    setupView();
    startTimer(noInputTimeout_, &DADigitalCrownViewController::noInputTimedOut);
}

bool DADigitalCrownViewController::determineDigitalCrownRotateState() {
    const std::string d = directionIndex_ < direction_.size() ? direction_[directionIndex_] : std::string();
    if (d == "Up") {
        rotateAwayFromSideButton_ = true;
    } else if (d == "Down") {
        rotateAwayFromSideButton_ = false;
    } else {
        DALog(kDALogError, "Invalid direction specified");
        endTestWithStatusCode(-9);
        return false;
    }
    currentDigitalCrownRotateState_ = (digitalCrownLeftPlacement_ ? 0 : 2) + (rotateAwayFromSideButton_ ? 0 : 1);
    fillRingCounterClockwise_ = digitalCrownLeftPlacement_ == rotateAwayFromSideButton_;
    return true;
}

void DADigitalCrownViewController::setupView() {
    auto root = view();
    root->setBackgroundColor(ui::Color::black());
    const bool compact = isDeviceCompact<DADigitalCrownViewController>();
    const ui::Rect frame = root->frame();

    testLabel_ = ui::Label::create(frame, DALocalizedString("ROTATE_DIGITAL_CROWN"));
    testLabel_->setContentMode(ui::ContentMode::TopLeft);
    testLabel_->setTextAlignment(ui::TextAlignment::Center);
    testLabel_->setLineBreakMode(ui::LineBreakMode::TruncateTail);
    testLabel_->setNumberOfLines(2);
    testLabel_->setFont(ui::Font::system(15));
    testLabel_->setTextColor(ui::Color::whiteColor());

    ringView_ = DAArcView::create(frame);
    ringView_->setArcStart(-M_PI / 2);
    ringView_->setLineWidth(10);
    ringView_->setRadius(compact ? 46.375 : 53.375);
    ringView_->fillRingCounterClockwise(fillRingCounterClockwise_);
    ringView_->setShouldShowIcon(false);
    ringView_->setBaseColor(ui::Color::rgb(155 / 255.0, 160 / 255.0, 170 / 255.0, 1));
    ringView_->setGradientColors({ui::Color::rgb(32 / 255.0, 148 / 255.0, 250 / 255.0, 1),
                                  ui::Color::rgb(105 / 255.0, 95 / 255.0, 255 / 255.0, 1)});
    ringView_->setPercentageFull(0, false);
    ringView_->setContentMode(ui::ContentMode::ScaleAspectFill);

    arrowView_ = DAArrowView::create(frame, compact ? 0.8 : 1.0);
    presentArrow();

    checkAnimationView_ = DACheckAnimationView::create(frame, ui::Color::whiteColor(), compact ? 0.8 : 1.0);

    for (const ui::ViewPtr& v : std::vector<ui::ViewPtr>{testLabel_, ringView_, arrowView_, checkAnimationView_}) {
        ui::setTranslatesAutoresizingMaskIntoConstraints(v, false);
        root->addSubview(v);
    }
    updateViewConstraints();
}

void DADigitalCrownViewController::updateViewConstraints() {
    if (constraintsInstalled_ || !testLabel_) return;
    constraintsInstalled_ = true;
    using A = ui::LayoutAttribute;
    const bool c = isDeviceCompact<DADigitalCrownViewController>();
    auto root = view();
    auto eq = [](const ui::ViewPtr& a, A aa, const ui::ViewPtr& b, A ba, double k) {
        return ui::LayoutConstraint::create(a, aa, ui::LayoutRelation::Equal, b, ba, 1, k);
    };
    auto size = [](const ui::ViewPtr& a, A aa, double k) {
        return ui::LayoutConstraint::create(a, aa, ui::LayoutRelation::Equal, nullptr, A::NotAnAttribute, 1, k);
    };
    // A full-screen test has no bar: the view's top and bottom stand for the layout guides.
    ui::addConstraints(root, {
        size(testLabel_, A::Width, c ? 106 : 122),
        eq(testLabel_, A::Bottom, root, A::Top, c ? 38 : 42.5),
        eq(testLabel_, A::CenterX, root, A::CenterX, 0),
        size(ringView_, A::Width, c ? 106 : 122),
        size(ringView_, A::Height, c ? 106 : 122),
        eq(ringView_, A::CenterX, root, A::CenterX, 0),
        eq(root, A::Bottom, ringView_, A::Bottom, c ? 14 : 16),
        eq(ringView_, A::Top, testLabel_, A::Bottom, c ? 12 : 14.5),
        size(checkAnimationView_, A::Width, c ? 19.2 : 24),
        size(checkAnimationView_, A::Height, c ? 14.4 : 18),
        eq(checkAnimationView_, A::CenterX, root, A::CenterX, 0),
        eq(root, A::Bottom, checkAnimationView_, A::Bottom, c ? 59 : 66),
        size(arrowView_, A::Width, c ? 16 : 20),
        size(arrowView_, A::Height, c ? 24 : 30),
        eq(arrowView_, A::CenterX, root, A::CenterX, 0),
        eq(root, A::Bottom, arrowView_, A::Bottom, c ? 55 : 62),
    });
    root->setNeedsLayout();
}

void DADigitalCrownViewController::presentArrow() {
    if (!arrowView_) return;
    if (fillRingCounterClockwise_) arrowView_->presentDownArrow();
    else arrowView_->presentUpArrow();
}

void DADigitalCrownViewController::startTimer(int64_t seconds, void (DADigitalCrownViewController::*fired)()) {
    if (timeoutTimer_) timeoutTimer_->invalidate();
    std::weak_ptr<DADigitalCrownViewController> weak = me();
    timeoutTimer_ = DAOneShotTimer::schedule(double(seconds), [weak, fired] {
        if (auto self = weak.lock()) ((*self).*fired)();
    });
}

void DADigitalCrownViewController::takeBacklightAssertion(int64_t seconds) {
    if (backlightAssertion_) backlightAssertion_->invalidate();
    backlightAssertion_ = kestros::wlx::WLXSBacklightAssertion::create(
        "Handros Diagnostics: Crown Test Running", kestros::wlx::kWLXSMainDisplayBacklight, true, true, false,
        double(seconds));
}

void DADigitalCrownViewController::handleHIDEvent(const Value& event) {
    std::weak_ptr<DADigitalCrownViewController> weak = me();
    kestros::dispatch::Queue::main()->async([weak, event] {
        if (auto self = weak.lock()) self->handleCrownEvent(event);
    });
}

void DADigitalCrownViewController::handleCrownEvent(const Value& event) {
    // Movements already on their way when the test ended or was cancelled change nothing.
    if (ending_ || ended() || cancelled_) return;
    // While the wearer is asked to retry or go on, a movement would close a turn behind the sheet
    // and "Continue" would then record a second, missed one.
    if (awaitingNoInputAnswer_) return;
    // While a stalled turn's check mark plays, a movement would rewrite the record of the missed
    // turn (ticks, an end) and close it a second time. (After a full turn, more movement joins it.)
    if (turnClosing_ && !rotationEnded_) return;
    if (kestros::device::hidEventType(event) != kestros::device::kHIDEventTypeScroll) return;
    if (timeoutTimer_) timeoutTimer_->invalidate();
    if (!timerInvalidated_) {
        rotationStarted_ = DATimestampNow();
        timerInvalidated_ = true;
    }
    if (digitalCrownLeftPlacement_ != wornInverted()) {
        endTestWithStatusCode(-11);
        return;
    }
    const double value = kestros::device::hidEventFloatValue(event, kestros::device::kHIDEventFieldScrollY).value_or(0);
    // Truncated towards zero; a movement beyond what 64 bits hold is no crown's.
    const int64_t steps = std::fabs(value) < 9.0e18 ? int64_t(value) : 0;
    if (currentDigitalCrownRotateState_ == 0 || currentDigitalCrownRotateState_ == 2)
        checkPositiveDigitalCrownRotationWithSteps(steps);
    else
        checkNegativeDigitalCrownRotationWithSteps(steps);
    if (ending_ || ended()) return;
    startTimer(partialInputTimeout_, &DADigitalCrownViewController::partialInputTimedOut);
    takeBacklightAssertion(partialInputTimeout_);
}

void DADigitalCrownViewController::checkPositiveDigitalCrownRotationWithSteps(int64_t steps) {
    if (steps > 0) updateRingAnimationWithSteps(steps);
    else if (hapticFeedback_) AudioServicesPlaySystemSound(kDACrownWrongWaySound);
}

void DADigitalCrownViewController::checkNegativeDigitalCrownRotationWithSteps(int64_t steps) {
    if (steps < 0) updateRingAnimationWithSteps(-steps);
    else if (hapticFeedback_) AudioServicesPlaySystemSound(kDACrownWrongWaySound);
}

void DADigitalCrownViewController::updateRingAnimationWithSteps(int64_t steps) {
    if (steps <= 0) return;
    ticks_.push_back(Value::integer(DATimestampNow()));
    // Saturating: a flood of steps cannot wrap the count around.
    totalDigitalCrownSteps_ = steps > INT64_MAX - totalDigitalCrownSteps_ ? INT64_MAX : totalDigitalCrownSteps_ + steps;
    if (ringView_) ringView_->setPercentageFull(double(totalDigitalCrownSteps_) / double(fullRotationStepCount_), false);
    if (totalDigitalCrownSteps_ >= fullRotationStepCount_ && !rotationEnded_) {
        rotationEnded_ = DATimestampNow();
        if (arrowView_) arrowView_->hideArrow();
        if (hapticFeedback_) AudioServicesPlaySystemSound(kDACrownTurnCompleteSound);
        closeTurn();
    }
}

void DADigitalCrownViewController::closeTurn() {
    if (turnClosing_) return;  // one close per turn
    turnClosing_ = true;
    std::weak_ptr<DADigitalCrownViewController> weak = me();
    auto next = [weak] {
        kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(500), [weak] {
            auto self = weak.lock();
            if (self && !self->ending_ && !self->ended() && !self->cancelled_) self->checkForNextDirection();
        });
    };
    if (checkAnimationView_) checkAnimationView_->playCheckAnimationWithCompletion(next);
    else next();
}

Value DADigitalCrownViewController::turnRecord() const {
    return Value::dictionary({{"ticks", Value::array(ticks_)},
                              {"rotationStarted", timestampOrNull(rotationStarted_)},
                              {"rotationEnded", timestampOrNull(rotationEnded_)}});
}

void DADigitalCrownViewController::checkForNextDirection() {
    if (checkAnimationView_) checkAnimationView_->hideCheck();
    rotations_.push_back(turnRecord());
    ++completedRotations_;
    if (completedRotations_ >= totalRotations_) {
        const std::string d = directionIndex_ < direction_.size() ? direction_[directionIndex_] : std::string();
        allResults_.push_back(Value::dictionary({{"direction", Value(d)},
                                                 {"rotations", Value::array(rotations_)},
                                                 {"didCompleteSuccessfully",
                                                  Value(directionCompleteUnsuccessfully_ ? "false" : "true")}}));
        ++directionIndex_;
        if (directionIndex_ >= direction_.size()) {
            endTestWithStatusCode(directionMissed_ ? 1 : 0);
            return;
        }
        if (!determineDigitalCrownRotateState()) return;
        completedRotations_ = 0;
        directionCompleteUnsuccessfully_ = false;
        rotations_.clear();
    }
    resetEverything();
}

void DADigitalCrownViewController::resetEverything() {
    if (timeoutTimer_) timeoutTimer_->invalidate();
    timeoutTimer_.reset();
    ticks_.clear();
    rotationStarted_.reset();
    rotationEnded_.reset();
    if (ringView_) {
        ringView_->fillRingCounterClockwise(fillRingCounterClockwise_);
        ringView_->setPercentageFull(0, false);
    }
    if (arrowView_) arrowView_->hideArrow();
    presentArrow();
    if (testLabel_) testLabel_->setText(DALocalizedString("ROTATE_DIGITAL_CROWN"));
    takeBacklightAssertion(noInputTimeout_);
    startTimer(noInputTimeout_, &DADigitalCrownViewController::noInputTimedOut);
    timerInvalidated_ = false;
    totalDigitalCrownSteps_ = 0;
    turnClosing_ = false;
    awaitingNoInputAnswer_ = false;
}

void DADigitalCrownViewController::partialInputTimedOut() {
    if (ending_ || ended() || cancelled_ || turnClosing_) return;
    directionMissed_ = true;
    directionCompleteUnsuccessfully_ = true;
    if (arrowView_) arrowView_->hideArrow();
    closeTurn();
}

void DADigitalCrownViewController::noInputTimedOut() {
    if (ending_ || ended() || cancelled_ || turnClosing_) return;
    turnClosing_ = true;
    awaitingNoInputAnswer_ = true;
    if (arrowView_) arrowView_->hideArrow();
    std::weak_ptr<DADigitalCrownViewController> weak = me();
    auto ask = [weak] {
        auto self = weak.lock();
        if (!self || self->ending_ || self->ended() || self->cancelled_) return;
        if (self->checkAnimationView_) self->checkAnimationView_->hideCheck();
        auto retry = ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("RETRY"), 0, [weak](ui::VUKActionSheetItem&) {
            auto s = weak.lock();
            if (s && !s->ending_ && !s->ended() && !s->cancelled_) s->resetEverything();
        });
        auto carryOn = ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("CONTINUE"), 0, [weak](ui::VUKActionSheetItem&) {
            auto s = weak.lock();
            if (!s || s->ending_ || s->ended() || s->cancelled_) return;
            s->directionMissed_ = true;
            s->directionCompleteUnsuccessfully_ = true;
            s->checkForNextDirection();
        });
        auto sheet = DAAlertSheetController::create({retry, carryOn}, std::nullopt, DALocalizedString("NO_INPUT_DETECTED"), 0);
        self->presentViewController(sheet, true);
    };
    if (checkAnimationView_) checkAnimationView_->playCheckAnimationWithCompletion(ask);
    else ask();
}

void DADigitalCrownViewController::cleanUp() {
    if (timeoutTimer_) timeoutTimer_->invalidate();
    timeoutTimer_.reset();
    if (monitoring_) DAHIDEventMonitor::sharedInstance().stopMonitoring();
    monitoring_ = false;
    if (backlightAssertion_) backlightAssertion_->invalidate();
    backlightAssertion_.reset();
}

void DADigitalCrownViewController::cancelTest() {
    // The test calls it on the main queue.
    cancelled_ = true;
    cleanUp();
    if (auto sheet = presentedViewController()) sheet->dismissViewController(false);
}

Value DADigitalCrownViewController::resultData() const {
    return Value::dictionary({{"inverted", Value(digitalCrownLeftPlacement_)}, {"directions", Value::array(allResults_)}});
}

void DADigitalCrownViewController::endTestWithStatusCode(int64_t status) {
    if (ending_ || !markEnded()) return;
    ending_ = true;
    cleanUp();
    std::optional<std::string> serial;
    if (auto crown = DAComponentManager::sharedInstance().digitalCrownComponent())
        serial = DASerialNumberText(crown->serialNumber());
    // Screens that cannot be built end at once, so that the test finishes once, before the
    // operation learns there is no screen.
    if (status == -2 || status == -3) {
        DALog(kDALogError, "[ERROR] - crown Rotation Performance Test: Predicate/Specifications not found.");
        writeResult(status, Value::dictionary({}), serial);
        finishCurrentTest();
        return;
    }
    if (status == -10) {
        DALog(kDALogError, "[ERROR] - Unable to find HID Client");
        writeResult(status, Value::dictionary({}), serial);
        finishCurrentTest();
        return;
    }
    if (status == -10000) {
        // Before the lists exist: nothing measured.
        writeResult(status, Value::dictionary({}), serial);
        finishCurrentTest();
        return;
    }
    writeResult(status, resultData(), serial);
    // The wearer sees the last check mark before the screen goes.
    auto self = me();
    finishTimer_ = DAOneShotTimer::schedule(1.0, [self] {
        self->finishTimer_.reset();
        self->finishCurrentTest();
    });
}

}  // namespace diagnostics
