#pragma once

// The touch-accuracy test screen: a target is shown at one position after another on a white
// screen and the wearer taps it. A tap counts by where it began: on the target a hit, anywhere
// else a miss; both move the target on. The first tap may take "noInputTimeout" seconds, each
// further one "partialInputTimeout" seconds; the test passes when every tap was a hit. Main
// queue (cancelTest may come from any thread).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DABatteryWatch.h"
#include "PeltoDiagnostics/TestScreens/DATestViewController.h"
#include "PeltoDiagnostics/TestScreens/DATouchAccuracyTarget.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

namespace kestros::wlx {
class WLXSBacklightAssertion;
}

namespace diagnostics {

class DAAlertSheetController;

class DATouchAccuracyViewController : public DATestViewController, public DATouchAccuracyTargetDelegate {
public:
    static constexpr int kDefaultNoInputTimeout = 30;
    static constexpr int kDefaultPartialInputTimeout = 8;
    static constexpr int64_t kStatusParameterMissing = -1;
    static constexpr int64_t kStatusNotOnPower = -2;
    static constexpr const char* kBacklightReason = "Handros Diagnostics: Touch Accuracy Test Running";

    // The screen, or nullptr after ending the test at once: -1 when "blockWidth", "blockHeight"
    // or "positions" is missing (or "positions" is empty or not a list of positions), -2 when
    // power is required and the device is not on it. Main queue.
    static std::shared_ptr<DATouchAccuracyViewController> initWithTest(std::shared_ptr<DATestViewOperation> test,
                                                                       bool fullScreen);
    // Prefer initWithTest; a screen made here ends its test when its view loads if it could not
    // have been made.
    DATouchAccuracyViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    ~DATouchAccuracyViewController() override;
    std::string className() const override { return "DATouchAccuracyViewController"; }

    bool parameterize(const kestros::plist::Value& parameters);
    void shufflePositions();
    void loadView() override;
    void viewDidLoad() override;
    void setupView();
    void placeNextTarget(const std::shared_ptr<DATouchAccuracyTarget>& target);
    int totalTaps() const { return goodTaps_ + badTaps_; }

    void targetBeganTap() override;
    void targetFinishedTapAtLocation(kestros::ui::Point location) override;
    // Touches on the screen that did not begin on the target (screen coordinates of the view).
    void touchesBegan(const std::vector<kestros::ui::Touch>& touches);
    void touchesEnded(const std::vector<kestros::ui::Touch>& touches);
    void touchesCancelled(const std::vector<kestros::ui::Touch>& touches);
    void endTouch();

    void checkForNextTarget();
    void noInputTimedOut();
    void timedOut();
    void endTestWithStatusCode(int64_t status);
    void batteryStateChanged();
    void cleanUp();
    void cancelTest() override;

    // State, for the tests.
    double blockWidth() const { return blockWidth_; }
    double blockHeight() const { return blockHeight_; }
    const std::vector<kestros::plist::Value>& positions() const { return positions_; }
    int numberOfBlocks() const { return numberOfBlocks_; }
    int noInputTimeout() const { return noInputTimeout_; }
    int partialInputTimeout() const { return partialInputTimeout_; }
    bool connectedToPowerRequired() const { return connectedToPowerRequired_; }
    const std::shared_ptr<DATouchAccuracyTarget>& targetView() const { return targetView_; }
    unsigned touchStatus() const { return touchStatus_; }
    int goodTaps() const { return goodTaps_; }
    int badTaps() const { return badTaps_; }
    const std::vector<kestros::plist::Value>& allResults() const { return allResults_; }
    bool hasTimeoutTimer() const { return timeoutTimer_ && timeoutTimer_->isValid(); }
    const std::shared_ptr<kestros::wlx::WLXSBacklightAssertion>& backlightAssertion() const { return backlightAssertion_; }
    bool observingBattery() const { return batteryWatch_.observing(); }
    // The no-input sheet while it is up.
    std::shared_ptr<DAAlertSheetController> noInputSheet() const { return noInputSheet_.lock(); }

private:
    // Why the screen could not be made (0: it could).
    int64_t creationStatus() const { return creationStatus_; }
    void takeBacklightAssertion(int seconds);
    // The one time-out timer: a new one replaces the one before.
    void startTimer(int seconds, void (DATouchAccuracyViewController::*fire)());
    void invalidateTimer();
    bool powerConnected() const;

    int64_t creationStatus_ = 0;
    double blockWidth_ = 0, blockHeight_ = 0;
    std::vector<kestros::plist::Value> positions_;
    int numberOfBlocks_ = 0;
    int noInputTimeout_ = kDefaultNoInputTimeout;
    int partialInputTimeout_ = kDefaultPartialInputTimeout;
    bool connectedToPowerRequired_ = false;
    std::shared_ptr<DATouchAccuracyTarget> targetView_;
    unsigned touchStatus_ = 0;
    int goodTaps_ = 0, badTaps_ = 0;
    kestros::ui::Point badTouchLocation_;
    DAOneShotTimerPtr timeoutTimer_;
    std::vector<kestros::plist::Value> allResults_;
    std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> backlightAssertion_;
    DABatteryWatch batteryWatch_;
    std::weak_ptr<DAAlertSheetController> noInputSheet_;
};

}  // namespace diagnostics
