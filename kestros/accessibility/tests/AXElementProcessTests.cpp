// Element proxies between real processes: kestros-axapp serves a fixture under the launcher, this
// test process (entitled as assistive technology) reads, hit-tests and acts on its elements over
// QPC, and hears the front-most application change; the system-wide server runs in this process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/accessibility/AXSystemServer.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

#ifndef AXAPP_PATH
#error "AXAPP_PATH names the kestros-axapp binary"
#endif

namespace kestros::accessibility {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// The job label under which the harness finds the demo's output, its pid and its crash report.
constexpr const char* kDemoLabel = "com.quillon.accessibility.AXDemoApp";

// Gives each test a device root with the fixtures, an entitlement for this process and a running
// system-wide server. The demo application is not started here: a test calls startDemo itself, so
// that it can first set up what must hear the start.
class AXElementProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The element calls in these tests need this entitlement; the last test shows what a
        // program without it gets.
        ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{kAXAPIEntitlement, plist::Value(true)}})));
        // The fixtures where the device has them (root install puts them there).
        const fs::path folder = root::path("/System/Library/Accessibility/Fixtures");
        fs::create_directories(folder);
        for (const char* name : {"demo.json", "notes.json"})
            fs::copy_file(fs::path(AX_FIXTURES_DIR) / name, folder / name, fs::copy_options::overwrite_existing);
        // The server has to be up before an application starts, because applications register with
        // it.
        server_ = std::make_unique<AXSystemServer>();
        ASSERT_TRUE(server_->start(kAXSystemServerService).ok());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- " << kDemoLabel << " ---\n" << harness_.output(kDemoLabel) << "\n";
        // A report left by the demo fails the test even when its own checks passed. The demo is
        // stopped before the server goes away, so it does not lose the server while it still runs.
        const std::string report = harness_.stopAndFindReport(kDemoLabel);
        EXPECT_TRUE(report.empty()) << report;
        server_.reset();
        ThreadedDeviceTest::TearDown();
    }

    // The demo application's job, as the device has it, running the build's program.
    int startDemo() {
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A caller that depends on the start checks the pid.
        EXPECT_TRUE(harness_.installTemplates({{"kestros/jobs/com.quillon.accessibility.AXDemoApp.plist", AXAPP_PATH}}).ok());
        EXPECT_TRUE(harness_.start().ok());
        // The launcher having started the process is not enough; waiting for this line keeps the
        // tests from asking before the application serves.
        EXPECT_TRUE(harness_.waitForOutput(kDemoLabel, "kestros-axapp: serving com.kestros.axdemo"))
            << harness_.output(kDemoLabel);
        return harness_.pid(kDemoLabel);
    }

    // Runs the main run loop until condition holds (bounded real time: the other side is another
    // process); a helper thread wakes the loop so that the condition is looked at.
    bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::atomic<bool> stop{false};
        std::thread waker([&] {
            while (!stop) {
                dispatch::Queue::main()->async([] {});
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto loop = runloop::RunLoop::main();
        // Looked at once before the loop runs, so a condition that already holds returns without
        // waiting for an event.
        bool held = condition();
        while (!held && std::chrono::steady_clock::now() < deadline) {
            // Returns after one handled event. The wait itself has no time limit, so the waker's
            // posts every 5 ms are also what brings the deadline check round.
            loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
            held = condition();
        }
        stop = true;
        // Joined before returning, because the thread uses the local stop flag by reference.
        waker.join();
        return held;
    }

    kestros::testing::ProcessHarness harness_;
    std::unique_ptr<AXSystemServer> server_;
};

TEST_F(AXElementProcessTest, AnotherProcessReadsHitTestsAndActsOnTheFixtureApplication) {
    const int pid = startDemo();
    ASSERT_GT(pid, 0);
    auto apps = copyRegisteredApplications();
    ASSERT_TRUE(apps.ok());
    // Just the demo: this process and the server do not count as applications.
    ASSERT_EQ(apps->size(), 1u);
    EXPECT_EQ((*apps)[0].pid, pid);
    EXPECT_EQ((*apps)[0].bundleIdentifier, "com.kestros.axdemo");

    // The reading order, read over QPC from the application process.
    auto first = AXUIElement::application(pid)->nextElementsWithCount(3);
    // Fatal, since the elements are indexed below.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0]->stringForAttribute(kAXLabelAttribute), "Demo");
    EXPECT_EQ(first[1]->stringForAttribute(kAXLabelAttribute), "Button 1");
    EXPECT_EQ(first[1]->unsignedForAttribute(kAXTraitsAttribute), kAXTraitButton);
    // Button 1 spans x 4 to 76 and y 28 to 56. The hit test below uses x 110 at y 40, so it lands
    // to the right of it, on Button 2.
    EXPECT_EQ(first[1]->rectForAttribute(kAXFrameAttribute), (AXRect{4, 28, 72, 28}));
    auto password = AXUIElement::create(AXElementRef{pid, 301});
    // The password field gives its value as seven bullets instead of its characters.
    EXPECT_EQ(password->stringForAttribute(kAXValueAttribute), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022");

    // A hit test goes to the application at the point.
    auto hit = AXUIElement::uiElementAtCoordinate(AXPoint{110, 40});
    // Fatal, because the hit element is used through the rest of the test.
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->pid(), pid);
    EXPECT_EQ(hit->stringForAttribute(kAXLabelAttribute), "Button 2");

    // Actions: performed ones and refused ones are logged by the application.
    EXPECT_TRUE(hit->performAXAction(kAXActivateAction));
    auto slider = AXUIElement::create(AXElementRef{pid, 200});
    EXPECT_EQ(slider->stringForAttribute(kAXValueAttribute), "50");
    EXPECT_TRUE(slider->performAXAction(kAXIncrementAction));
    // The proxy keeps the value it read before the action: still 50 here, and 60 once updateCache
    // has fetched it again.
    EXPECT_EQ(slider->stringForAttribute(kAXValueAttribute), "50") << "cached until refreshed";
    slider->updateCache(kAXValueAttribute);
    EXPECT_EQ(slider->stringForAttribute(kAXValueAttribute), "60");
    // No element 4242 exists. The proxy can still be created, so the refusal comes from the
    // action, and the application logs it as dead with an empty label.
    EXPECT_FALSE(AXUIElement::create(AXElementRef{pid, 4242})->performAXAction(kAXActivateAction));
    // One log line holds the bundle identifier, pid, action number, element number, label and
    // result. Activating is logged as 2010 and incrementing as 2004.
    const std::string performed = "com.kestros.axdemo " + std::to_string(pid) + " action 2010 element 101 \"Button 2\" ok";
    EXPECT_TRUE(harness_.waitForOutput(kDemoLabel, performed)) << harness_.output(kDemoLabel);
    auto log = root::readFile(AXFixtureApplication::actionLogPath("com.kestros.axdemo"));
    ASSERT_TRUE(log.ok());
    // Position 0 means that the activation is the first line of the file, so no action was logged
    // before it.
    EXPECT_EQ(log->find(performed + "\n"), 0u) << *log;
    EXPECT_NE(log->find("action 2004 element 200 \"Volume\" ok"), std::string::npos) << *log;
    EXPECT_NE(log->find("action 2010 element 4242 \"\" dead"), std::string::npos) << *log;

    // The increment was told to observers as a value change of that element.
    EXPECT_TRUE(testing::pollUntil([&] {
        // Copied anew at each try, since the notification may reach the server after the action
        // has returned.
        const auto notifications = server_->copyNotifications();
        for (const auto& n : notifications.elements())
            if (n.getInt("kind") == kAXValueChangedNotification && n.getInt("pid") == pid &&
                AXElementRef::fromValue(n["data"]) == AXElementRef{pid, 200})
                return true;
        return false;
    }));

    // When the application ends, its elements are gone and its death is told.
    std::atomic<int> deaths{0};
    // Registered while the application still runs, so that its end cannot be missed.
    registerApplicationDeathCallback(pid, [&] { ++deaths; });
    harness_.stop(kDemoLabel);
    // Asks for exactly one death; the main loop has to run meanwhile for the callback to be
    // delivered.
    ASSERT_TRUE(runMainUntil([&] { return deaths.load() == 1; }));
    // This proxy was made while the application lived; it must notice the end by itself and refuse
    // further actions.
    EXPECT_FALSE(hit->isValid());
    EXPECT_FALSE(hit->performAXAction(kAXActivateAction));
    EXPECT_TRUE(testing::pollUntil([&] {
        // Polled, because the list may be cleared a little after the death is told.
        auto now = copyRegisteredApplications();
        return now.ok() && now->empty();
    }));
}

TEST_F(AXElementProcessTest, AnObserverHearsTheFrontMostApplicationChange) {
    // Guards fronts, which the observer callback fills and the wait condition reads.
    std::mutex m;
    std::vector<std::string> fronts;  // bundle identifiers of the screen changes heard
    auto observer = AXObserver::create(systemWideServerPid(), [&](AXObserver&, const AXElementRef&, AXNotification kind,
                                                                  const plist::Value& data, void*) {
        if (kind != kAXScreenChangedNotification) return;
        std::lock_guard l(m);
        // A notification without the key is recorded as an empty string, so it shows up as a
        // failed comparison rather than being lost.
        fronts.push_back(data.getString(kAXFrontApplicationBundleKey).value_or(""));
    });
    ASSERT_TRUE(observer.ok());
    ASSERT_TRUE((*observer)->addNotification(kAXScreenChangedNotification, systemWideElement(), nullptr).ok());
    // The observer is heard through this source, so notifications arrive while runMainUntil runs
    // the main loop. It is added before the demo starts, so that the first change is caught.
    runloop::RunLoop::main()->addSource((*observer)->runLoopSource(), runloop::kDefaultMode);
    // Counts all changes since the start of the test, not new ones: heard(2) holds once two have
    // arrived in total.
    auto heard = [&](size_t n) {
        return runMainUntil([&] {
            std::lock_guard l(m);
            return fronts.size() >= n;
        });
    };

    const int demo = startDemo();
    ASSERT_TRUE(heard(1));
    EXPECT_EQ(fronts[0], "com.kestros.axdemo");

    // A second application comes to the front.
    auto notes = ChildProcess::spawn(AXAPP_PATH, {"--fixture", "/System/Library/Accessibility/Fixtures/notes.json", "--front"},
                                     {.environment = {{"KESTROS_ROOT", root().string()}}});
    // Started directly and not by the launcher; KESTROS_ROOT points it at the test's root, where
    // SetUp put its fixture.
    ASSERT_TRUE(notes);
    ASSERT_TRUE(notes->lineContaining("serving com.kestros.axnotes"));
    ASSERT_TRUE(heard(2));
    EXPECT_EQ(fronts[1], "com.kestros.axnotes");
    auto onScreen = AXUIElement::systemWide()->uiElementsWithAttribute(kAXApplicationsAttribute);
    ASSERT_EQ(onScreen.size(), 2u);
    // The list runs from front to back, so notes comes before the demo.
    EXPECT_EQ(onScreen[0]->pid(), notes->pid());
    EXPECT_EQ(onScreen[1]->pid(), demo);
    // The point (40, 40) also lies inside the demo's Button 1, so getting "New note" shows that
    // the front application answers the hit test.
    EXPECT_EQ(AXUIElement::uiElementAtCoordinate(AXPoint{40, 40})->stringForAttribute(kAXLabelAttribute), "New note");

    // Brought back by name; and when the front one ends, the one behind it is in front again.
    ASSERT_TRUE(bringApplicationToFront("com.kestros.axdemo").ok());
    ASSERT_TRUE(heard(3));
    EXPECT_EQ(fronts[2], "com.kestros.axdemo");
    // An unknown identifier is refused and must not cause a change, or the counts below would be
    // off by one.
    EXPECT_FALSE(bringApplicationToFront("com.kestros.nothing").ok());
    // Notes has to be in front when it is killed; ending an application behind another would not
    // change the front.
    ASSERT_TRUE(bringApplicationToFront("com.kestros.axnotes").ok());
    ASSERT_TRUE(heard(4));
    notes->kill();
    ASSERT_TRUE(heard(5));
    // The changes in order are demo, notes, demo, notes, demo, so the fifth, at index 4, is the
    // demo again.
    EXPECT_EQ(fronts[4], "com.kestros.axdemo");
}

// An application cannot pass for another one that runs, nor for the system shell.
TEST_F(AXElementProcessTest, ARegistrationUnderAnotherApplicationsIdentifierIsRefused) {
    ASSERT_GT(startDemo(), 0);
    struct Case {
        const char* bundle;
        const char* refusal;
    };
    // Two separate rules: an identifier in use by a running application, and the shell's
    // identifier, which is refused although no shell runs here.
    for (const Case& c : {Case{"com.kestros.axdemo", "another running application holds this bundle identifier"},
                          Case{kAXSystemShellBundleIdentifier, "only the system shell registers as the system shell"}}) {
        // Serves the notes fixture but claims the identifier given by --bundle. Standard error is
        // merged so that the refusal is found on whichever stream it is printed.
        auto impostor = ChildProcess::spawn(AXAPP_PATH,
                                            {"--fixture", "/System/Library/Accessibility/Fixtures/notes.json", "--bundle", c.bundle},
                                            {.environment = {{"KESTROS_ROOT", root().string()}}, .mergeStandardError = true});
        ASSERT_TRUE(impostor);
        EXPECT_TRUE(impostor->lineContaining(c.refusal)) << c.bundle;
        // The refused program must end by itself with status 1, not stay running unregistered.
        EXPECT_EQ(impostor->waitForExit(), 1) << c.bundle;
    }
    auto onScreen = AXUIElement::systemWide()->uiElementsWithAttribute(kAXApplicationsAttribute);
    // After both attempts the demo is still the one application listed, and the pid shows that it
    // was not replaced.
    ASSERT_EQ(onScreen.size(), 1u);
    EXPECT_EQ(onScreen[0]->pid(), harness_.pid(kDemoLabel));
}

TEST_F(AXElementProcessTest, KestrosctlListsTheApplicationsAndBringsOneToTheFront) {
    const int demo = startDemo();
    // The tool is a process of its own, so the entitlement given to this test process in SetUp
    // does not cover it.
    auto entitled = kestros::testing::entitle(KESTROSCTL_PATH, plist::Value::dictionary({{kAXAPIEntitlement, plist::Value(true)}}));
    ASSERT_TRUE(entitled.ok()) << entitled.error().localizedDescription();
    const std::string ctl = kestros::testing::installedProgram(KESTROSCTL_PATH, root());
    auto run = [&](std::vector<std::string> args) {
        // Puts the root option in front, so ax apps runs as --root, the test's root, ax, apps.
        args.insert(args.begin(), {"--root", root().string()});
        return ChildProcess::run(ctl, args);
    };
    auto apps = run({"ax", "apps"});
    EXPECT_EQ(apps.status, 0) << apps.output;
    EXPECT_NE(apps.output.find("\"com.kestros.axdemo\""), std::string::npos) << apps.output;
    EXPECT_NE(apps.output.find(std::to_string(demo)), std::string::npos) << apps.output;
    // Asks for three elements: Demo and Button 1 come first in reading order, so three is just
    // enough to reach Button 2.
    auto elements = run({"ax", "elements", "com.kestros.axdemo", "3"});
    EXPECT_EQ(elements.status, 0) << elements.output;
    EXPECT_NE(elements.output.find("\"Button 2\""), std::string::npos) << elements.output;
    // Element 119 is Button 20, numbered on from Button 2 at 101; 2010 is the activate action, as
    // in the log lines of the first test.
    auto press = run({"ax", "perform", "com.kestros.axdemo", "119", "2010"});
    EXPECT_EQ(press.status, 0) << press.output;
    EXPECT_TRUE(harness_.waitForOutput(kDemoLabel, "element 119 \"Button 20\" ok")) << harness_.output(kDemoLabel);
    // Button 20 announces itself.
    EXPECT_TRUE(testing::pollUntil([&] {
        const auto notifications = server_->copyNotifications();
        for (const auto& n : notifications.elements())
            if (n.getInt("kind") == kAXAnnouncementNotification &&
                n["data"].getString(kAXAnnouncementStringKey) == std::optional<std::string>("Button 20 pressed"))
                return true;
        return false;
    }));
    auto front = run({"ax", "front", "com.kestros.nothing"});
    // An unknown application must show in the exit status, so that scripts can tell.
    EXPECT_NE(front.status, 0) << front.output;
    EXPECT_EQ(run({"ax", "front", "com.kestros.axdemo"}).status, 0);
}

TEST_F(AXElementProcessTest, AnUnentitledProcessGetsNoApplicationElements) {
    const int demo = startDemo();
    // kestrosctl without the accessibility entitlement: neither the applications nor their
    // elements are handed out.
    const std::string ctl = KESTROSCTL_PATH;
    // Runs the build's own program, without the entitlement that the previous test gives to its
    // tool.
    auto apps = ChildProcess::run(ctl, {"--root", root().string(), "ax", "apps"});
    EXPECT_NE(apps.status, 0);
    EXPECT_EQ(apps.output.find("com.kestros.axdemo"), std::string::npos) << apps.output;
    // The server runs in this process, so its refusal is found in the test's own log. This shows
    // that the list was withheld on purpose and not merely empty.
    EXPECT_TRUE(logs().contains("refusing the application list to pid"));
    // Names the application by pid, so the check does not rest on looking up an identifier in the
    // list that was just refused.
    auto elements = ChildProcess::run(ctl, {"--root", root().string(), "ax", "elements", std::to_string(demo)});
    EXPECT_EQ(elements.output.find("Button"), std::string::npos) << elements.output;

    auto log = root::readFile(AXFixtureApplication::actionLogPath("com.kestros.axdemo"));
    // A missing log file passes too: with no action performed there may be none.
    EXPECT_FALSE(log.ok() && log->find("action") != std::string::npos);
    (void)demo;
}

}  // namespace
}  // namespace kestros::accessibility
