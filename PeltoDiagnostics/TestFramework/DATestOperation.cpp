#include "PeltoDiagnostics/TestFramework/DATestOperation.h"

#include "PeltoDiagnostics/TestScreens/DATestViewController.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/NavigationController.h"

namespace diagnostics {

namespace ui = kestros::ui;
using kestros::dispatch::Queue;
using kestros::plist::Value;

namespace {
constexpr std::string_view kIsExecuting = "isExecuting";
constexpr std::string_view kIsFinished = "isFinished";
}  // namespace

DATestOperation::DATestOperation() = default;
DATestOperation::~DATestOperation() = default;

void DATestOperation::start() {
    // A start that comes after the finish was asked would undo it: the completion has already
    // run, so the test would stay unfinished and hold both buttons for good.
    if (finishRequested_) return;
    willChangeValueForKey(kIsFinished);
    willChangeValueForKey(kIsExecuting);
    setFinishedFlag(false);
    setExecutingFlag(true);
    didChangeValueForKey(kIsFinished);
    didChangeValueForKey(kIsExecuting);
    // Until finish resigns it, the test holds both buttons (a screen that registers later takes
    // one over until it resigns).
    DAHIDButtonEventMonitor::sharedInstance()->setHIDButtonEventDelegate(self(), kDAHIDButtonsBoth);
}

void DATestOperation::finish() {
    if (finishRequested_.exchange(true)) return;
    auto me = self();
    Queue::global()->async([me] { me->finishOnBackgroundQueue(); });
}

void DATestOperation::finishOnBackgroundQueue() {
    // Holds the condition while it waits for the sheet's answer and reads it; the sheet's actions
    // set userCanceledTest before they signal.
    std::unique_lock lock(alertSheetVisibleCondition_);
    while (isAlertSheetVisible_.load()) alertSheetVisibleCondition_.wait();
    auto result = testResult();
    if (result && (userCanceledTest_.load() || isCancelled())) {
        // A test cancelled by the wearer or by the server ends as cancelled, whatever its work set.
        if (userCanceledTest_.load()) result->setData(Value::dictionary({}));
        result->setTestStatus(kDATestStatusCancelled);
    }
    willFinish();
    DAHIDButtonEventMonitor::sharedInstance()->resignActiveHIDButtonEventDelegate(this);
    auto navigation = navigationController();
    if (!navigation) {
        _finish();
        return;
    }
    auto me = self();
    // The screens belong to the main queue: the look at the visible controller happens there.
    Queue::main()->async([me, navigation] {
        // A sheet that came up after finishing began has nothing left to cancel.
        if (auto sheet = me->cancelSheet(); sheet && sheet->presentingViewController()) {
            sheet->dismissViewController(false);
            me->signalAlertSheetVisibleCondition();
        }
        if (std::dynamic_pointer_cast<DATestViewController>(navigation->visibleViewController())) {
            navigation->dismissViewController(true, [me] { me->_finish(); });
        } else {
            me->_finish();
        }
    });
}

void DATestOperation::_finish() {
    if (isFinished()) return;
    willChangeValueForKey(kIsFinished);
    willChangeValueForKey(kIsExecuting);
    setFinishedFlag(true);
    setExecutingFlag(false);
    didChangeValueForKey(kIsFinished);
    didChangeValueForKey(kIsExecuting);
}

void DATestOperation::cancel() { kestros::dispatch::Operation::cancel(); }

void DATestOperation::buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor&, int64_t buttonEvent) {
    if (buttonEvent == kDAHIDButtonEventDigitalCrownUp || buttonEvent == kDAHIDButtonEventSideUp)
        showCancelTestActionSheet();
}

void DATestOperation::showCancelTestActionSheet() {
    std::weak_ptr<DATestOperation> weak = self();
    Queue::main()->async([weak] {
        if (auto me = weak.lock()) me->_showCancelTestActionSheetWatch();
    });
}

void DATestOperation::_showCancelTestActionSheetWatch() {
    std::weak_ptr<DATestOperation> weak = self();
    auto cancelItem = ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("CANCEL_TEST"), 1, [weak](ui::VUKActionSheetItem&) {
        if (auto me = weak.lock()) me->userCanceledTestAction();
    });
    auto continueItem = ui::VUKActionSheetItem::actionWithTitle(DALocalizedString("CONTINUE"), 0, [weak](ui::VUKActionSheetItem&) {
        if (auto me = weak.lock()) me->userContinuedTestAction();
    });
    auto sheet = DAAlertSheetController::create({cancelItem, continueItem}, std::nullopt,
                                                DALocalizedString("CANCEL_CURRENT_TEST"), 0);
    Queue::main()->async([weak, sheet] {
        auto me = weak.lock();
        // A test that is finishing takes no more answers.
        if (!me || me->finishRequested()) return;
        auto navigation = me->navigationController();
        if (!navigation) return;
        auto visible = navigation->visibleViewController();
        if (!visible) return;
        // One sheet at a time: over a test screen the visible controller is the screen, so look
        // at what it presents as well.
        if (std::dynamic_pointer_cast<DAAlertSheetController>(visible) ||
            std::dynamic_pointer_cast<DAAlertSheetController>(visible->presentedViewController()))
            return;
        {
            std::lock_guard l(me->fieldsMutex_);
            me->cancelSheet_ = sheet;
        }
        visible->presentViewController(sheet, true, [weak] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard l(self->alertSheetVisibleCondition_);
            self->isAlertSheetVisible_ = true;
        });
    });
}

void DATestOperation::userCanceledTestAction() {
    userCanceledTest_ = true;
    signalAlertSheetVisibleCondition();
    cancel();
}

void DATestOperation::userContinuedTestAction() {
    userCanceledTest_ = false;
    signalAlertSheetVisibleCondition();
}

void DATestOperation::signalAlertSheetVisibleCondition() {
    std::lock_guard l(alertSheetVisibleCondition_);
    isAlertSheetVisible_ = false;
    alertSheetVisibleCondition_.signal();
}

std::shared_ptr<ui::ViewController> DATestOperation::cancelSheet() const {
    std::lock_guard l(fieldsMutex_);
    return cancelSheet_.lock();
}

#define DA_FIELD(Type, getter, setter, field)            \
    Type DATestOperation::getter() const {             \
        std::lock_guard l(fieldsMutex_);               \
        return field;                                  \
    }                                                  \
    void DATestOperation::setter(Type value) {         \
        std::lock_guard l(fieldsMutex_);               \
        field = std::move(value);                      \
    }

DA_FIELD(Value, parameters, setParameters, parameters_)
DA_FIELD(Value, specifications, setSpecifications, specifications_)
DA_FIELD(Value, predicates, setPredicates, predicates_)
DA_FIELD(std::shared_ptr<DATestResult>, testResult, setTestResult, testResult_)
DA_FIELD(std::shared_ptr<ui::NavigationController>, navigationController, setNavigationController, navigationController_)

#undef DA_FIELD

}  // namespace diagnostics
