#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"
#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/NavigationController.h"

namespace diagnostics {

using kestros::dispatch::Queue;
using kestros::plist::Value;

DATestViewOperation::DATestViewOperation() = default;
DATestViewOperation::~DATestViewOperation() = default;

void DATestViewOperation::presentViewController(const std::shared_ptr<DATestViewController>& viewController) {
    if (!viewController) {
        finish();
        return;
    }
    setWeakViewController(viewController);
    auto navigation = navigationController();
    if (!navigation) {
        // Nowhere to show the screen: the test cannot run.
        DALog(kDALogError, "[ERROR] No navigation controller to present the test screen");
        finish();
        return;
    }
    auto visible = navigation->visibleViewController();
    if (dynamic_cast<DADisplayProtocol*>(visible.get())) {
        navigation->presentViewController(viewController, true);
        return;
    }
    // Something (an earlier test's screen) is over the root screen: it goes first.
    std::weak_ptr<kestros::ui::NavigationController> weakNavigation = navigation;
    navigation->dismissViewController(true, [weakNavigation, viewController] {
        if (auto n = weakNavigation.lock()) n->presentViewController(viewController, true);
    });
}

void DATestViewOperation::cancel() {
    // A test that has ended keeps the result its screen wrote: a late cancel (a call, the server)
    // neither rewrites it nor dismisses whatever screen is up by then. A second cancel does nothing
    // either: its dismissal would take down the next test's screen.
    if (finishRequested() || cancelRequested_.exchange(true)) return;
    DATestOperation::cancel();
    {
        std::lock_guard l(cancelWriteMutex_);
        if (!finishBegun_) writeCancelledResult();
    }
    auto me = std::static_pointer_cast<DATestViewOperation>(shared_from_this());
    // The screen and the navigation belong to the main queue: the screen stops its own work
    // there, then goes away, then the test finishes.
    Queue::main()->async([me] {
        // A cancel sheet over the screen goes with it; finishing would otherwise wait for an
        // answer nobody can give any more.
        if (auto sheet = me->cancelSheet(); sheet && sheet->presentingViewController()) {
            sheet->dismissViewController(false);
            me->signalAlertSheetVisibleCondition();
        }
        if (auto screen = me->weakViewController()) screen->cancelTest();
        auto navigation = me->navigationController();
        if (!navigation) {
            me->DATestOperation::finish();
            return;
        }
        navigation->dismissViewController(true, [me] { me->DATestOperation::finish(); });
    });
}

void DATestViewOperation::willFinish() {
    std::lock_guard l(cancelWriteMutex_);
    finishBegun_ = true;
    if (cancelRequested_.load()) writeCancelledResult();
}

void DATestViewOperation::writeCancelledResult() {
    // A cancelled test reports nothing its screen measured: no data and no component's serial.
    if (auto result = testResult()) {
        result->setTestStatus(kDATestStatusCancelled);
        result->setData(Value::dictionary({}));
        result->setComponentSerialNumber(std::nullopt);
    }
}

std::shared_ptr<DATestViewController> DATestViewOperation::weakViewController() const {
    std::lock_guard l(viewMutex_);
    return weakViewController_.lock();
}

void DATestViewOperation::setWeakViewController(const std::shared_ptr<DATestViewController>& viewController) {
    std::lock_guard l(viewMutex_);
    weakViewController_ = viewController;
}

}  // namespace diagnostics
