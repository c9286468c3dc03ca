#pragma once

// The interactive crown-rotation screen: the wearer turns the crown in each listed direction
// ("Up" or "Down") "totalRotations" times while a ring fills with the turned steps (a full turn
// is "fullRotationStepCount" of the test's specifications) and an arrow shows which way to turn. Every
// counted movement is time-stamped; each turn, direction and the wearing position ("inverted":
// crown on the left) go into the result.
//
// The crown's scroll events (HID event type 6) come from the shared HID event monitor on its
// queue and are handled on the main queue, where everything else (timers, animation completions,
// the no-input sheet) runs too. Once the test is ending, nothing more acts on it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Sensors/DAHIDEventMonitor.h"
#include "PeltoDiagnostics/TestScreens/DATestViewController.h"

namespace kestros::ui {
class Label;
}
namespace kestros::wlx {
class WLXSBacklightAssertion;
}

namespace diagnostics {

class DAArcView;
class DAArrowView;
class DACheckAnimationView;
class ZRBVesmo;

// The crown test's system sounds: a movement the wrong way, a completed turn.
inline constexpr uint32_t kDACrownWrongWaySound = 1409;
inline constexpr uint32_t kDACrownTurnCompleteSound = 1457;

// The "direction" parameter as the list of direction texts (a non-text entry becomes the empty,
// invalid, text; a single text a list of one); none when the parameter is missing.
std::optional<std::vector<std::string>> DACrownTestDirections(const kestros::plist::Value& parameters);

class DADigitalCrownViewController : public DATestViewController, public DAHIDEventMonitorDelegate {
public:
    // initWithTest:fullScreen: null when the screen cannot be built: the test has then been ended
    // (-3 without "fullRotationStepCount" or with one of 0 or less, -2 without "direction", -10
    // when the HID event monitor does not start, -10000 without a crown sensor) and finished.
    static std::shared_ptr<DADigitalCrownViewController> initWithTest(std::shared_ptr<DATestViewOperation> test,
                                                                      bool fullScreen);
    ~DADigitalCrownViewController() override;
    std::string className() const override { return "DADigitalCrownViewController"; }

    bool doesSpecificationExist(const kestros::plist::Value& specifications);
    bool parameterize(const kestros::plist::Value& parameters);
    void viewDidLoad() override;
    void setupView();
    void updateViewConstraints();
    // false when it ended the test (-9).
    bool determineDigitalCrownRotateState();
    // On the monitor's queue: handed, kept alive, to the main queue.
    void handleHIDEvent(const kestros::plist::Value& event) override;
    // The event on the main queue.
    void handleCrownEvent(const kestros::plist::Value& event);
    void checkPositiveDigitalCrownRotationWithSteps(int64_t steps);
    void checkNegativeDigitalCrownRotationWithSteps(int64_t steps);
    void updateRingAnimationWithSteps(int64_t steps);
    void checkForNextDirection();
    void noInputTimedOut();
    void partialInputTimedOut();
    void resetEverything();
    void cleanUp();
    void cancelTest() override;
    void endTestWithStatusCode(int64_t status);

    const std::vector<std::string>& direction() const { return direction_; }
    int64_t totalRotations() const { return totalRotations_; }
    int64_t noInputTimeout() const { return noInputTimeout_; }
    int64_t partialInputTimeout() const { return partialInputTimeout_; }
    bool hapticFeedback() const { return hapticFeedback_; }
    int64_t fullRotationStepCount() const { return fullRotationStepCount_; }
    uint32_t currentDigitalCrownRotateState() const { return currentDigitalCrownRotateState_; }
    bool fillRingCounterClockwise() const { return fillRingCounterClockwise_; }
    bool digitalCrownLeftPlacement() const { return digitalCrownLeftPlacement_; }
    int64_t totalDigitalCrownSteps() const { return totalDigitalCrownSteps_; }
    size_t directionIndex() const { return directionIndex_; }
    const DAOneShotTimerPtr& timeoutTimer() const { return timeoutTimer_; }
    const std::shared_ptr<kestros::wlx::WLXSBacklightAssertion>& backlightAssertion() const { return backlightAssertion_; }
    const std::shared_ptr<kestros::ui::Label>& testLabel() const { return testLabel_; }
    const std::shared_ptr<DAArcView>& ringView() const { return ringView_; }
    const std::shared_ptr<DAArrowView>& arrowView() const { return arrowView_; }
    const std::shared_ptr<DACheckAnimationView>& checkAnimationView() const { return checkAnimationView_; }
    bool isEnding() const { return ending_; }

protected:
    DADigitalCrownViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);

private:
    // Steps 2 to 7 of the creation; false when it ended the test.
    bool setUp();
    void startTimer(int64_t seconds, void (DADigitalCrownViewController::*fired)());
    void takeBacklightAssertion(int64_t seconds);
    void presentArrow();
    // The check mark, then (after its completion and half a second) the next turn.
    void closeTurn();
    kestros::plist::Value turnRecord() const;
    kestros::plist::Value resultData() const;
    std::shared_ptr<DADigitalCrownViewController> me() {
        return std::static_pointer_cast<DADigitalCrownViewController>(shared_from_this());
    }

    std::vector<std::string> direction_;
    int64_t totalRotations_ = 1;
    int64_t noInputTimeout_ = 10;
    int64_t partialInputTimeout_ = 10;
    bool hapticFeedback_ = false;
    int64_t fullRotationStepCount_ = 0;
    std::shared_ptr<ZRBVesmo> digitalCrown_;
    bool monitoring_ = false;
    uint32_t currentDigitalCrownRotateState_ = 0;
    bool rotateAwayFromSideButton_ = false;
    bool fillRingCounterClockwise_ = false;
    bool digitalCrownLeftPlacement_ = false;
    int64_t totalDigitalCrownSteps_ = 0;
    size_t directionIndex_ = 0;
    int64_t completedRotations_ = 0;
    bool directionMissed_ = false;
    bool directionCompleteUnsuccessfully_ = false;
    bool timerInvalidated_ = false;
    // A turn being closed (its check mark playing): time-outs no longer act on it.
    bool turnClosing_ = false;
    // The no-input check mark or sheet is up: movements wait for the wearer's answer.
    bool awaitingNoInputAnswer_ = false;
    bool ending_ = false;
    std::optional<uint64_t> rotationStarted_;
    std::optional<uint64_t> rotationEnded_;
    std::vector<kestros::plist::Value> ticks_;
    std::vector<kestros::plist::Value> rotations_;
    std::vector<kestros::plist::Value> allResults_;
    DAOneShotTimerPtr timeoutTimer_;
    DAOneShotTimerPtr finishTimer_;
    std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> backlightAssertion_;
    std::shared_ptr<kestros::ui::Label> testLabel_;
    std::shared_ptr<DAArcView> ringView_;
    std::shared_ptr<DAArrowView> arrowView_;
    std::shared_ptr<DACheckAnimationView> checkAnimationView_;
    bool constraintsInstalled_ = false;
};

}  // namespace diagnostics
