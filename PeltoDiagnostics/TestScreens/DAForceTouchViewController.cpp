#include "PeltoDiagnostics/TestScreens/DAForceTouchViewController.h"

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {
Value touchData(const kestros::ui::Touch& touch) {
    return Value::dictionary({{"x", Value(touch.location.x)}, {"y", Value(touch.location.y)}});
}
}  // namespace

DAForceTouchViewController::DAForceTouchViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : DATestViewController(std::move(test), fullScreen) {}
void DAForceTouchViewController::cancelTest() { cancelled_ = true; }
void DAForceTouchViewController::endTestWithStatusCode(int64_t status) { finishTest(status, Value::dictionary({})); }
void DAForceTouchViewController::touchEnded(const kestros::ui::Touch& touch) {
    if (!cancelled_) finishTest(0, touchData(touch));
}

}  // namespace diagnostics
