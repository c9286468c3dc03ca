#pragma once

// The app's scripted performance tests: a test runner asks the app delegate to run a named test
// with options; the test moves the map through a scripted sequence (a jump to a place, pans,
// zooms, circles, display changes, a screenshot) and marks the start and end of the test and of
// its sub-tests on the application object, which passes them on to the runner. The family is
// chosen by how the name begins: "pan"/"zoom", "circle", "jump", "switch", "capture". One test
// runs at a time; its state is process-wide and carries over to the next test. Every step runs
// on the main queue: waits are main-queue timers and the renderer's fully-drawn state decides
// when a scene is ready. The map operations act on the renderer behind the root chrome's map
// view; without a chrome at the window's root they do nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/MapLayer.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/scene/Application.h"
#include "kestros/ui/Window.h"

namespace peltomaps {

inline constexpr char kLoadingSceneSubTest[] = "loadingScene";
inline constexpr char kTimingFPSSubTest[] = "timingFPS";
inline constexpr char kCirclePanSubTest[] = "circlePan";
inline constexpr char kColdSwitchSubTest[] = "coldSwitch";
inline constexpr char kWarmSwitchSubTest[] = "warmSwitch";

// A place on the map: a centre and the side of the square region around it, in degrees.
struct ScriptedTestPlace {
    double latitude = 0;
    double longitude = 0;
    double regionSize = 0;
    bool operator==(const ScriptedTestPlace&) const = default;
};

class PeltoScriptedTests : public std::enable_shared_from_this<PeltoScriptedTests> {
public:
    using Continuation = void (PeltoScriptedTests::*)();

    static const std::shared_ptr<PeltoScriptedTests>& shared();

    // The window whose root view controller is the app's chrome (the app delegate's window).
    void setWindow(const kestros::ui::WindowPtr& window) { window_ = window; }

    // The entry: keeps the application and the name, then runs the family the name begins with
    // (case-sensitive). False for a name of no family, or when the family's test refuses.
    bool runTest(const std::shared_ptr<kestros::scene::Application>& application, const std::string& name,
                 const kestros::plist::Value& options);

    bool runPanZoomTest(const std::string& name, const kestros::plist::Value& options);
    // Also the last stage of the jump test (another name, no options).
    bool runCirclePanTest(const std::string& name, const kestros::plist::Value* options);
    bool runRZTest(const std::string& name, const kestros::plist::Value& options);
    bool runSwitchTest(const std::string& name, const kestros::plist::Value& options);
    bool runCapture(const std::string& name, const kestros::plist::Value& options);

    // Layers and view mode from "disable", "enable" and "mapType".
    void setupForRZTest(const std::string& name, const kestros::plist::Value& options);
    // Sets the map at once and stores the centre.
    void jumpToCoords(const ScriptedTestPlace& centre, double pitch, double yaw);
    void jumpToBayArea();
    void jumpToQuendale();

    // The renderer behind the root chrome's map view; null when the root is not the chrome.
    kestros::maps::MapLayerPtr mainMapView() const;

    // Called once by the launch; nothing to prepare.
    void doPostLaunchTestSetup() {}

    // The state, for inspection.
    const ScriptedTestPlace& centre() const { return centre_; }
    const ScriptedTestPlace& panStart() const { return panStart_; }
    double pitch() const { return pitch_; }
    double yaw() const { return yaw_; }
    double legDuration() const { return legDuration_; }
    double circleRadius() const { return circleRadius_; }
    const ScriptedTestPlace (&corners() const)[4] { return corners_; }
    // Every mark sent, in order: "started <test>", "finished <test>", "failed <test>",
    // "started <sub> for <test>", "finished <sub> for <test>".
    const std::vector<std::string>& marks() const { return marks_; }
    // The last capture written, when there was one.
    const std::optional<std::string>& lastCapturePath() const { return lastCapturePath_; }

private:
    std::string currentName() const;
    std::shared_ptr<kestros::scene::Application> testApplication() const;
    void markStartedTest();
    void markFinishedTest();
    void markFailedTest();
    void markStartedSubTest(const std::string& subTest);
    void markFinishedSubTest(const std::string& subTest);

    void after(double seconds, std::function<void(PeltoScriptedTests&)> step);
    void setupFullyDrawnNotification(Continuation handler);
    void stopObservingFullyDrawn();
    void checkFullyDrawn();
    void checkFullyDrawnForCapture();
    void didFinishJumping();
    void didFinishJumpingForCapture();
    void panLoadFinished();
    void circlePanLoadFinished();
    void startTimingFps();
    void finishedFps();
    void animateCircle(int count, std::function<void()> completion);
    void takeCapture();

    // Map operations; nothing without a renderer (and then no completion ever runs).
    void setRegion(const ScriptedTestPlace& place, double pitch, double yaw);
    void animateTo(const ScriptedTestPlace& place, double pitch, double yaw, double duration, std::function<void()> completion);

    std::weak_ptr<kestros::ui::Window> window_;
    std::weak_ptr<kestros::scene::Application> application_;
    bool savedDrawContinuously_ = false;
    double legDuration_ = 1.0;
    double circleRadius_ = 1.0;
    ScriptedTestPlace centre_;
    ScriptedTestPlace panStart_;
    double pitch_ = 0, yaw_ = 0;
    ScriptedTestPlace corners_[4];
    std::vector<kestros::notify::ObserverToken> fullyDrawnObservers_;
    std::vector<std::string> marks_;
    std::optional<std::string> lastCapturePath_;
};

// What the app delegate's runTest entry calls: the tests run against the window's root chrome.
bool runScriptedTest(kestros::scene::Application& application, const std::string& name,
                     const kestros::plist::Value& options, const kestros::ui::WindowPtr& window);
// What the launch calls once.
void doPostLaunchTestSetup();

// The capture's file name: the test name ("capture" when there is none) reduced to a plain file
// name, a hyphen, the local date and time, ".png".
std::string captureFileName(const std::optional<std::string>& testName, double wallSeconds);
// Where captures go: the process's temporary folder.
std::string scriptedTestTemporaryDirectory();

}  // namespace peltomaps
