#include "PeltoDiagnostics/TestScreens/DADisplayViewController.h"

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Value;

DADisplayViewController::DADisplayViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen,
                                                 std::vector<std::string> images)
    : DATestViewController(std::move(test), fullScreen), images_(std::move(images)) {}
void DADisplayViewController::cancelTest() { cancelled_ = true; }
void DADisplayViewController::touchEnded(const kestros::ui::Touch&) {
    if (cancelled_ || ended()) return;
    if (index_ + 1 < images_.size()) {
        ++index_;
        return;
    }
    endTestWithStatusCode(0);
}
void DADisplayViewController::endTestWithStatusCode(int64_t status) {
    finishTest(status, Value::dictionary({{"patternsShown", Value(int64_t(std::min(index_ + 1, images_.size())))}}));
}

}  // namespace diagnostics
