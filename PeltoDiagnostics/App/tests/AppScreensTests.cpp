// The root screen: its start (strings, free space, the client loop once), the engine's display
// operations and their screens, the Close / Done buttons and sheet, and the layout adjustments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PeltoDiagnostics/App/PLGViewController.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/Views/DADeviceIdentifierView.h"
#include "PeltoDiagnostics/Views/MRNProgressIndicatorView.h"
#include "PeltoDiagnostics/Views/PLGContentUnavailableView.h"
#include "PeltoDiagnostics/Views/PLGDeviceVariant.h"
#include "PeltoDiagnostics/Views/PLGHistoryViewController.h"
#include "PeltoDiagnostics/Views/PLGMainView.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"
#include "kestros/ui/Window.h"

namespace diagnostics {
namespace {

using kestros::plist::Value;
namespace fs = std::filesystem;
namespace ui = kestros::ui;

// 300 × 1,048,576 bytes. With no preference set this much free user space is just enough to start,
// and one byte less is refused, as the first two free-space cases show.
constexpr uint64_t kMiB300 = 314572800;

// Owns the screen together with the process-wide answers it reads: bundle path, sprite folder,
// disk usage and device variant. Tests set the answers first, call load(), act, then drain() or
// advance() before they look at views, because display calls take effect through queued work. What
// SetUp and the tests change globally is put back in TearDown, or the next test would start from
// it.
class AppScreensTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DASetAppBundlePathForTesting(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR));
        // The spinner's sprite sheets.
        MRNProgressIndicatorView::setResourceFolderForTesting(std::string(PELTODIAGNOSTICS_RESOURCES_DIR));
        // The default lets a plain load() start the client loop: user space is exactly at the
        // default threshold, and with no system preference a system volume with 0 bytes passes
        // too.
        setFreeBytes(0, kMiB300);
    }
    void TearDown() override {
        // Released from the outside in, window first and screen last. The drain after that runs
        // work still queued by the screen while the device answers and resource folders it may
        // read are still in place.
        window_.reset();
        navigation_.reset();
        screen_.reset();
        drain();
        kestros::device::clearAnswersForTests();
        // The variant goes back before the compact answers are reset, the same order the tests use
        // when they switch sizes, so that an answer worked out for the old size does not outlive
        // it.
        ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
        resetDeviceCompactAnswers();
        MRNProgressIndicatorView::setResourceFolderForTesting(std::nullopt);
        DASetAppBundlePathForTesting(std::nullopt);
        DeviceTest::TearDown();
    }

    // Replaces the whole DiskUsage answer, so a test that cares about one volume still has to
    // state the other. It must run before load(), where the free space is judged.
    void setFreeBytes(uint64_t system, uint64_t data) {
        kestros::device::setAnswerForTests(
            "DiskUsage", Value::dictionary({{"TotalSystemAvailable", Value::integer(system)},
                                            {"TotalDataAvailable", Value::integer(data)}}));
    }

    // The root screen in its navigation controller and window, loaded and started.
    void load() {
        // May be called again within a test: a new screen, navigation controller and window
        // replace the old ones. The counters and delegateCalls_ are not reset, so a test that
        // loads twice and checks them must clear them itself.
        screen_ = PLGViewController::create();
        // The hooks go in before the view loads, since loading is what fetches the strings and
        // starts the loop; set later, they would miss those calls. They capture the fixture by
        // plain pointer, so the fixture has to outlive the screen.
        screen_->setStringsDownloader([this] { ++downloads_; });
        screen_->setClientLoopStarter([this] { ++loopStarts_; });
        PLGAppDelegateCalls calls;
        calls.exitApplication = [this] { delegateCalls_.push_back("exitApplication"); };
        calls.handleCloseApplicationEvent = [this] { delegateCalls_.push_back("handleCloseApplicationEvent"); };
        calls.disablePreventTaskSuspendAssertion = [this] { delegateCalls_.push_back("disablePreventTaskSuspend"); };
        calls.renewBacklightAssertion = [this] { ++backlightRenewals_; };
        screen_->setAppDelegateCalls(calls);
        navigation_ = ui::NavigationController::create(screen_);
        window_ = ui::Window::create();
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        screen_->view();
        // Queued work runs before the layout, so that the frames are computed from the texts and
        // hidden flags that loading left behind.
        drain();
        layout();
    }
    // Marks the scroll view first, so that the pass is carried out even when nothing since the
    // last one has asked for it.
    void layout() {
        screen_->scrollView()->setNeedsLayout();
        screen_->scrollView()->layoutIfNeeded();
    }

    // Reads the text whether or not the label is hidden; statusShown() has to be asked separately
    // when visibility matters.
    std::string status() const { return screen_->mainView()->statusLabel()->text(); }
    bool statusShown() const { return !screen_->mainView()->statusLabel()->isHidden(); }
    bool spinnerShown() const { return !screen_->mainView()->progressActivityView()->isHidden(); }
    bool checkShown() const { return !screen_->mainView()->checkAnimationView()->isHidden(); }
    // The stored value, readable while the spinner is hidden. The failing UI updates rely on this:
    // they expect no spinner and still 7 percent.
    int percent() const { return screen_->mainView()->progressActivityView()->percentComplete(); }

    // Runs fn and answers how long it held the calling thread on the process clock.
    template <class F>
    double heldSeconds(F&& fn) {
        // Measures the call itself and not the work it queues, which runs at the next drain(). A
        // call that blocks for 2,000,000,000 ns answers 2.0.
        const int64_t before = kestros::time::monotonicNanoseconds();
        fn();
        return double(kestros::time::monotonicNanoseconds() - before) / 1e9;
    }

    PLGViewControllerPtr screen_;
    std::shared_ptr<ui::NavigationController> navigation_;
    ui::WindowPtr window_;
    // Counted by the hooks from load(), and running on over repeated loads in one test.
    int downloads_ = 0;
    int loopStarts_ = 0;
    int backlightRenewals_ = 0;
    // Names in the order the delegate hooks were called, so a test can check the sequence as well
    // as the presence of a call.
    std::vector<std::string> delegateCalls_;
};

// Checks the state after load() with nothing sent by the engine yet, then that repeated loop
// starts are ignored and that a lone progress moves the state from Loaded to Running.
TEST_F(AppScreensTest, LoadingShowsWaitingFetchesStringsAndStartsTheLoopOnce) {
    load();
    EXPECT_EQ(screen_->currentViewControllerState(), kPLGViewControllerStateLoaded);
    EXPECT_EQ(status(), "Waiting for tests…");
    EXPECT_TRUE(statusShown());
    EXPECT_TRUE(spinnerShown());
    EXPECT_TRUE(screen_->mainView()->progressActivityView()->isAnimating());
    EXPECT_EQ(screen_->closeButton()->title(), "Close");
    EXPECT_FALSE(screen_->closeButtonIsDone());
    EXPECT_EQ(screen_->historyButton()->title(), "History");
    EXPECT_EQ(screen_->title(), "Diagnostics");
    EXPECT_EQ(screen_->primaryNavigationController(), navigation_);
    // The screen's view is the scroll view itself, with no container around it; layout() and the
    // pictures depend on that.
    EXPECT_EQ(navigation_->viewControllers().front()->view(), ui::ViewPtr(screen_->scrollView()));
    EXPECT_EQ(downloads_, 1);
    EXPECT_EQ(loopStarts_, 1);
    EXPECT_TRUE(screen_->noFreeSpaceView()->isHidden());
    // Loading has already started the loop, so these two calls must find it started and leave the
    // count at 1.
    screen_->startClientLoop();
    screen_->startClientLoop();
    EXPECT_EQ(loopStarts_, 1);
    // A progress alone means a session is under way: Close unenrols from now on.
    screen_->displayProgress(Value(int64_t(5)));
    drain();
    EXPECT_EQ(screen_->currentViewControllerState(), kPLGViewControllerStateRunning);
    EXPECT_EQ(percent(), 5);
    // The screen is the button monitor's delegate for both buttons while no test runs.
    auto monitor = DAHIDButtonEventMonitor::sharedInstance();
    EXPECT_EQ(monitor->activeDelegateForButton(kDAHIDButtonDigitalCrown).get(), screen_.get());
    EXPECT_EQ(monitor->activeDelegateForButton(kDAHIDButtonSide).get(), screen_.get());
}

// The check is "free space at least the threshold", made for both volumes during load(). When
// either falls short the loop stays unstarted and the out-of-space view takes the place of the
// main view.
TEST_F(AppScreensTest, FreeSpaceDecidesWhetherTheSessionStarts) {
    struct Case {
        const char* name;
        uint64_t system, data;
        // An empty optional is written as well, so that a preference set by one case does not
        // reach the next.
        std::optional<Value> systemPreference, userPreference;
        bool starts;
    };
    // The cases come in pairs around the limit: with a user threshold of "1000", 1000 free bytes
    // start and 999 do not. In the system cases user space is ample, so the system volume decides
    // alone: 99 against 100 is refused, 100 against 100 starts. A value of an unusable type, such
    // as a date, falls back to the 300 MiB default instead of switching the check off.
    const Case cases[] = {
        {"300 MiB free exactly", 0, kMiB300, {}, {}, true},
        {"one byte less", 0, kMiB300 - 1, {}, {}, false},
        {"a text of digits", 0, 1000, {}, Value("1000"), true},
        {"a text of digits, one byte short", 0, 999, {}, Value("1000"), false},
        {"a text read by its leading integer", 0, 1000, {}, Value("1000 bytes"), true},
        {"a date gives the default", 0, kMiB300 - 1, {}, Value::date(0), false},
        // A negative threshold would read as some 1.8e19 bytes: it counts as 0.
        {"a negative text", 0, 0, {}, Value("-1"), true},
        {"a negative number", 0, 0, {}, Value(int64_t(-5)), true},
        {"the system volume short", 99, kMiB300, Value(int64_t(100)), {}, false},
        {"the system volume enough", 100, kMiB300, Value(int64_t(100)), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preferences and disk answer must both be in place before load(), which reads them once
        // to make its decision.
        DASetPreference(kDAMinimumFreeSystemSpaceKey, c.systemPreference);
        DASetPreference(kDAMinimumFreeUserSpaceKey, c.userPreference);
        setFreeBytes(c.system, c.data);
        // load() leaves the counter alone, so without this the starts of earlier cases would add
        // up.
        loopStarts_ = 0;
        load();
        EXPECT_EQ(loopStarts_, c.starts ? 1 : 0);
        EXPECT_EQ(screen_->clientLoopStarted(), c.starts);
        // The two views are opposites here: exactly one of them shows, whichever way the decision
        // goes.
        EXPECT_EQ(screen_->noFreeSpaceView()->isHidden(), c.starts);
        EXPECT_EQ(screen_->mainView()->isHidden(), !c.starts);
        if (!c.starts) {
            EXPECT_EQ(screen_->noFreeSpaceView()->title(), DALocalizedString("CANNOT_START_DIAGNOSTICS"));
            EXPECT_EQ(screen_->noFreeSpaceView()->message(), DALocalizedString("OUT_OF_SPACE_VANTLE"));
            EXPECT_EQ(screen_->closeButton()->title(), "Close");
        }
    }
    // The fixture's own TearDown does not mention the preferences, so the test takes back what its
    // last case wrote.
    DASetPreference(kDAMinimumFreeSystemSpaceKey, std::nullopt);
    DASetPreference(kDAMinimumFreeUserSpaceKey, std::nullopt);
}

// Sends one update per case to a screen reset to 7 percent and checks the status text, spinner,
// check mark, percentage, blocking time and history. The action selects the behaviour; progress
// then refines it.
TEST_F(AppScreensTest, UIUpdatesByAction) {
    load();
    struct Case {
        const char* name;
        Value data;
        Value progress;
        std::string status;
        bool spinner, check;
        int percent;  // after the update, starting from 7
        // Seconds displayUIUpdate keeps its caller waiting, so that a short step stays readable
        // before the engine goes on.
        double held;
        // Entries this one update adds to the history. In the table a start with a suite name adds
        // one, and the other cases add none.
        size_t historyAdded;
    };
    // A progress of -1 means none was given: a start leaves the 7 alone, and a completion shows
    // the check mark instead of a percentage. With a progress, completion goes to 100 whatever the
    // number, so 55.9 gives 100; only 0 also drops the 2 second hold. An unknown or absent action
    // fails at once and ignores its progress of 3. A start without a view title shows the failure
    // text but otherwise runs as a start: spinner, 1 second and a history entry.
    const Case cases[] = {
        {"starting", Value::dictionary({{"action", "TestSuiteStarting"}, {"viewTitle", "WAITING_FOR_TESTS"}, {"suiteName", "DONE"}}),
         Value(int64_t(40)), "Waiting for tests…", true, false, 40, 1, 1},
        {"starting without a suite name, progress -1", Value::dictionary({{"action", "TestSuiteStarting"}, {"viewTitle", "Buttons"}}),
         Value(int64_t(-1)), "Buttons", true, false, 7, 1, 0},
        {"complete with progress -1: the check mark", Value::dictionary({{"action", "TestSuiteComplete"}, {"viewTitle", "Done"}}),
         Value(int64_t(-1)), "Done", false, true, 7, 2, 0},
        {"complete with progress 0: 100 %, no hold", Value::dictionary({{"action", "TestSuiteComplete"}, {"viewTitle", "Done"}}),
         Value(int64_t(0)), "Done", true, false, 100, 0, 0},
        {"complete with progress 55: 100 %", Value::dictionary({{"action", "TestSuiteComplete"}, {"viewTitle", "Done"}}),
         Value(55.9), "Done", true, false, 100, 2, 0},
        {"an unknown action", Value::dictionary({{"action", "TestSuitePause"}, {"viewTitle", "x"}}), Value(int64_t(3)),
         "Testing could not continue.", false, false, 7, 0, 0},
        {"no action", Value::dictionary({{"viewTitle", "x"}}), Value(int64_t(3)), "Testing could not continue.", false, false, 7, 0,
         0},
        {"no view title", Value::dictionary({{"action", "TestSuiteStarting"}, {"suiteName", "Buttons"}}), Value(int64_t(-1)),
         "Testing could not continue.", true, false, 7, 1, 1},
        {"not a dictionary", Value("nonsense"), Value(), "Testing could not continue.", false, false, 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 7 differs from the other values in the table (40 and 100), so "left unchanged" cannot be
        // mistaken for "set". It also brings the screen back from the check mark or failure look
        // of the case before.
        screen_->displayProgress(Value(int64_t(7)));
        drain();
        const size_t before = screen_->history().size();
        const double held = heldSeconds([&] { screen_->displayUIUpdate(c.data, c.progress); });
        // displayProgress has already made the state Running. The point is that no update moves it
        // away, not even one that ends in the failure text.
        EXPECT_EQ(screen_->currentViewControllerState(), kPLGViewControllerStateRunning);
        drain();
        EXPECT_EQ(status(), c.status);
        EXPECT_TRUE(statusShown());
        EXPECT_EQ(spinnerShown(), c.spinner);
        EXPECT_EQ(checkShown(), c.check);
        EXPECT_EQ(percent(), c.percent);
        EXPECT_NEAR(held, c.held, 0.01);
        // A difference and not a total, because the history grows over the whole loop on the same
        // screen.
        EXPECT_EQ(screen_->history().size() - before, c.historyAdded);
        EXPECT_EQ(screen_->closeButton()->title(), "Close");
    }
    auto history = screen_->history();
    // Two entries remain from the table: the first case and the one without a view title. The
    // first came in as "DONE" and is stored as its looked-up text.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].getString("suiteName"), "Done");  // the suite name is a key, looked up
    EXPECT_TRUE(history[0].get("time")->isDate());
}

// Three pictures in turn: absent, present but unreadable, and valid. The two failures leave the
// image view without a superview and differ in what they log.
TEST_F(AppScreensTest, PicturesComeThroughTheAssetManager) {
    auto log = DALogCapture::install();
    load();
    // The folder has to exist before the files are written; an ofstream does not create
    // directories.
    ASSERT_TRUE(DAMakePrivateFolder(kDAAssetFolder));
    const fs::path folder = DADevicePath(kDAAssetFolder);
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the screen looks for the file.
        std::ofstream(folder / "not-a-picture.png") << "plain text, no picture";
    }
    ui::Surface picture;
    picture.width = 8;
    picture.height = 8;
    // 64 pixels for 8 × 8: the count has to match width × height for the surface to be complete.
    picture.pixels.assign(64, 0xFF3366CC);
    ASSERT_TRUE(ui::writePNG(picture, folder / "grid.png").ok());

    screen_->displayUIUpdate(Value::dictionary({{"action", "TestSuiteImage"}, {"viewTitle", "Look"},
                                                {"imageName", "absent.png"}}),
                             Value());
    drain();
    EXPECT_TRUE(log->contains("Error setting image view: ", kDALogError));
    // Tells the two failures apart: a file that is not there must not be reported as one with a
    // wrong format.
    EXPECT_FALSE(log->contains("file not a valid image format"));
    EXPECT_EQ(screen_->imageView()->superview(), nullptr);
    // Emptied so that the next checks see just the messages of the second picture.
    log->clear();

    screen_->displayUIUpdate(Value::dictionary({{"action", "TestSuiteImage"}, {"viewTitle", "Look"},
                                                {"imageName", "not-a-picture.png"}}),
                             Value());
    drain();
    EXPECT_TRUE(log->contains("Error setting image view: file not a valid image format", kDALogError));
    EXPECT_EQ(screen_->imageView()->superview(), nullptr);
    // What hideEverything left hidden stays hidden.
    EXPECT_FALSE(spinnerShown());
    EXPECT_FALSE(statusShown());

    screen_->displayUIUpdate(Value::dictionary({{"action", "TestSuiteImage"}, {"viewTitle", "Look"},
                                                {"imageName", "grid.png"}}),
                             Value());
    drain();
    layout();
    // An assertion that stops the test, since the frame checks below mean nothing for a view that
    // is not in the scroll view.
    ASSERT_EQ(screen_->imageView()->superview(), ui::ViewPtr(screen_->scrollView()));
    EXPECT_TRUE(screen_->imageView()->image());
    EXPECT_EQ(screen_->imageView()->contentMode(), ui::ContentMode::ScaleAspectFit);
    const ui::Rect frame = screen_->imageView()->frame();
    EXPECT_DOUBLE_EQ(frame.origin.y, 0);
    // 156 is the width the main view also has on the large screen, and the height is 195 - 20 =
    // 175. The frame does not follow the 8 × 8 picture; aspect fit scales the picture inside it.
    EXPECT_DOUBLE_EQ(frame.size.width, 156);
    EXPECT_DOUBLE_EQ(frame.size.height, 195 - 20);

    // The next screen takes the picture away again.
    screen_->displayWaiting();
    // The removal is queued like other display work, so the superview can be checked only after
    // this.
    drain();
    EXPECT_EQ(screen_->imageView()->superview(), nullptr);
    EXPECT_EQ(status(), "Waiting for tests…");
}

// Walks one screen through archive, unenrolment, failure and exit without reloading, so each step
// also shows that it replaces the look of the one before.
TEST_F(AppScreensTest, EndScreens) {
    load();
    screen_->displayArchived();
    drain();
    EXPECT_EQ(screen_->currentViewControllerState(), kPLGViewControllerStateEnded);
    EXPECT_EQ(status(), "All tests complete");
    EXPECT_TRUE(checkShown());
    EXPECT_FALSE(spinnerShown());
    EXPECT_EQ(screen_->closeButton()->title(), "Done");
    // The full list is compared, so archiving must make this one call and must not exit the
    // application by itself.
    EXPECT_EQ(delegateCalls_, std::vector<std::string>{"disablePreventTaskSuspend"});

    screen_->displayUnenroll();
    drain();
    EXPECT_EQ(status(), "Closing Diagnostics…");
    // The spinner returns although the archive screen before it had swapped it for the check mark.
    EXPECT_TRUE(spinnerShown());
    // The close button keeps its title and action.
    EXPECT_EQ(screen_->closeButton()->title(), "Done");

    screen_->displayFailure(std::string("Nothing works"));
    drain();
    EXPECT_EQ(screen_->currentViewControllerState(), kPLGViewControllerStateEnded);
    EXPECT_FALSE(screen_->failureView()->isHidden());
    EXPECT_TRUE(screen_->mainView()->isHidden());
    EXPECT_EQ(screen_->failureView()->title(), "Diagnostics Error");
    EXPECT_EQ(screen_->failureView()->message(), "Nothing works");
    // A running total since load(): one call from archiving, already checked above, and two more
    // from unenrolment and failure together.
    EXPECT_EQ(delegateCalls_.size(), 3u);
    // The renewals have been counted since load(), so the check asks that some took place and
    // leaves their number open.
    EXPECT_GT(backlightRenewals_, 0);

    // Cleared so that the comparison below covers displayExit alone: it must exit and make no
    // other delegate call.
    delegateCalls_.clear();
    screen_->displayExit();
    // Read before the drain on purpose: the state is Ended without waiting for queued work, while
    // the exit call is checked after the drain.
    EXPECT_EQ(screen_->currentViewControllerState(), kPLGViewControllerStateEnded);
    drain();
    EXPECT_EQ(delegateCalls_, std::vector<std::string>{"exitApplication"});
}

// Shows and hides both connection screens. Showing one hides the main view, and hiding it brings
// the main view back.
TEST_F(AppScreensTest, NetworkScreensShowAndHide) {
    auto log = DALogCapture::install();
    load();
    // The "wapi" device answer chooses the word in the message: false gives Wi-Fi, true gives
    // WLAN.
    struct Case {
        bool wapi;
        std::string message;
    };
    screen_->displayNetworkRequired();
    drain();
    EXPECT_FALSE(screen_->networkRequiredView()->isHidden());
    EXPECT_TRUE(screen_->mainView()->isHidden());
    EXPECT_EQ(screen_->networkRequiredView()->title(), "Network Unavailable");
    EXPECT_EQ(screen_->networkRequiredView()->message(), "Connect your phone to a network.");
    screen_->hideNetworkRequired();
    drain();
    EXPECT_TRUE(screen_->networkRequiredView()->isHidden());
    EXPECT_FALSE(screen_->mainView()->isHidden());
    for (const Case& c : {Case{false, "Connect your phone to Wi-Fi."}, Case{true, "Connect your phone to WLAN."}}) {
        // Changed between two shows of the same loaded screen, so the message has to be chosen
        // when the screen is shown and not once at load.
        kestros::device::setAnswerForTests("wapi", Value(c.wapi));
        screen_->displayWiFiRequired();
        drain();
        EXPECT_FALSE(screen_->wifiRequiredView()->isHidden());
        EXPECT_EQ(screen_->wifiRequiredView()->message(), c.message);
        screen_->hideWiFiRequired();
        drain();
        EXPECT_TRUE(screen_->wifiRequiredView()->isHidden());
        EXPECT_FALSE(screen_->mainView()->isHidden());
    }
    EXPECT_TRUE(log->contains("[UI] Wi-Fi required shown", kDALogInfo));
    EXPECT_TRUE(log->contains("[UI] Wi-Fi required hidden", kDALogInfo));
}

// The connection manager hides the network screens on every answer it gets: a late hide must not
// put the main view back over a failure (or over the other message screens).
TEST_F(AppScreensTest, ALateHideLeavesAnotherMessageScreenInPlace) {
    load();
    // No drain between the two display calls, so both are queued and the failure must win by order
    // alone.
    screen_->displayNetworkRequired();
    screen_->displayFailure(std::string("Nothing works"));
    drain();
    screen_->hideNetworkRequired();
    // Neither the Wi-Fi nor the out-of-space screen was shown here. Hiding a screen that is not up
    // must do nothing, and above all must not unhide the main view.
    screen_->hideWiFiRequired();
    screen_->hideOutOfSpace();
    drain();
    EXPECT_FALSE(screen_->failureView()->isHidden());
    EXPECT_TRUE(screen_->networkRequiredView()->isHidden());
    EXPECT_TRUE(screen_->mainView()->isHidden());

    // Two message screens up: hiding one leaves the other, and the main view stays hidden.
    load();
    // On the freshly loaded screen two messages are up at once. The main view may return only when
    // the last of them is hidden, which is the second hide below.
    screen_->displayNetworkRequired();
    screen_->displayWiFiRequired();
    drain();
    screen_->hideNetworkRequired();
    drain();
    EXPECT_FALSE(screen_->wifiRequiredView()->isHidden());
    EXPECT_TRUE(screen_->mainView()->isHidden());
    screen_->hideWiFiRequired();
    drain();
    EXPECT_FALSE(screen_->mainView()->isHidden());
}

// Display calls may come from a thread other than the one that owns the views. The sequence is
// built so that a swap in the order would show in the final state.
TEST_F(AppScreensTest, EngineCallsFromAnotherThreadReachTheScreenInCallOrder) {
    load();
    std::thread engine([&] {
        // Run the other way round, the hide would find nothing to hide and the network view would
        // be left showing.
        screen_->displayNetworkRequired();
        screen_->hideNetworkRequired();
        // Fifty quick updates, of which the last must win: an older one applied late would leave
        // less than 50.
        for (int64_t p = 1; p <= 50; ++p) screen_->displayProgress(Value(p));
        // Sets the failure text, which the waiting screen in the next call has to replace. With no
        // progress and an unknown action it leaves the 50 percent alone.
        screen_->displayUIUpdate(Value::dictionary({{"action", "TestSuitePause"}, {"viewTitle", "x"}}), Value());
        screen_->displayWaiting();
        screen_->setDeviceIdentifierVisible(true, nullptr);
    });
    // Joined before the drain, so that the engine's calls have all been made by the time the queue
    // is emptied. The lambda also uses the fixture by reference, so the thread must not outlast
    // the test.
    engine.join();
    drain();
    EXPECT_TRUE(screen_->networkRequiredView()->isHidden());
    EXPECT_EQ(percent(), 50);
    EXPECT_EQ(status(), "Waiting for tests…");
    EXPECT_FALSE(screen_->deviceIdentifier()->isHidden());
    EXPECT_EQ(screen_->currentViewControllerState(), kPLGViewControllerStateRunning);
}

TEST_F(AppScreensTest, ACrownReleaseOnTheWaitingScreenOpensTheCloseSheetWhoseConfirmUnenrols) {
    load();
    // Moves the screen from just loaded into a session, which is what makes the sheet's Close
    // unenrol at the end instead of exiting.
    screen_->displayWaiting();
    drain();
    auto monitor = DAHIDButtonEventMonitor::sharedInstance();
    // Presses are ignored; a release taps Close.
    screen_->buttonEventMonitorDidReceiveButtonEvent(*monitor, 0);
    // Events 0 and 2 are the presses and 1 and 3 the releases; both releases are used further down
    // to open a sheet.
    screen_->buttonEventMonitorDidReceiveButtonEvent(*monitor, 2);
    // Gives a sheet time to appear, so that finding none means the presses were ignored and not
    // that it was too early to tell.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(screen_->closeSheet(), nullptr);
    screen_->buttonEventMonitorDidReceiveButtonEvent(*monitor, 1);
    advance(std::chrono::seconds(1));
    auto sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen_->closeSheet());
    // Stops here if there is no sheet or it is of another type, because the checks below use the
    // pointer.
    ASSERT_TRUE(sheet);
    EXPECT_EQ(screen_->presentedViewController(), ui::ViewControllerPtr(sheet));
    EXPECT_EQ(sheet->alertTitle(), std::nullopt);
    EXPECT_EQ(sheet->message(), DALocalizedString("EXIT_DIAGNOSTICS_SESSION_BODY"));
    // Item 0 is Close and item 1 cancels. The selections below go by index, so this order matters
    // to them.
    ASSERT_EQ(sheet->items().size(), 2u);
    EXPECT_EQ(sheet->items()[0]->title(), "Close");
    // Both an unset variable and an empty one skip the picture; the folder named must exist
    // already.
    if (const char* keep = std::getenv("KESTROS_SCREENSHOT_DIR"); keep && *keep) {
        sheet->view()->layoutIfNeeded();
        ASSERT_TRUE(ui::renderViewToPNG(*sheet->view(), fs::path(keep) / "root-close-sheet.png").ok());
    }
    // Cancelling changes nothing.
    EXPECT_TRUE(sheet->selectItemAtIndex(1));
    // Lets the cancelled sheet go away before the next release asks for a new one.
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(delegateCalls_.empty());

    screen_->buttonEventMonitorDidReceiveButtonEvent(*monitor, 3);
    advance(std::chrono::seconds(1));
    // Fetched anew: the pointer held so far belongs to the sheet that was cancelled.
    sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen_->closeSheet());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->selectItemAtIndex(0));
    drain();
    EXPECT_EQ(delegateCalls_, std::vector<std::string>{"handleCloseApplicationEvent"});
}

// The counterpart of the test above: the same sheet and the same item, but before a session or
// after its end the result is a plain exit.
TEST_F(AppScreensTest, CloseOutsideASessionExitsAndDoneExitsWithoutASheet) {
    load();
    // Just loaded (state 0): the sheet's Close exits without unenrolment.
    screen_->closeButton()->sendActions();
    advance(std::chrono::seconds(1));
    auto sheet = std::dynamic_pointer_cast<DAAlertSheetController>(screen_->closeSheet());
    ASSERT_TRUE(sheet);
    sheet->selectItemAtIndex(0);
    drain();
    EXPECT_EQ(delegateCalls_, std::vector<std::string>{"exitApplication"});

    // The archive call below adds its own entry, so the final list starts from empty and shows
    // both calls in order.
    delegateCalls_.clear();
    screen_->displayArchived();
    drain();
    // The same release event that opened the sheet on the waiting screen. The button is now Done,
    // so it exits directly, and a drain is enough because no sheet has to appear.
    screen_->buttonEventMonitorDidReceiveButtonEvent(*DAHIDButtonEventMonitor::sharedInstance(), 1);
    drain();
    EXPECT_EQ(delegateCalls_, (std::vector<std::string>{"disablePreventTaskSuspend", "exitApplication"}));
}

TEST_F(AppScreensTest, HistoryOpensOnTheNavigationController) {
    load();
    // A start without progress adds its suite to the history and blocks for 1 second, as in the
    // update table, so this loop takes about 3 seconds on the process clock.
    for (const char* suite : {"Buttons", "Display", "Crown"})
        screen_->displayUIUpdate(
            Value::dictionary({{"action", "TestSuiteStarting"}, {"viewTitle", suite}, {"suiteName", suite}}),
            Value(int64_t(-1)));
    drain();
    screen_->historyButton()->sendActions();
    // Allows for the push onto the navigation controller before its top is read.
    advance(std::chrono::seconds(1));
    auto history = std::dynamic_pointer_cast<PLGHistoryViewController>(navigation_->topViewController());
    ASSERT_TRUE(history);
    ASSERT_EQ(history->history().size(), 3u);
    // First and last entries together fix the order: oldest first, in the order the suites
    // started.
    EXPECT_EQ(history->history()[0].suiteName, "Buttons");
    EXPECT_EQ(history->history()[2].suiteName, "Crown");
}

// Sets the label height by hand and calls the adjustment directly, so the rule can be tested for
// one, two and three lines without depending on how the platform's fonts wrap a text.
TEST_F(AppScreensTest, IdentifierBandAndWrapConstraints) {
    // The status label's height after its text: one line is 18 (compact) or 19.5 (large) high in
    // the wrist UI's fonts; more than 36 / 39 is three lines.
    struct Case {
        const char* name;
        bool compact;
        double labelHeight;
        bool identifier;
        // Expected constants of four constraints: above the main view, between main view and
        // identifier band, between band and Close, and the band's own height.
        double top, band, bandToClose, bandHeight;
    };
    // Three lines shift both main constants by the same step. Large moves 19: 42.5 - 19 = 23.5
    // above and 42.5 + 19 = 61.5 below. Compact moves 18: 33.25 - 18 = 15.25 and 33.25 + 18 =
    // 51.25. Exactly 39 or 36 still counts as two lines and moves nothing. With the identifier
    // shown, the gap follows the label instead: 39 - 16 = 23, and the band opens to 50.
    const Case cases[] = {
        {"large, one line, no identifier", false, 19.5, false, 42.5, 42.5, 0, 0},
        {"large, two lines, identifier", false, 39, true, 42.5, 39 - 16, -3, 50},
        {"large, three lines, no identifier", false, 58.5, false, 23.5, 61.5, 0, 0},
        {"compact, one line, no identifier", true, 18, false, 33.25, 33.25, 0, 0},
        {"compact, two lines, no identifier", true, 36, false, 33.25, 33.25, 0, 0},
        {"compact, three lines, no identifier", true, 54, false, 15.25, 51.25, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Variant, then reset, then load(): the screen takes its size-dependent constants from the
        // compact answer, so it has to be built after both.
        ui::Screen::main().setVariant(c.compact ? ui::DeviceVariant::Compact : ui::DeviceVariant::Regular);
        resetDeviceCompactAnswers();
        load();
        screen_->displayDeviceIdentifier("FIELD-07", nullptr);
        screen_->setDeviceIdentifierVisible(c.identifier, nullptr);
        drain();
        EXPECT_EQ(screen_->deviceIdentifier()->isHidden(), !c.identifier);
        auto label = screen_->mainView()->statusLabel();
        // Done after the drain and followed by no layout pass until the constants have been read,
        // since such a pass may give the label its own height again.
        ui::Rect frame = label->frame();
        frame.size.height = c.labelHeight;
        label->setFrame(frame);
        // Confirms that the adjustment will read the height just set; otherwise the table would be
        // testing some other line count.
        ASSERT_DOUBLE_EQ(screen_->mainView()->statusLabelHeight(), c.labelHeight);
        screen_->adjustConstraintsIfLabelWrapsToThreeLines();
        EXPECT_DOUBLE_EQ(screen_->viewToMainViewConstraint->constant(), c.top);
        EXPECT_DOUBLE_EQ(screen_->mainViewToDeviceIdentifierContainerConstraint->constant(), c.band);
        EXPECT_DOUBLE_EQ(screen_->closeButtonToDeviceIdentifierContainerConstraint->constant(), c.bandToClose);
        EXPECT_DOUBLE_EQ(screen_->deviceIdentifierContainerHeightConstraint->constant(), c.bandHeight);
        // From here on the constants must show up in real frames: the band is 0 high without the
        // identifier and 50 with it.
        layout();
        EXPECT_DOUBLE_EQ(screen_->deviceIdentifierContainer()->frame().size.height, c.bandHeight);
        EXPECT_DOUBLE_EQ(screen_->closeButton()->frame().size.height, c.compact ? 37.5 : 40);
        // The history button is 2 narrower than the main view: 154 on the large screen and 134 on
        // the compact one.
        EXPECT_DOUBLE_EQ(screen_->historyButton()->frame().size.width, (c.compact ? 136 : 156) - 2);
        EXPECT_DOUBLE_EQ(screen_->mainView()->frame().size.width, c.compact ? 136 : 156);
        const ui::Rect close = screen_->closeButton()->frame();
        const ui::Rect history = screen_->historyButton()->frame();
        // The history button sits 4 below Close, whatever the band above them does.
        EXPECT_DOUBLE_EQ(history.origin.y, close.origin.y + close.size.height + 4);
        const double middle = screen_->scrollView()->bounds().size.width / 2;
        EXPECT_DOUBLE_EQ(close.origin.x + close.size.width / 2, middle);
        EXPECT_DOUBLE_EQ(history.origin.x + history.size.width / 2, middle);
    }
}

// With the real status text on one line, the identifier band grows by that line: the label's
// own one-line height in this platform's fonts, not a fixed figure.
TEST_F(AppScreensTest, TheIdentifierBandTakesTheRealOneLineHeight) {
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "large");
        ui::Screen::main().setVariant(compact ? ui::DeviceVariant::Compact : ui::DeviceVariant::Regular);
        resetDeviceCompactAnswers();
        load();
        // A one-line status on both sizes ("Waiting for tests…" takes two on the compact one).
        screen_->displayUIUpdate(Value::dictionary({{"action", "TestSuiteComplete"}, {"viewTitle", "Buttons"}}),
                                 Value(int64_t(0)));
        drain();
        // The label needs its laid-out height before the identifier is shown, because showing it
        // runs the adjustment that reads this height.
        layout();
        screen_->displayDeviceIdentifier("K7", nullptr);
        screen_->setDeviceIdentifierVisible(true, nullptr);
        drain();
        EXPECT_EQ(status(), "Buttons");
        EXPECT_EQ(screen_->deviceIdentifier()->identifierLabel()->text(), "K7");
        const double line = screen_->mainView()->statusLabelHeight();
        // With a height of 0 the sums below would hold without saying anything about the line.
        ASSERT_GT(line, 0);
        EXPECT_NEAR(line, ui::text::lineHeight(screen_->mainView()->statusLabel()->font()), 1e-9);
        // Set by showing the identifier: nobody called the adjustment here.
        const double base = compact ? 45 : 50;
        // The base for the size plus one line. If the large font's line were 19.5, the band would
        // be 50 + 19.5 = 69.5 high and the gap above it 19.5 - 16 = 3.5.
        EXPECT_DOUBLE_EQ(screen_->deviceIdentifierContainerHeightConstraint->constant(), base + line);
        EXPECT_DOUBLE_EQ(screen_->mainViewToDeviceIdentifierContainerConstraint->constant(), line - 16);
        layout();
        EXPECT_DOUBLE_EQ(screen_->deviceIdentifierContainer()->frame().size.height, base + line);
        // Hiding must undo both changes: the band closes to 0 and the gap returns to the value it
        // has without an identifier.
        screen_->setDeviceIdentifierVisible(false, nullptr);
        drain();
        EXPECT_DOUBLE_EQ(screen_->deviceIdentifierContainerHeightConstraint->constant(), 0);
        EXPECT_DOUBLE_EQ(screen_->mainViewToDeviceIdentifierContainerConstraint->constant(), compact ? 33.25 : 42.5);
    }
}

// The content is as high as the history button's bottom + 1 (the low-priority bottom pin stands
// for it), and the end of the session scrolls the history button into view.
TEST_F(AppScreensTest, TheContentEndsBelowTheHistoryButtonWhichTheEndScrollsTo) {
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "large");
        ui::Screen::main().setVariant(compact ? ui::DeviceVariant::Compact : ui::DeviceVariant::Regular);
        resetDeviceCompactAnswers();
        load();
        // The frame is in the scroll view's content coordinates, which scrolling does not change,
        // so it can still be compared with the offset after the session ends.
        const ui::Rect history = screen_->historyButton()->frame();
        const double bottom = history.origin.y + history.size.height;
        // The content has to be taller than the visible part, or there would be nothing to scroll
        // and the checks after displayArchived would prove nothing.
        ASSERT_GT(bottom + 1, screen_->scrollView()->bounds().size.height);
        EXPECT_DOUBLE_EQ(screen_->scrollView()->contentSize().height, bottom + 1);
        EXPECT_DOUBLE_EQ(screen_->scrollView()->contentOffset().y, 0);
        screen_->displayArchived();
        drain();
        // Time for the scrolling to finish; read earlier, the offset could still be on its way.
        advance(std::chrono::seconds(3));
        layout();
        const double top = screen_->scrollView()->contentOffset().y;
        const double height = screen_->scrollView()->bounds().size.height;
        EXPECT_GT(top, 0);
        // The button is in view when its top is not above the offset and its bottom not below
        // offset + visible height. The small allowance absorbs floating-point rounding.
        EXPECT_GE(history.origin.y, top);
        EXPECT_LE(bottom, top + height + 1e-9);
    }
}

TEST_F(AppScreensTest, AShortMessageLeavesTheMessageConstraintsAtZero) {
    load();
    screen_->displayNetworkRequired();
    drain();
    // 29 is the limit up to which a message leaves its view where it is; the loop below sets 45 to
    // go past it.
    ASSERT_LE(screen_->networkRequiredView()->messageLabelHeight(), 29);
    EXPECT_DOUBLE_EQ(screen_->topToNetworkRequiredViewConstraint->constant(), 0);
    EXPECT_DOUBLE_EQ(screen_->networkRequiredViewToDeviceIdentifierConstraint->constant(), 0);
    // A message taller than 29 moves the view by half the offset d each way, on every message view.
    struct View {
        const char* name;
        // Functions and not stored pointers, because load() builds a new screen for each round:
        // views and constraints taken while the table is made would belong to a screen already
        // replaced.
        std::function<void()> show;
        std::function<std::shared_ptr<PLGContentUnavailableView>()> view;
        std::function<ui::LayoutConstraintPtr()> top, bottom;
    };
    // One row per message view, each with its own pair of constraints. A pair attached to the
    // wrong view would move a screen that is not showing.
    const View views[] = {
        {"failure", [&] { screen_->displayFailure(std::string("A failure message long enough to need three lines.")); },
         [&] { return screen_->failureView(); }, [&] { return screen_->topToFailureViewConstraint; },
         [&] { return screen_->failureViewToDeviceIdentifierConstraint; }},
        {"network", [&] { screen_->displayNetworkRequired(); }, [&] { return screen_->networkRequiredView(); },
         [&] { return screen_->topToNetworkRequiredViewConstraint; },
         [&] { return screen_->networkRequiredViewToDeviceIdentifierConstraint; }},
        {"wi-fi", [&] { screen_->displayWiFiRequired(); }, [&] { return screen_->wifiRequiredView(); },
         [&] { return screen_->topToWifiRequiredViewConstraint; },
         [&] { return screen_->wifiRequiredViewToDeviceIdentifierConstraint; }},
        {"out of space", [&] { screen_->displayOutOfSpace(); }, [&] { return screen_->noFreeSpaceView(); },
         [&] { return screen_->topToNoFreeSpaceViewConstraint; },
         [&] { return screen_->noFreeSpaceViewToDeviceIdentifierConstraint; }},
    };
    // Two sizes times four views gives eight rounds, each on a fresh screen, so an offset from one
    // round cannot carry into the next.
    for (bool compact : {false, true}) {
        for (const View& v : views) {
            SCOPED_TRACE(std::string(compact ? "compact " : "large ") + v.name);
            ui::Screen::main().setVariant(compact ? ui::DeviceVariant::Compact : ui::DeviceVariant::Regular);
            resetDeviceCompactAnswers();
            load();
            v.show();
            drain();
            layout();
            auto view = v.view();
            ui::Rect frame = view->messageLabel()->frame();
            // Set after layout(), which would otherwise be free to replace it, and past the limit
            // of 29 whatever the real text needs.
            frame.size.height = 45;
            view->messageLabel()->setFrame(frame);
            // The view is already up; showing it again makes the screen work out the constants
            // from the new label height.
            screen_->showContentUnavailableView(view, v.top(), v.bottom());
            ASSERT_GT(view->messageLabelHeight(), 29);
            const double H = screen_->scrollView()->bounds().size.height;
            const double C = screen_->closeButton()->frame().size.height;
            const double V = view->bounds().size.height;
            const double B = view->messageLabelOffsetFromBottom();
            // The expected offset, built from the same measurements. For example, on the large
            // screen H = 200, B = 40, C = 40 and V = 120 give 38 + 200 - (40 + 20 + 40 + 120 + 1)
            // = 17, so the bottom constant is 8.5 and the top one -8.5.
            const double d = (compact ? 32.75 : 38) + H - (B + 20 + C + V + 1);
            EXPECT_DOUBLE_EQ(v.bottom()->constant(), d * 0.5);
            EXPECT_DOUBLE_EQ(v.top()->constant(), d * -0.5);
            EXPECT_FALSE(view->isHidden());
            EXPECT_TRUE(screen_->mainView()->isHidden());
        }
    }
}

// A picture of each root screen, written to the test's folder and checked not blank.
TEST_F(AppScreensTest, RootScreenPictures) {
    // One load for the whole series: the shots follow one another on the same screen, so their
    // order matters and each starts from what the one before left up.
    load();
    struct Shot {
        const char* file;
        std::function<void()> show;
        // Empty for screens made of text, where the count over the whole picture is enough.
        // Spinner and check mark get their own check, since a missing sprite would not show next
        // to a lit status text.
        std::function<ui::ViewPtr()> drawn = {};  // a view whose own region must be lit
    };
    auto spinner = [&] { return ui::ViewPtr(screen_->mainView()->progressActivityView()); };
    const Shot shots[] = {
        {"root-waiting.png", [&] { screen_->displayWaiting(); }, spinner},
        {"root-progress.png",
         [&] {
             screen_->displayUIUpdate(
                 Value::dictionary({{"action", "TestSuiteStarting"}, {"viewTitle", "Buttons"}, {"suiteName", "Buttons"}}),
                 Value(int64_t(40)));
         },
         spinner},
        {"root-check.png", [&] { screen_->displayArchived(); },
         [&] { return ui::ViewPtr(screen_->mainView()->checkAnimationView()); }},
        {"root-failure.png", [&] { screen_->displayFailure(std::string("This device could not be enrolled.")); }},
        {"root-network.png", [&] { screen_->displayNetworkRequired(); }},
        {"root-identifier.png",
         [&] {
             // The failure and network shots before this one are both still up, and the main view
             // stays hidden until both have been taken down.
             screen_->hideNetworkRequired();
             screen_->hideContentUnavailableView(screen_->failureView());
             screen_->displayWaiting();
             screen_->displayDeviceIdentifier("K7", nullptr);
             screen_->setDeviceIdentifierVisible(true, nullptr);
         }},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.file);
        shot.show();
        // Lets animations and scrolling come to rest, so that the picture and the offset used
        // below agree.
        advance(std::chrono::seconds(2));
        layout();
        auto surface = ui::renderView(*screen_->scrollView());
        ASSERT_TRUE(surface.ok());
        size_t lit = 0;
        // The mask leaves out the top byte, so a pixel with its other three bytes zero counts as
        // dark whatever that byte holds.
        for (uint32_t p : surface->pixels)
            if ((p & 0x00FFFFFF) != 0) ++lit;
        // More than one pixel in 200 must be lit: for a picture of 40,000 pixels, at least 201.
        EXPECT_GT(lit, surface->pixels.size() / 200) << "the screen is blank";
        if (shot.drawn) {
            auto view = shot.drawn();
            ASSERT_FALSE(view->isHidden());
            // First into content coordinates, then less the scroll offset, which gives the
            // position in the visible part that was rendered.
            ui::Rect r = view->convertRectTo(view->bounds(), screen_->scrollView().get());
            r.origin.y -= screen_->scrollView()->contentOffset().y;
            // Pixels per layout unit: a surface 312 wide for bounds of 156 gives 2, and a view at
            // x = 10 then starts at pixel 20.
            const double scale = double(surface->width) / screen_->scrollView()->bounds().size.width;
            // Cut to the surface on all four sides, so that the loop below cannot index outside
            // the pixels for a view that is partly scrolled away.
            const int x0 = std::max(0, int(r.origin.x * scale)), y0 = std::max(0, int(r.origin.y * scale));
            const int x1 = std::min(int(surface->width), int((r.origin.x + r.size.width) * scale));
            const int y1 = std::min(int(surface->height), int((r.origin.y + r.size.height) * scale));
            // A view wholly outside the picture leaves an empty or negative span. Stopping here
            // also keeps the product below from being zero or negative before it becomes a size_t.
            ASSERT_GT(x1 - x0, 0);
            ASSERT_GT(y1 - y0, 0);
            size_t regionLit = 0;
            // Pixels are stored row by row, so (x, y) is at y × width + x; the row is widened to
            // size_t before multiplying.
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if ((surface->pixels[size_t(y) * surface->width + x] & 0x00FFFFFF) != 0) ++regionLit;
            // One pixel in 20 of the view's own region: a 100 × 100 region needs more than 500 lit
            // ones.
            EXPECT_GT(regionLit, size_t((x1 - x0) * (y1 - y0)) / 20) << view->className() << " is not drawn";
        }
        // Written to the test's own folder in any case; the copy below is made only when the
        // environment variable names a folder.
        const fs::path path = root() / shot.file;
        ASSERT_TRUE(ui::renderViewToPNG(*screen_->scrollView(), path).ok());
        EXPECT_GT(fs::file_size(path), 0u);
        // To look at them: KESTROS_SCREENSHOT_DIR=<folder>.
        if (const char* keep = std::getenv("KESTROS_SCREENSHOT_DIR"); keep && *keep)
            fs::copy_file(path, fs::path(keep) / shot.file, fs::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace diagnostics
