#pragma once

// The unexpected-touch screen: the wearer keeps off the display for "minutesToRun" minutes while
// the screen flashes and records every touch it receives; any touch fails the test. Optionally
// the device must stay on external power throughout. Main queue, except cancelTest.
//
// Also the helpers the touch screens share: the watched areas of a "touchMap" parameter, the
// display's native scale, result time stamps and the checked server format of the remaining time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PeltoDiagnostics/TestScreens/DABatteryWatch.h"
#include "PeltoDiagnostics/TestScreens/DATestViewController.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/runloop/Timer.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/Label.h"

namespace kestros::wlx {
class WLXSBacklightAssertion;
}

namespace diagnostics {

class DAComponentManager;
class DABatteryComponent;
class MRNProgressIndicatorView;

// A server map holds at most this many areas; the rest are dropped (logged).
inline constexpr size_t kDATouchMapMaxAreas = 1024;
// Pixel values beyond this (or negative sizes) name no area on any display: dropped (logged).
inline constexpr int64_t kDATouchMapMaxPixels = 100000;

// The frames, in points, of the areas of a "touchMap" parameter: every value a dictionary with
// "xPos", "yPos", "width" and "height" in pixels (numbers read as integers), divided by scale, in
// the dictionary's order. Entries that are not such dictionaries are dropped with a log line.
std::vector<kestros::ui::Rect> DATouchMapFrames(const kestros::plist::Value& touchMap, double scale);
// Pixels per point of the main screen: the device's "main-screen-scale" answer, else the screen's.
double DAMainScreenNativeScale();
// A battery answer that says yes: a true boolean or a non-zero number; none or anything else
// says no (a power-required test cannot vouch for power it cannot see).
bool DAAnswerIsYes(const kestros::plist::Value& answer);
// The serial number of the component manager's display component, as results carry it.
std::optional<std::string> DADisplaySerialNumber(DAComponentManager& components);
// A frame as a result record {"xPos", "yPos", "width", "height"} of floats.
kestros::plist::Value DATouchFrameRecord(const kestros::ui::Rect& frame);

// format filled with value when it holds exactly one integer conversion (%d, %i, %u with the
// lengths l or ll, optional flags and a width up to 99; "%%" is a literal) and nothing else that
// printf would read; none otherwise. Formats come from the server's strings table.
std::optional<std::string> DAFormatWithOneInteger(std::string_view format, int64_t value);
// The remaining-time line: the localised format of "MINUTE_REMAINING" for minutes below 2, else of
// "MINUTES_REMAINING", filled with minutes; the app's own text when the format does not check.
std::string DAMinutesRemainingText(int64_t minutes);

class DAUnexpectedTouchViewController : public DATestViewController {
public:
    // The screen, or nullptr after the test was ended at once (-1 missing parameter, -2 power
    // required and absent).
    static std::shared_ptr<DAUnexpectedTouchViewController> initWithTest(std::shared_ptr<DATestViewOperation> test,
                                                                         bool fullScreen);
    DAUnexpectedTouchViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen);
    ~DAUnexpectedTouchViewController() override;
    std::string className() const override { return "DAUnexpectedTouchViewController"; }

    // Reads "touchMap", "fadeColor", "touchColor" and "minutesToRun"; true when all are present
    // (the map a dictionary, the colours texts, "minutesToRun" an integer above 0, kept to
    // INT_MAX / 60 so that its seconds stay an int).
    bool parameterize(const kestros::plist::Value& parameters);

    void loadView() override;
    void viewDidLoad() override;
    void setupView();
    void updateViewConstraints();
    // The progress timer's tick.
    void updateTimer();
    // The screen's touch handling (cancelled touches are not handled).
    void touchesBegan(const std::vector<kestros::ui::Touch>& touches);
    void touchesMoved(const std::vector<kestros::ui::Touch>& touches);
    void touchesEnded(const std::vector<kestros::ui::Touch>& touches);
    // Flashes view and records one touch event.
    void highlightView(const kestros::ui::ViewPtr& view, const std::string& touchEvent);
    void endTest();
    void testFailedToExecuteWithStatusCode(int64_t status);
    void batteryStateChanged();
    void cleanUp();
    // Any thread: the clean-up hops to the main queue.
    void cancelTest() override;

    const kestros::plist::Value& touchMap() const { return touchMap_; }
    const std::string& fadeColor() const { return fadeColor_; }
    const std::string& touchColor() const { return touchColor_; }
    int minutesToRun() const { return minutesToRun_; }
    bool connectedToPowerRequired() const { return connectedToPowerRequired_; }
    int secondsTicked() const { return secondsTicked_; }
    const kestros::runloop::TimerPtr& progressTimer() const { return progressTimer_; }
    const std::shared_ptr<MRNProgressIndicatorView>& progressActivityView() const { return progressActivityView_; }
    const std::shared_ptr<kestros::ui::Label>& progressLabel() const { return progressLabel_; }
    const std::shared_ptr<kestros::ui::Label>& doNotDisturbLabel() const { return doNotDisturbLabel_; }
    const std::vector<kestros::ui::ViewPtr>& areaViews() const { return areaViews_; }
    const std::vector<kestros::ui::ViewPtr>& hitPixels() const { return hitPixels_; }
    const std::vector<uint64_t>& hitPixelTimes() const { return hitPixelTimes_; }
    const std::vector<std::string>& touchEvents() const { return touchEvents_; }
    const std::vector<kestros::plist::Value>& allResults() const { return allResults_; }
    const std::shared_ptr<kestros::wlx::WLXSBacklightAssertion>& backlightAssertion() const {
        return backlightAssertion_;
    }
    bool observingBattery() const { return batteryWatch_.observing(); }

private:
    void handleTouches(const std::vector<kestros::ui::Touch>& touches, const char* touchEvent);
    // The test was cancelled (here or by its operation): no ending writes over its result.
    bool cancelledAlready() const;

    kestros::plist::Value touchMap_;
    std::string fadeColor_;
    std::string touchColor_;
    int minutesToRun_ = 0;
    bool connectedToPowerRequired_ = false;
    int secondsTicked_ = 0;
    kestros::runloop::TimerPtr progressTimer_;
    std::shared_ptr<MRNProgressIndicatorView> progressActivityView_;
    std::shared_ptr<kestros::ui::Label> progressLabel_;
    std::shared_ptr<kestros::ui::Label> doNotDisturbLabel_;
    std::vector<kestros::ui::ViewPtr> areaViews_;
    std::vector<kestros::ui::ViewPtr> hitPixels_;
    std::vector<uint64_t> hitPixelTimes_;
    std::vector<std::string> touchEvents_;
    std::vector<kestros::plist::Value> allResults_;
    // Battery monitoring of the current device is on while this is set (power required only).
    DABatteryWatch batteryWatch_;
    DAComponentManager* componentManager_ = nullptr;
    std::shared_ptr<DABatteryComponent> batteryComponent_;
    std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> backlightAssertion_;
    bool constraintsInstalled_ = false;
    // Set by cancelTest on any thread: no ending may write over the operation's -900.
    std::atomic<bool> cancelRequested_{false};
};

}  // namespace diagnostics
