#include "PeltoDiagnostics/TestScreens/DAUnexpectedTouchViewController.h"

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Value;

DAUnexpectedTouchViewController::DAUnexpectedTouchViewController(std::shared_ptr<DATestViewOperation> test,
                                                                 bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}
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
    const auto delay = std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(duration.asDouble()));
    kestros::dispatch::Queue::main()->after(delay, [weak] {
        if (auto self = weak.lock())
            if (!self->cancelled()) self->endTest();
    });
}
void DAUnexpectedTouchViewController::touchBegan(const kestros::ui::Touch&) { touchSeen(); }
void DAUnexpectedTouchViewController::touchSeen() {
    if (!cancelled_ && !ended()) ++touches_;
}
void DAUnexpectedTouchViewController::endTest() {
    // No touch while the wearer kept off the screen passes.
    finishTest(touches_ == 0 ? 0 : 1, Value::dictionary({{"unexpectedTouches", Value(touches_)}}));
}
void DAUnexpectedTouchViewController::testFailedToExecuteWithStatusCode(int64_t status) {
    finishTest(status, Value::dictionary({}));
}

}  // namespace diagnostics
