#include "PeltoDiagnostics/TestScreens/DADigitalCrownViewController.h"

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Value;

DADigitalCrownViewController::DADigitalCrownViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}
std::optional<int64_t> DADigitalCrownViewController::requiredSteps() const {
    const Value v = specifications()[kDACrownRequiredStepsKey];
    if (!v.isNumber() || v.asInt64() <= 0) return std::nullopt;
    return v.asInt64();
}
void DADigitalCrownViewController::viewDidLoad() {
    DATestViewController::viewDidLoad();
    if (!requiredSteps()) {
        // Ended from the main queue, once the presentation that loaded the view is done.
        std::weak_ptr<DADigitalCrownViewController> weak = std::static_pointer_cast<DADigitalCrownViewController>(shared());
        kestros::dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->endTestWithStatusCode(-2);
        });
        return;
    }
#ifdef PLG_HAS_HID_EVENT_MONITOR
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    // The delegate moves only once the start worked: a monitor running for another client keeps its own.
    monitoring_ = monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown});
    if (monitoring_) {
        monitor.setDelegate(std::static_pointer_cast<DADigitalCrownViewController>(shared()));
        return;
    }
    DALog(kDALogError, "[TEST] Could not start the HID event monitor for the crown");
    std::weak_ptr<DADigitalCrownViewController> weak = std::static_pointer_cast<DADigitalCrownViewController>(shared());
    kestros::dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->endTestWithStatusCode(-1);
    });
#endif
}
DADigitalCrownViewController::~DADigitalCrownViewController() {
#ifdef PLG_HAS_HID_EVENT_MONITOR
    if (monitoring_) DAHIDEventMonitor::sharedInstance().stopMonitoring();
#endif
}
void DADigitalCrownViewController::handleHIDEvent(const Value& event) {
    std::weak_ptr<DADigitalCrownViewController> weak = std::static_pointer_cast<DADigitalCrownViewController>(shared());
    kestros::dispatch::Queue::main()->async([weak, event] {
        if (auto self = weak.lock()) self->crownRotated(1);
    });
}
void DADigitalCrownViewController::cancelTest() {
    cancelled_ = true;
#ifdef PLG_HAS_HID_EVENT_MONITOR
    if (monitoring_) DAHIDEventMonitor::sharedInstance().stopMonitoring();
#endif
    monitoring_ = false;
}
void DADigitalCrownViewController::crownRotated(int64_t steps) {
    if (cancelled_ || ended()) return;
    steps_ += steps;
    if (auto required = requiredSteps(); required && steps_ >= *required) endTestWithStatusCode(0);
}
void DADigitalCrownViewController::endTestWithStatusCode(int64_t status) {
#ifdef PLG_HAS_HID_EVENT_MONITOR
    if (monitoring_) DAHIDEventMonitor::sharedInstance().stopMonitoring();
#endif
    monitoring_ = false;
    finishTest(status, status == -2 ? Value::dictionary({}) : Value::dictionary({{"rotationSteps", Value(steps_)}}));
}

}  // namespace diagnostics
