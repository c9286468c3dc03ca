#pragma once

// The touch-response screen: invisible regions that the wearer wipes until each has registered a
// touch (and is painted in the block colour). Every region touched for the first time restarts
// the "timeoutSeconds" timer; the test passes when none is left. Optionally the device must stay
// on external power. Main queue, except cancelTest.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DABatteryWatch.h"
#include "PeltoDiagnostics/TestScreens/DATestViewController.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/runloop/Timer.h"

namespace kestros::wlx {
class WLXSBacklightAssertion;
}

namespace diagnostics {

class DAAlertSheetController;
class DAComponentManager;
class DABatteryComponent;

class DATouchResponseViewController : public DATestViewController {
public:
    // The screen, or nullptr after the test was ended at once (-1 a parameter missing, -2 power
    // required and absent).
    static std::shared_ptr<DATouchResponseViewController> initWithTest(std::shared_ptr<DATestViewOperation> test,
                                                                       bool fullScreen);
    DATouchResponseViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    ~DATouchResponseViewController() override;
    std::string className() const override { return "DATouchResponseViewController"; }

    // True when "touchMap" (a dictionary), "blockColor" (a text) and "timeoutSeconds" are all
    // present; stores them ("timeoutSeconds" by its integer value, kept within 0 to a week).
    bool parameterize(const kestros::plist::Value& parameters);

    void loadView() override;
    void viewDidLoad() override;
    void setupView();
    void touchesBegan(const std::vector<kestros::ui::Touch>& touches);
    void touchesMoved(const std::vector<kestros::ui::Touch>& touches);
    void touchesEnded(const std::vector<kestros::ui::Touch>& touches);
    // A region touched for the first time.
    void highlightView(const kestros::ui::ViewPtr& region);
    // Queued on the main queue: ends the test with 0 when no region is left untouched.
    void checkIfAllViewsHaveBeenTouched();
    void noInputTimedOut();
    void timedOut();
    void batteryStateChanged();
    void cleanUp();
    // Any thread: the clean-up hops to the main queue.
    void cancelTest() override;
    // Only the first ending counts.
    void endTestWithStatusCode(int64_t status);

    const kestros::plist::Value& touchMap() const { return touchMap_; }
    const std::string& blockColor() const { return blockColor_; }
    int timeoutSeconds() const { return timeoutSeconds_; }
    int noInputTimeout() const { return noInputTimeout_; }
    bool connectedToPowerRequired() const { return connectedToPowerRequired_; }
    bool testFinished() const { return testFinished_; }
    const std::vector<kestros::ui::ViewPtr>& touchRegions() const { return touchRegions_; }
    const kestros::runloop::TimerPtr& timeoutTimer() const { return timeoutTimer_; }
    const std::shared_ptr<kestros::wlx::WLXSBacklightAssertion>& backlightAssertion() const {
        return backlightAssertion_;
    }
    // The no-input message while it is up.
    std::shared_ptr<DAAlertSheetController> noInputSheet() const { return noInputSheet_.lock(); }
    bool observingBattery() const { return batteryWatch_.observing(); }

private:
    void handleTouches(const std::vector<kestros::ui::Touch>& touches);
    void replaceBacklightAssertion(int timeoutSeconds);
    void startTimer(int seconds, void (DATouchResponseViewController::*action)());
    // The test was cancelled (here or by its operation): no ending writes over its result.
    bool cancelledAlready() const;

    kestros::plist::Value touchMap_;
    std::string blockColor_;
    int timeoutSeconds_ = 0;
    int noInputTimeout_ = 30;
    bool connectedToPowerRequired_ = false;
    bool testFinished_ = false;
    std::vector<kestros::ui::ViewPtr> touchRegions_;
    DABatteryWatch batteryWatch_;
    DAComponentManager* componentManager_ = nullptr;
    std::shared_ptr<DABatteryComponent> batteryComponent_;
    kestros::runloop::TimerPtr timeoutTimer_;
    std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> backlightAssertion_;
    std::weak_ptr<DAAlertSheetController> noInputSheet_;
    // Set by cancelTest on any thread: no ending may write over the operation's -900.
    std::atomic<bool> cancelRequested_{false};
};

}  // namespace diagnostics
