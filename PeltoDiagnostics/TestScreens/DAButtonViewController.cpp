#include "PeltoDiagnostics/TestScreens/DAButtonViewController.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {
constexpr const char* kDigitalCrown = "DigitalCrown";
constexpr const char* kSide = "Side";
}  // namespace

DAButtonTestSettings DAButtonTestSettingsFromParameters(const Value& parameters) {
    DAButtonTestSettings s;
    const bool hasTotal = DATestParameterPresent(parameters, "totalPressEvents");
    const bool hasNoInput = DATestParameterPresent(parameters, "noInputTimeout");
    const bool hasListen = DATestParameterPresent(parameters, "listenForInputTimeout");
    const int64_t total = DATestParameterInteger(parameters, "totalPressEvents");
    const int64_t noInput = DATestParameterSeconds(parameters, "noInputTimeout");
    const int64_t listen = DATestParameterSeconds(parameters, "listenForInputTimeout");
    if (hasTotal) s.totalPressEvents = total;
    else if (!hasListen) s.totalPressEvents = 1;
    if (hasListen) {
        // With a listening period the no-input value is ignored.
        s.listenForInputTimeout = listen;
        s.waitIndefinitely = !hasTotal;
        s.timerSeconds = listen;
    } else if (hasNoInput) {
        s.noInputTimeout = noInput;
        s.resetTimer = true;
        s.timerSeconds = noInput;
    }
    return s;
}

DAButtonViewController::DAButtonViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen,
                                               std::vector<std::string> images)
    : DATestViewController(std::move(test), fullScreen), buttonTestImages_(std::move(images)) {}

DAButtonViewController::~DAButtonViewController() {
    if (timeoutTimer_) timeoutTimer_->invalidate();
    if (registered_) DAHIDButtonEventMonitor::sharedInstance()->resignActiveHIDButtonEventDelegate(this);
}

void DAButtonViewController::viewDidAppear(bool animated) {
    DATestViewController::viewDidAppear(animated);
    DALog(kDALogInfo, "[TEST] Button test screen shown");
}

void DAButtonViewController::viewDidLoad() {
    DATestViewController::viewDidLoad();
    view()->setBackgroundColor(kestros::ui::Color::black());
    setupView();
}

bool DAButtonViewController::setupTest() {
    downEventCounter_ = 0;
    upEventCounter_ = 0;
    noInputTimeout_ = 0;
    listenForInputTimeout_ = 0;
    resetTimer_ = false;
    waitIndefinitely_ = false;
    allResults_.clear();
    const DAButtonTestSettings s = DAButtonTestSettingsFromParameters(parameters());
    // Left as it was (0 at creation) in the rows that do not set it.
    if (s.totalPressEvents != 0) totalPressEvents_ = s.totalPressEvents;
    noInputTimeout_ = s.noInputTimeout;
    listenForInputTimeout_ = s.listenForInputTimeout;
    resetTimer_ = s.resetTimer;
    waitIndefinitely_ = s.waitIndefinitely;
    if (s.timerSeconds) startTimer(*s.timerSeconds);
    if (!backlightAssertion_)
        backlightAssertion_ = kestros::wlx::WLXSBacklightAssertion::create(
            "Handros Diagnostics: Button Test Running", kestros::wlx::kWLXSMainDisplayBacklight, true, true, false,
            double(noInputTimeout_ + listenForInputTimeout_));
    return true;
}

void DAButtonViewController::setupView() {
    setupTest();
    identifier_ = predicates().getString("identifier").value_or("");
    if (identifier_ == kDigitalCrown || identifier_ == kSide) {
        DAHIDButtonEventMonitor::sharedInstance()->setHIDButtonEventDelegate(
            me(), identifier_ == kDigitalCrown ? kDAHIDButtonDigitalCrown : kDAHIDButtonSide);
        registered_ = true;
    }
    if (!buttonTestImages_.empty()) {
        auto image = kestros::ui::Image::fromFile(buttonTestImages_.front());
        // A picture that cannot be read leaves the view empty; the test runs as usual.
        if (!image) DALog(kDALogError, "Error setting image view: {}", image.error().localizedDescription());
        buttonTestImage_ = kestros::ui::ImageView::create(image ? *image : nullptr);
        buttonTestImage_->setFrame(view()->frame());
        view()->addSubview(buttonTestImage_);
        return;
    }
    DALog(kDALogError, "Invalid image asset specified for Button/Switch Input Test");
    cleanUp();
    finishTest(-3, Value());
}

void DAButtonViewController::startTimer(int64_t seconds) {
    if (timeoutTimer_) timeoutTimer_->invalidate();
    std::weak_ptr<DAButtonViewController> weak = me();
    timeoutTimer_ = DAOneShotTimer::schedule(double(seconds), [weak] {
        if (auto self = weak.lock()) self->timedOut();
    });
}

void DAButtonViewController::buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor& monitor, int64_t event) {
    const uint64_t timestamp = DATimestampNow();
    const bool crownEvent = event == kDAHIDButtonEventDigitalCrownDown || event == kDAHIDButtonEventDigitalCrownUp;
    const bool sideEvent = event == kDAHIDButtonEventSideDown || event == kDAHIDButtonEventSideUp;
    if (!((crownEvent && identifier_ == kDigitalCrown) || (sideEvent && identifier_ == kSide))) {
        // The other button keeps its meaning in the test (a release offers the cancel sheet).
        if (auto test = currentTest()) test->buttonEventMonitorDidReceiveButtonEvent(monitor, event);
        return;
    }
    // Counting, recording and ending happen on the main queue only, so that a time-out and the
    // last press cannot both end the test.
    std::weak_ptr<DAButtonViewController> weak = me();
    kestros::dispatch::Queue::main()->async([weak, event, timestamp] {
        if (auto self = weak.lock()) self->handleButtonEvent(event, timestamp);
    });
}

void DAButtonViewController::handleButtonEvent(int64_t event, uint64_t timestamp) {
    // Events still on their way when the test ended change nothing.
    if (ended() || cancelled_) return;
    const bool down = event == kDAHIDButtonEventDigitalCrownDown || event == kDAHIDButtonEventSideDown;
    if (down) ++downEventCounter_;
    else ++upEventCounter_;
    allResults_.push_back(Value::dictionary({{"type", Value("Button")},
                                             {"identifier", Value(identifier_)},
                                             {"eventType", Value(down ? "KeyDown" : "KeyUp")},
                                             {"timestamp", Value::integer(timestamp)}}));
    if (resetTimer_) startTimer(noInputTimeout_);
    if (!waitIndefinitely_ && downEventCounter_ >= totalPressEvents_ && upEventCounter_ >= totalPressEvents_)
        endTestWithStatusCode(downEventCounter_ == upEventCounter_ ? 0 : 2);
}

void DAButtonViewController::timedOut() { endTestWithStatusCode(1); }

void DAButtonViewController::cleanUp() {
    // Main queue (where every caller runs).
    if (registered_) DAHIDButtonEventMonitor::sharedInstance()->resignActiveHIDButtonEventDelegate(this);
    registered_ = false;
    if (timeoutTimer_) timeoutTimer_->invalidate();
    timeoutTimer_.reset();
    if (backlightAssertion_) backlightAssertion_->invalidate();
    backlightAssertion_.reset();
}

void DAButtonViewController::cancelTest() {
    cancelled_ = true;
    cleanUp();
}

void DAButtonViewController::endTestWithStatusCode(int64_t status) {
    if (ended()) return;
    cleanUp();
    finishTest(status, Value::dictionary({{"inputEvents", Value::array(allResults_)}}), serialNumber());
}

std::optional<std::string> DAButtonViewController::serialNumber() const {
    auto& components = DAComponentManager::sharedInstance();
    std::shared_ptr<DAButtonComponent> component;
    if (identifier_ == kDigitalCrown) component = components.digitalCrownButtonComponent();
    else if (identifier_ == kSide) component = components.sideButtonComponent();
    if (!component) return std::nullopt;
    return DASerialNumberText(component->serialNumber());
}

}  // namespace diagnostics
