#pragma once

// The base of every test: an asynchronous operation that fills its DATestResult and then reports
// itself finished. While it runs it is the active delegate of both hardware buttons: a release
// of the crown's button or the side button offers the wearer a sheet to cancel the test or go on.
//
// A subclass overrides start(), calls DATestOperation::start() first, does its work and calls
// finish() once. finish() may be called from any thread, also more than once (a cancel and the
// work's own end may both reach it): only the first call finishes the test. A test found
// cancelled when it finishes (by the wearer's sheet or by the server) ends with status -900.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"
#include "kestros/dispatch/Condition.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/plist/Value.h"

namespace kestros::ui {
class NavigationController;
class ViewController;
}  // namespace kestros::ui

namespace diagnostics {

inline constexpr int64_t kDATestStatusNotJudged = -1;
inline constexpr int64_t kDATestStatusPassed = 0;
inline constexpr int64_t kDATestStatusNotFound = 900;
inline constexpr int64_t kDATestStatusNoPresenceCheck = -3;
inline constexpr int64_t kDATestStatusCancelled = -900;

class DATestOperation : public kestros::dispatch::Operation, public DAHIDButtonEventDelegate {
public:
    DATestOperation();
    ~DATestOperation() override;

    // Marks the operation executing and takes both buttons. Subclasses call it first.
    void start() override;
    // Ends the test on a background queue (returns at once): waits for an open cancel sheet to be
    // answered, applies a cancel (-900), releases the buttons, takes a test screen down and reports
    // finished. Only the first call does anything.
    virtual void finish();
    // Sets isCancelled; the work goes on (a subclass that can stop early checks isCancelled()).
    void cancel() override;
    bool isAsynchronous() const override { return true; }

    // Button events (on the monitor's queue): a release offers the cancel sheet.
    void buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor& monitor, int64_t buttonEvent) override;
    // Shows the cancel sheet on the main queue (one at a time).
    void showCancelTestActionSheet();
    // The sheet's two actions.
    void userCanceledTestAction();
    void userContinuedTestAction();
    void signalAlertSheetVisibleCondition();

    kestros::plist::Value parameters() const;
    void setParameters(kestros::plist::Value parameters);
    kestros::plist::Value specifications() const;
    void setSpecifications(kestros::plist::Value specifications);
    kestros::plist::Value predicates() const;
    void setPredicates(kestros::plist::Value predicates);
    uint32_t progress() const { return progress_.load(); }
    void setProgress(uint32_t progress) { progress_ = progress; }
    std::shared_ptr<DATestResult> testResult() const;
    void setTestResult(std::shared_ptr<DATestResult> result);
    std::shared_ptr<kestros::ui::NavigationController> navigationController() const;
    void setNavigationController(std::shared_ptr<kestros::ui::NavigationController> navigationController);
    kestros::dispatch::Condition& alertSheetVisibleCondition() { return alertSheetVisibleCondition_; }
    bool isAlertSheetVisible() const { return isAlertSheetVisible_.load(); }
    bool userCanceledTest() const { return userCanceledTest_.load(); }
    // True once finish() was called (the test is finishing or finished).
    bool finishRequested() const { return finishRequested_.load(); }
    // Set by the test manager once the completion has passed the result on.
    bool resultHandedOver() const { return resultHandedOver_.load(); }
    void setResultHandedOver() { resultHandedOver_ = true; }

    // The sheet on screen (for the wearer's answer), when one is.
    std::shared_ptr<kestros::ui::ViewController> cancelSheet() const;

protected:
    // Reports finished: isFinished YES and isExecuting NO, announced before and after.
    void _finish();
    // Runs once on the finishing thread before the buttons are released (under the condition's
    // lock, after a cancel was applied). Nothing by default.
    virtual void willFinish() {}
    std::shared_ptr<DATestOperation> self() {
        return std::static_pointer_cast<DATestOperation>(shared_from_this());
    }

private:
    void _showCancelTestActionSheetWatch();
    void finishOnBackgroundQueue();

    mutable std::mutex fieldsMutex_;
    kestros::plist::Value parameters_;
    kestros::plist::Value specifications_;
    kestros::plist::Value predicates_;
    std::shared_ptr<DATestResult> testResult_;
    std::shared_ptr<kestros::ui::NavigationController> navigationController_;
    std::weak_ptr<kestros::ui::ViewController> cancelSheet_;

    std::atomic<uint32_t> progress_{0};
    std::atomic<bool> isAlertSheetVisible_{false};
    std::atomic<bool> userCanceledTest_{false};
    std::atomic<bool> finishRequested_{false};
    std::atomic<bool> resultHandedOver_{false};
    kestros::dispatch::Condition alertSheetVisibleCondition_;
};

}  // namespace diagnostics
