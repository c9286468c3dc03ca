// The interactive test screens other than the button screen, in their least form: each ends its
// test with the status and what it measured, and stops its own work on cancel.
#include "PeltoDiagnostics/App/DADigitalCrownViewController.h"
#include "PeltoDiagnostics/App/DADisplayViewController.h"
#include "PeltoDiagnostics/App/DAForceTouchViewController.h"
#include "PeltoDiagnostics/App/DATouchAccuracyViewController.h"
#include "PeltoDiagnostics/App/DATouchResponseViewController.h"
#include "PeltoDiagnostics/App/DAUnexpectedTouchViewController.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {
// Shared by the force touch, touch response and touch accuracy screens: a touch at (12, 40) is
// reported as x 12 and y 40.
Value touchData(const kestros::ui::Touch& touch) {
    return Value::dictionary({{"x", Value(touch.location.x)}, {"y", Value(touch.location.y)}});
}
}  // namespace

DADisplayViewController::DADisplayViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen,
                                                 std::vector<std::string> images)
    : DATestViewController(std::move(test), fullScreen), images_(std::move(images)) {}
// Sets the flag alone and reports nothing; touches that arrive later are dropped by the check in
// touchEnded.
void DADisplayViewController::cancelTest() { cancelled_ = true; }
void DADisplayViewController::touchEnded(const kestros::ui::Touch&) {
    if (cancelled_ || ended()) return;
    // Written as index_ + 1 because size() - 1 would wrap round on an empty list. With three
    // images two touches move index_ to 1 and 2 and the third ends the test; with one image or
    // none the first touch ends it.
    if (index_ + 1 < images_.size()) {
        ++index_;
        return;
    }
    endTestWithStatusCode(0);
}
// index_ counts from zero, so ending at index_ 1 of three images reports 2 patterns. The min keeps
// an empty list at 0 instead of 1.
void DADisplayViewController::endTestWithStatusCode(int64_t status) {
    finishTest(status, Value::dictionary({{"patternsShown", Value(int64_t(std::min(index_ + 1, images_.size())))}}));
}

DAForceTouchViewController::DAForceTouchViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}
void DAForceTouchViewController::cancelTest() { cancelled_ = true; }
void DAForceTouchViewController::endTestWithStatusCode(int64_t status) { finishTest(status, Value::dictionary({})); }
// A touch anywhere gives status 0; its position is reported, not judged.
void DAForceTouchViewController::touchEnded(const kestros::ui::Touch& touch) {
    if (!cancelled_) finishTest(0, touchData(touch));
}

DADigitalCrownViewController::DADigitalCrownViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}
// A missing, non-numeric, zero or negative count gives nullopt, which viewDidLoad turns into
// status -2. Without the lower bound, a count of 0 would pass on the first crown event.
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
        // The weak pointer lets the screen go away before the block runs; nothing is reported
        // then.
        kestros::dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->endTestWithStatusCode(-2);
        });
        return;
    }
#ifdef PLG_HAS_HID_EVENT_MONITOR
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    // The delegate moves only once the start worked: a monitor running for another client keeps its own.
    monitoring_ = monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown});
    // monitoring_ records that this screen started the monitor, and each stop below depends on it,
    // so a monitor started by another client is left running.
    if (monitoring_) {
        monitor.setDelegate(std::static_pointer_cast<DADigitalCrownViewController>(shared()));
        return;
    }
    DALog(kDALogError, "[TEST] Could not start the HID event monitor for the crown");
    std::weak_ptr<DADigitalCrownViewController> weak = std::static_pointer_cast<DADigitalCrownViewController>(shared());
    // Status -1 means the count was usable but the monitor did not start. Its data still carries
    // rotationSteps, unlike that of -2.
    kestros::dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->endTestWithStatusCode(-1);
    });
#endif
}
// Covers a screen dropped while still monitoring. Cancelling and ending both clear monitoring_, so
// the monitor is not stopped a second time here.
DADigitalCrownViewController::~DADigitalCrownViewController() {
#ifdef PLG_HAS_HID_EVENT_MONITOR
    if (monitoring_) DAHIDEventMonitor::sharedInstance().stopMonitoring();
#endif
}
// Each event counts as one step, whatever it contains. The hop to the main queue keeps the change
// of steps_ and the end of the test there.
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
    // Events already queued when the test was cancelled or ended still arrive here and must not
    // count.
    if (cancelled_ || ended()) return;
    steps_ += steps;
    // Compared with >= because steps may exceed one: with 3 required, going from 2 to 4 passes
    // too.
    if (auto required = requiredSteps(); required && steps_ >= *required) endTestWithStatusCode(0);
}
void DADigitalCrownViewController::endTestWithStatusCode(int64_t status) {
#ifdef PLG_HAS_HID_EVENT_MONITOR
    if (monitoring_) DAHIDEventMonitor::sharedInstance().stopMonitoring();
#endif
    monitoring_ = false;
    // Status -2 means the test had no usable count, so no steps are reported; other statuses
    // report the steps seen so far, even 0.
    finishTest(status, status == -2 ? Value::dictionary({}) : Value::dictionary({{"rotationSteps", Value(steps_)}}));
}

DATouchResponseViewController::DATouchResponseViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}
void DATouchResponseViewController::cancelTest() { cancelled_ = true; }
void DATouchResponseViewController::endTestWithStatusCode(int64_t status) { finishTest(status, Value::dictionary({})); }
void DATouchResponseViewController::touchEnded(const kestros::ui::Touch& touch) {
    if (!cancelled_) finishTest(0, touchData(touch));
}

DATouchAccuracyViewController::DATouchAccuracyViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}
void DATouchAccuracyViewController::cancelTest() { cancelled_ = true; }
void DATouchAccuracyViewController::endTestWithStatusCode(int64_t status) { finishTest(status, Value::dictionary({})); }
// No target is compared here: a touch that ends gives status 0 and leaves its point in the data.
void DATouchAccuracyViewController::touchEnded(const kestros::ui::Touch& touch) {
    if (!cancelled_) finishTest(0, touchData(touch));
}

DAUnexpectedTouchViewController::DAUnexpectedTouchViewController(std::shared_ptr<DATestViewOperation> test,
                                                                 bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}
// The timer set in viewDidLoad stays queued; its block reads this flag and then does nothing.
void DAUnexpectedTouchViewController::cancelTest() { cancelled_ = true; }
void DAUnexpectedTouchViewController::viewDidLoad() {
    DATestViewController::viewDidLoad();
    std::weak_ptr<DAUnexpectedTouchViewController> weak =
        std::static_pointer_cast<DAUnexpectedTouchViewController>(shared());
    const Value duration = parameters()[kDAUnexpectedTouchDurationKey];
    // Bounded: a day at most.
    if (!duration.isNumber() || !(duration.asDouble() > 0) || duration.asDouble() > 86400) {
        kestros::dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->testFailedToExecuteWithStatusCode(-2);
        });
        return;
    }
    // Going through a double keeps fractions, so 2.5 does not become 2 seconds first. The check
    // above has already ruled out infinite and huge values, which the cast could not be relied on
    // to convert.
    const auto delay = std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(duration.asDouble()));
    kestros::dispatch::Queue::main()->after(delay, [weak] {
        if (auto self = weak.lock())
            if (!self->cancelled()) self->endTest();
    });
}
// Counted when a touch begins, so a finger still resting on the screen at the time-out is
// included.
void DAUnexpectedTouchViewController::touchBegan(const kestros::ui::Touch&) { touchSeen(); }
void DAUnexpectedTouchViewController::touchSeen() {
    if (!cancelled_ && !ended()) ++touches_;
}
// Three touches give status 1 with unexpectedTouches 3; the status does not grow with the count.
void DAUnexpectedTouchViewController::endTest() {
    // No touch while the wearer kept off the screen passes.
    finishTest(touches_ == 0 ? 0 : 1, Value::dictionary({{"unexpectedTouches", Value(touches_)}}));
}
// The data stays empty, so a test that could not run is not mistaken for one that saw 0 touches.
void DAUnexpectedTouchViewController::testFailedToExecuteWithStatusCode(int64_t status) {
    finishTest(status, Value::dictionary({}));
}

}  // namespace diagnostics
