// kestrosctl ui as a second process against the event-injection service of this test process, on
// the socket transport: the tool is refused until its entitlement is installed, then its taps,
// crown turns and presses arrive on the main queue. The test thread runs the main run loop until
// the tool has finished.

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/EventInjectionService.h"
#include "kestros/ui/PressForce.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace kestros::ui {
namespace {

// Keeps the first touch of each began call and counts the end calls, so a test can compare one
// injected tap with one entry in each. The touch list must not be empty, because t[0] is read
// unchecked.
class TapView : public View {
public:
    explicit TapView(const Rect& f) : View(f) {}
    void touchesBegan(const std::vector<Touch>& t) override { began.push_back(t[0].location); }
    void touchesEnded(const std::vector<Touch>& t) override { ++ended; }
    std::vector<Point> began;
    int ended = 0;
};

// Collects the deltas in order of arrival; returning true reports each turn as handled.
class CrownController : public ViewController {
public:
    bool crownRotated(const CrownEvent& e) override {
        deltas.push_back(e.delta);
        return true;
    }
    std::vector<double> deltas;
};

class EventInjectionToolTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Runs the tool through the shell and returns its exit status with everything it printed.
    // Reading the pipe blocks, so it happens on a second thread while the calling thread keeps the
    // main run loop turning. If the caller waited here instead, the events the tool sends could
    // not be delivered on the main queue.
    std::pair<int, std::string> run(const std::string& args) {
        // The args are left unquoted so that the shell splits them into words. Standard error is
        // folded into the output because the refusal messages are checked there, and the timeout
        // bounds a tool that never finishes.
        std::string command = "timeout 30 " + std::string(KESTROSCTL_PATH) + " --root '" + root().string() + "' " +
                              args + " 2>&1";
        // The -1 remains when popen fails, and is also the result when the command did not exit
        // normally.
        std::pair<int, std::string> result{-1, ""};
        std::atomic<bool> done{false};
        std::thread tool([&] {
            if (FILE* p = ::popen(command.c_str(), "r")) {
                char buf[4096];
                while (size_t n = std::fread(buf, 1, sizeof buf, p)) result.second.append(buf, n);
                // The pipe is read to its end before this wait, so a tool with much to print
                // cannot stall on a full pipe. The wait status has to be decoded before it
                // compares as an exit code.
                int status = ::pclose(p);
                result.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // The flag is set from the main queue and not directly from this thread, because the
            // loop below waits without a time limit and needs work on the main queue to wake it.
            // It also comes after both writes to the result.
            dispatch::Queue::main()->async([&done] { done = true; });
        });
        auto loop = runloop::RunLoop::main();
        while (!done) loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
        // The flag may be seen while the thread is still returning, so the join must come before
        // the locals it refers to go away.
        tool.join();
        return result;
    }
};

TEST_F(EventInjectionToolTest, TheEntitledToolTapsTurnsAndPressesTheServingProgram) {
    auto controller = makeViewController<CrownController>();
    auto window = Window::create();
    window->setRootViewController(controller);
    auto view = makeView<TapView>(Rect{0, 0, 312, 390});
    controller->view()->addSubview(view);
    window->makeKeyAndVisible();
    std::vector<std::pair<int64_t, int64_t>> buttons;
    // Only button events are taken here. Returning false for the others leaves taps and crown
    // turns to the window, where the view and the controller record them.
    ASSERT_TRUE(EventInjectionService::start([&](const plist::Value& e) {
                    if (e.get("EventType")->stringValue() != "Button") return false;
                    buttons.emplace_back(e.get("Buttons")->asInt64(), e.get("ButtonEventType")->asInt64());
                    return true;
                }).ok());

    // This run comes before the entitlement is installed, and the same command is repeated
    // afterwards, so the entitlement alone accounts for the different outcome.
    auto [status, out] = run("ui tap 40 60");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "kestrosctl: ui: not entitled\n");
    EXPECT_TRUE(view->began.empty());

    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH,
                                          plist::Value::dictionary({{kEventInjectionEntitlement, plist::Value(true)}})));
    std::tie(status, out) = run("ui tap 40 60");
    EXPECT_EQ(status, 0) << out;
    // This stops the test on a wrong count, since the next lines index the first entry.
    ASSERT_EQ(view->began.size(), 1u);
    EXPECT_EQ(view->began[0].x, 40);
    EXPECT_EQ(view->began[0].y, 60);
    EXPECT_EQ(view->ended, 1);

    std::tie(status, out) = run("ui turn -0.3");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(controller->deltas, (std::vector<double>{-0.3}));

    std::tie(status, out) = run("ui press crown");
    EXPECT_EQ(status, 0) << out;
    std::tie(status, out) = run("ui press home --double");
    EXPECT_EQ(status, 0) << out;
    // Each pair is Buttons and then ButtonEventType, and each press command adds a single pair,
    // the double press included.
    EXPECT_EQ(buttons, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {0x20000, 3}}));

    // A finger pressing into the screen, through to full force.
    auto recognizer = makeGesture<QUASSTapGestureRecognizer>();
    view->addGestureRecognizer(recognizer);
    auto animator = QUASSAnimator::initWithQUASSGestureRecognizer(recognizer);
    std::vector<bool> pressEnds;
    animator->setEndHandler([&](bool completed) { pressEnds.push_back(completed); });
    // No delays between the steps: this test process runs on the manual clock.
    std::tie(status, out) = run("ui forcepress 100 100 1 0");
    EXPECT_EQ(status, 0) << out;
    std::tie(status, out) = run("ui forcepress 100 100 0.5 0");
    EXPECT_EQ(status, 0) << out;
    // The list spans both runs: full force adds true, then 0.5 adds false.
    EXPECT_EQ(pressEnds, (std::vector<bool>{true, false})) << "half the force does not press through";

    // The cases cover a missing or non-numeric coordinate, a turn of zero, an unknown button or
    // option, no subcommand, and forces of 2 and 0 on either side of the accepted 0.5 and 1.
    for (const char* bad : {"ui tap 40", "ui tap 40 sixty", "ui turn 0", "ui press elbow", "ui press crown --twice", "ui",
                            "ui forcepress 10 10 2", "ui forcepress 10 10 0", "ui forcepress 10 10 1 11"}) {
        std::tie(status, out) = run(bad);
        EXPECT_EQ(status, 1) << bad;
        EXPECT_NE(out.find("kestrosctl: ui: "), std::string::npos) << bad << ": " << out;
    }
    // The handler refers to a local vector, so the service has to stop before the test returns.
    EventInjectionService::stop();
}

}  // namespace
}  // namespace kestros::ui
