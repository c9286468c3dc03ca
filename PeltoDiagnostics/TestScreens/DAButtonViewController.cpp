#include "PeltoDiagnostics/TestScreens/DAButtonViewController.h"

#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Value;

DAButtonViewController::DAButtonViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen,
                                               std::vector<std::string> images)
    : DATestViewController(std::move(test), fullScreen), images_(std::move(images)) {}

std::string DAButtonViewController::testIdentifier() const {
    return predicates().getString("identifier").value_or("");
}

int64_t DAButtonViewController::buttonBit() const {
    const std::string id = testIdentifier();
    if (id == "DigitalCrown") return kDAHIDButtonDigitalCrown;
    if (id == "Side") return kDAHIDButtonSide;
    return 0;
}

int64_t DAButtonViewController::requiredPresses() const {
    const Value specs = specifications();
    const Value* n = specs.get(kDAButtonRequiredPressesKey);
    return n && n->isNumber() && n->asInt64() > 0 ? n->asInt64() : -1;
}

void DAButtonViewController::viewDidLoad() {
    DATestViewController::viewDidLoad();
    const int64_t bit = buttonBit();
    if (!bit) return;
    DAHIDButtonEventMonitor::sharedInstance()->setHIDButtonEventDelegate(
        std::static_pointer_cast<DAButtonViewController>(shared()), uint32_t(bit));
    registered_ = true;
}

void DAButtonViewController::buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor& monitor, int64_t event) {
    const bool crown = event == kDAHIDButtonEventDigitalCrownDown || event == kDAHIDButtonEventDigitalCrownUp;
    const bool side = event == kDAHIDButtonEventSideDown || event == kDAHIDButtonEventSideUp;
    const int64_t bit = buttonBit();
    if ((crown && bit == kDAHIDButtonDigitalCrown) || (side && bit == kDAHIDButtonSide)) {
        std::weak_ptr<DAButtonViewController> weak = std::static_pointer_cast<DAButtonViewController>(shared());
        kestros::dispatch::Queue::main()->async([weak, event] {
            if (auto self = weak.lock()) self->handleButtonEvent(event);
        });
        return;
    }
    // The other button keeps its meaning in the test (a release offers the cancel sheet).
    if (auto test = currentTest()) test->buttonEventMonitorDidReceiveButtonEvent(monitor, event);
}

void DAButtonViewController::handleButtonEvent(int64_t event) {
    if (ended_ || cancelled_) return;
    const bool down = event == kDAHIDButtonEventDigitalCrownDown || event == kDAHIDButtonEventSideDown;
    if (down) ++presses_;
    else ++releases_;
    const uint64_t ms = uint64_t(kestros::time::wallNanoseconds() / 1000000);
    results_.push_back(Value::dictionary({{"type", Value("Button")},
                                          {"identifier", Value(testIdentifier())},
                                          {"eventType", Value(down ? "KeyDown" : "KeyUp")},
                                          {"timestamp", Value(ms)}}));
    const int64_t required = requiredPresses();
    if (required > 0 && presses_ >= required && releases_ >= required) endTestWithStatusCode(2);
}

void DAButtonViewController::cancelTest() {
    cancelled_ = true;
    if (registered_) DAHIDButtonEventMonitor::sharedInstance()->resignActiveHIDButtonEventDelegate(this);
    registered_ = false;
}

void DAButtonViewController::endTestWithStatusCode(int64_t status) {
    if (ended_) return;
    ended_ = true;
    if (registered_) DAHIDButtonEventMonitor::sharedInstance()->resignActiveHIDButtonEventDelegate(this);
    registered_ = false;
    if (requiredPresses() < 0 || !buttonBit()) {
        DALog(kDALogError, "[BUTTON] The test's settings are missing");
        finishTest(-2, Value::dictionary({}));
        return;
    }
    finishTest(presses_ == releases_ ? 0 : status, Value::dictionary({{"events", Value::array(results_)}}));
}

}  // namespace diagnostics
