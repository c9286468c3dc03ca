#pragma once

// The hard-press (force-touch) test screen. The screen is a grid of cells; one target cell at a
// time carries the ring, and on every target the wearer presses up to each threshold of
// "pressurePoints" in turn, lifting after each (a white check mark follows every press). A
// threshold not reached in time is missed; a target with a missed threshold is reported in
// "failedPresses". Presses are measured on the built-in touch surface's contact records, not
// through the view's touches. Everything runs on the main queue; only cancelTest may come from
// another thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DAForceTouchRingView.h"
#include "PeltoDiagnostics/TestScreens/DATestViewController.h"
#include "kestros/device/Multitouch.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Shape.h"

namespace kestros::ui {
class Window;
}
namespace kestros::wlx {
class WLXSBacklightAssertion;
}

namespace diagnostics {

inline constexpr int64_t kDAForceTouchStatusPassed = 0;
inline constexpr int64_t kDAForceTouchStatusMissed = 1;
inline constexpr int64_t kDAForceTouchStatusNoParameters = -2;
inline constexpr int64_t kDAForceTouchStatusNoSpecifications = -3;
inline constexpr int64_t kDAForceTouchStatusCoordinateOutsideGrid = -6;
inline constexpr int64_t kDAForceTouchStatusBadGrid = -8;
// The haptic played after a successful press.
inline constexpr uint32_t kDAForceTouchHapticSound = 1457;
// The option word the touch surface is started with.
inline constexpr uint32_t kDAForceTouchDeviceStartOptions = 0x20000000;
// More cells than this make no sense on a wrist screen (a cell would be under a point).
inline constexpr int64_t kDAForceTouchMaximumCells = 10000;
// The server's time-outs, in seconds: the default when absent, and the range taken (anything
// else counts as absent; a day bounds the timers and the backlight hold).
inline constexpr int64_t kDAForceTouchDefaultTimeout = 10;
inline constexpr int64_t kDAForceTouchMinimumTimeout = 1;
inline constexpr int64_t kDAForceTouchMaximumTimeout = 86400;

class DAForceTouchViewController : public DATestViewController {
public:
    // The screen for the test, or nullptr after ending the test at once (-2, -3, -6, -8).
    static std::shared_ptr<DAForceTouchViewController> initWithTest(std::shared_ptr<DATestViewOperation> test,
                                                                    bool fullScreen);
    // Use initWithTest: this only stores the test.
    DAForceTouchViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    // Releases the touch surface.
    ~DAForceTouchViewController() override;
    std::string className() const override { return "DAForceTouchViewController"; }

    bool doesSpecificationExist(const kestros::plist::Value& specifications);
    bool parameterize(const kestros::plist::Value& parameters);
    void shuffleCoordinates();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void setupView();
    void updateViewConstraints();
    static bool isDeviceCompact();

    void presentRingWithTestCoordinateGridIndex(uint64_t gridIndex);
    void checkForNextTargetWithTestCoordinateGridIndex(uint64_t gridIndex);
    void noInputTimedOut();
    void retryButtonAction();
    void continueButtonAction();
    void playCheckAnimationAtPoint(kestros::ui::Point point);
    void animationDidStop(bool finished);
    void endTestWithStatusCode(int64_t status);
    void cleanUp();
    void cancelTest() override;

    // Press detection.
    void setupHIDForceTouchRecognizer();
    void partialInputTimedOut();
    // The surface's callback: context is the screen.
    static void contactCallback(kestros::device::multitouch::Device* device, int32_t pathIndex, int32_t pathIdentifier,
                                const uint8_t* record, size_t length, void* context);
    // One contact update (main queue).
    void handleContactRecord(const uint8_t* record, size_t length);
    void handleContact(const kestros::device::multitouch::Contact& contact);

    // State, for the tests.
    double startingCircleRatio() const { return startingCircleRatio_; }
    double endingCircleRatio() const { return endingCircleRatio_; }
    int64_t gridRows() const { return gridRows_; }
    int64_t gridColumns() const { return gridColumns_; }
    const std::vector<kestros::ui::Point>& testCoordinates() const { return testCoordinates_; }
    struct CellColors {
        kestros::ui::Color startingColor, successColor, failedColor;
    };
    const std::vector<CellColors>& testCoordinatesColor() const { return testCoordinatesColor_; }
    const std::vector<uint64_t>& gridIndexes() const { return gridIndexes_; }
    uint64_t testCoordinatesCount() const { return testCoordinatesCount_; }
    int64_t testCoordinatesIndex() const { return testCoordinatesIndex_; }
    uint64_t pressureIndex() const { return pressureIndex_; }
    const std::vector<uint64_t>& gridStatus() const { return gridStatus_; }
    double pressureRatio() const { return pressureRatio_; }
    double maximumPressure() const { return maximumPressure_; }
    bool hapticFeedback() const { return hapticFeedback_; }
    int64_t noInputTimeout() const { return noInputTimeout_; }
    int64_t partialInputTimeout() const { return partialInputTimeout_; }
    const std::vector<kestros::plist::Value>& allResults() const { return allResults_; }
    bool timeoutTimerRunning() const { return timeoutTimer_.has_value(); }
    bool hasBacklightAssertion() const { return backlightAssertion_ != nullptr; }
    const std::shared_ptr<kestros::wlx::WLXSBacklightAssertion>& backlightAssertion() const { return backlightAssertion_; }
    const std::shared_ptr<kestros::ui::Label>& statusLabel() const { return statusLabel_; }
    const std::shared_ptr<DAForceTouchRingView>& forceTouchRingView() const { return forceTouchRingView_; }
    const std::shared_ptr<kestros::ui::ShapeLayer>& check() const { return check_; }
    const kestros::device::multitouch::DevicePtr& builtInDevice() const { return builtInDevice_; }

private:
    bool create();
    static int64_t timeoutParameter(const kestros::plist::Value& parameters, const char* key);
    void takeBacklightAssertion(int64_t seconds);
    void startTimeoutTimer(int64_t seconds, void (DAForceTouchViewController::*operation)());
    void invalidateTimeoutTimer();
    void setPressGestureEnabled(bool enabled);
    kestros::plist::Value missedTargetRecord(uint64_t gridIndex) const;
    uint64_t currentTarget() const { return gridIndexes_[static_cast<size_t>(testCoordinatesIndex_)]; }
    void showNoInputSheet();

    double startingCircleRatio_ = 0, endingCircleRatio_ = 0;
    int64_t gridRows_ = 0, gridColumns_ = 0;
    std::vector<kestros::plist::Value> pressurePoints_;
    std::string forceTouchSensitivityText_;
    bool hapticFeedback_ = false;
    int64_t noInputTimeout_ = 10, partialInputTimeout_ = 10;
    std::vector<kestros::ui::Point> testCoordinates_;
    std::vector<CellColors> testCoordinatesColor_;
    std::vector<uint64_t> gridIndexes_;
    uint64_t testCoordinatesCount_ = 0;
    int64_t testCoordinatesIndex_ = 0;
    uint64_t pressureIndex_ = 0;
    std::vector<uint64_t> gridStatus_;
    double pressureRatio_ = 0;
    double maximumPressure_ = 0;
    std::optional<uint64_t> forceTouchStarted_, forceTouchEnded_;
    std::vector<kestros::plist::Value> undetectedPressurePoints_, detectedPressurePoints_;
    std::vector<kestros::plist::Value> allResults_;
    bool resultsMade_ = false;
    bool pressureTargetMissed_ = false;
    bool noInputTimerFired_ = false;
    bool timerInvalidated_ = false;
    bool touchEventRecognized_ = false;
    bool timeoutTimerFireDelayed_ = false;
    // From a time-out until the next step or Retry the threshold is decided: contacts are ignored.
    bool inputTimedOut_ = false;
    std::optional<uint64_t> timeoutTimer_;
    uint64_t timerGeneration_ = 0;
    std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> backlightAssertion_;
    std::shared_ptr<kestros::ui::Label> statusLabel_;
    std::shared_ptr<DAForceTouchRingView> forceTouchRingView_;
    std::shared_ptr<kestros::ui::ShapeLayer> check_;
    kestros::device::multitouch::DevicePtr builtInDevice_;
    std::weak_ptr<kestros::ui::Window> gestureWindow_;
    bool endingStarted_ = false;
};

}  // namespace diagnostics
