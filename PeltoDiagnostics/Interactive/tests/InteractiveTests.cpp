// The interactive tests: images gathered in order before anything is shown (the first failure
// ends the test without a screen and without asking for the rest), then the test's own screen
// presented full-screen over the app's root screen.
#include <gtest/gtest.h>

#include <fstream>

#include "PeltoDiagnostics/Drivers/QuillonVesmoHIDDevice.h"
#include "PeltoDiagnostics/TestScreens/DAButtonViewController.h"
#include "PeltoDiagnostics/TestScreens/DADisplayViewController.h"
#include "PeltoDiagnostics/Interactive/DAInteractiveTests.h"
#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/device/HIDDeviceManager.h"
#include "kestros/dwx/DWXCallCenterClient.h"
#include "kestros/security/Digest.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Window.h"

#include "PeltoDiagnostics/TestScreens/tests/ScreenTestSupport.h"

namespace diagnostics {
namespace {

using screentests::RootScreen;
namespace fs = std::filesystem;
using kestros::plist::Value;

Value names(std::initializer_list<const char*> list) {
    std::vector<Value> values;
    for (const char* n : list) values.emplace_back(n);
    return Value::array(std::move(values));
}

class InteractiveTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // No call services daemon here.
        DWXCallCenterClient::setDaemonConnectionEnabled(false);
        capture = DALogCapture::install();
        window = kestros::ui::Window::create();
        root = kestros::ui::makeViewController<RootScreen>();
        nav = kestros::ui::NavigationController::create(root);
        root->setPrimaryNavigationController(nav);
        window->setRootViewController(nav);
        // The server has no asset: each request is recorded and fails.
        DAAssetManager::sharedInstance()->setTransport(
            [this](const DAAssetDownloadRequest& request, std::shared_ptr<DAAssetDownloadEvents> events) {
                requested.push_back(request.url.substr(request.url.rfind('/') + 1));
                events->didCompleteWithError(DAError::withDescription("NSURLErrorDomain", -1004, "No server"));
            });
        ASSERT_TRUE(DAMakePrivateFolder(kDAAssetFolder).ok());
    }
    void TearDown() override {
        capture.reset();
        DWXCallCenterClient::resetForTests();
        DWXCallCenterClient::setDaemonConnectionEnabled(true);
        DeviceTest::TearDown();
    }
    // An asset already downloaded (served from disk without a request).
    std::string downloaded(const std::string& name) {
        const fs::path p = DAAssetManager::assetFolder() / name;
        std::ofstream(p, std::ios::binary) << "image " << name;
        return p.string();
    }
    template <class T>
    std::shared_ptr<T> start(Value parameters, int64_t id, bool cancelAtOnce = false) {
        auto test = std::make_shared<T>();
        test->setParameters(std::move(parameters));
        test->setNavigationController(nav);
        test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), id));
        test->start();
        if (cancelAtOnce) test->cancel();
        drain();
        return test;
    }
    std::shared_ptr<kestros::ui::ViewController> visible() { return nav->visibleViewController(); }
    // A screen left up holds its test, which holds the navigation: the server's cancel ends both.
    void cancelAndDismiss(const std::shared_ptr<DATestViewOperation>& test) {
        test->cancel();
        advance(std::chrono::seconds(2));  // the dismissal's animation
        EXPECT_TRUE(test->isFinished());
        EXPECT_EQ(visible(), root);
    }

    std::shared_ptr<DALogCapture> capture;
    std::shared_ptr<kestros::ui::Window> window;
    std::shared_ptr<RootScreen> root;
    std::shared_ptr<kestros::ui::NavigationController> nav;
    std::vector<std::string> requested;
};

TEST_F(InteractiveTest, AFailedImageEndsTheTestWithoutAScreenOrTheLaterImages) {
    struct Case {
        const char* name;
        bool button;
        int64_t status;
        const char* logLine;
    } cases[] = {
        {"button", true, -4, "Failed to download asset for Button/Switch Input Test: "},
        {"display", false, -2, "Failed to download asset for Display Pattern Tool: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requested.clear();
        capture->clear();
        downloaded("first.png");
        const Value list = names({"first.png", "second.png", "third.png"});
        std::shared_ptr<DATestViewOperation> test =
            c.button ? std::static_pointer_cast<DATestViewOperation>(start<DAButtonTest>(Value::dictionary({{"images", list}}), 3939))
                     : std::static_pointer_cast<DATestViewOperation>(start<DADisplayTest>(Value::dictionary({{"testImages", list}}), 3906));
        EXPECT_EQ(test->testResult()->testStatus(), c.status);
        EXPECT_TRUE(test->isFinished());
        EXPECT_EQ(visible(), root);
        EXPECT_FALSE(test->weakViewController());
        // Two attempts at the second image; the third is never asked for.
        EXPECT_EQ(requested, (std::vector<std::string>{"second.png", "second.png"}));
        EXPECT_TRUE(capture->contains(c.logLine, kDALogError));
    }
}

TEST_F(InteractiveTest, ButtonImagesAreRequiredButMayBeEmpty) {
    auto none = start<DAButtonTest>(Value::dictionary({}), 3939);
    EXPECT_EQ(none->testResult()->testStatus(), -3);
    EXPECT_TRUE(none->isFinished());
    EXPECT_EQ(visible(), root);
    EXPECT_TRUE(capture->contains("Invalid image asset specified for Button/Switch Input Test", kDALogError));

    // An empty list reaches the screen, which has no picture to show: -3 all the same.
    capture->clear();
    auto empty = start<DAButtonTest>(Value::dictionary({{"images", Value::array({})}}), 3939);
    advance(std::chrono::seconds(2));
    EXPECT_EQ(empty->testResult()->testStatus(), -3);
    EXPECT_TRUE(empty->isFinished());
    EXPECT_EQ(visible(), root);
    EXPECT_TRUE(requested.empty());
    EXPECT_TRUE(capture->contains("Invalid image asset specified for Button/Switch Input Test", kDALogError));
}

TEST_F(InteractiveTest, ScreensGetTheLocalImagesInOrder) {
    const std::string b = downloaded("b.png");
    const std::string a = downloaded("a.png");
    auto test = start<DAButtonTest>(Value::dictionary({{"images", names({"b.png", "a.png"})}}), 3939);
    auto button = std::dynamic_pointer_cast<DAButtonViewController>(visible());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->buttonTestImages(), (std::vector<std::string>{b, a}));
    EXPECT_TRUE(requested.empty());
    button.reset();
    cancelAndDismiss(test);
}

TEST_F(InteractiveTest, DisplayWithoutImagesAndTheOtherScreens) {
    // The crown screen needs its sensor.
    kestros::device::hid::simulator::addDevice(
        Value::dictionary({{kestros::device::hid::kDeviceUsagePageKey, Value(kQuillonVesmoUsagePage)},
                           {kestros::device::hid::kDeviceUsageKey, Value(kQuillonVesmoUsage)}}));
    const Value area = Value::dictionary({{"area", Value::dictionary({{"xPos", Value(int64_t(20))},
                                                                      {"yPos", Value(int64_t(40))},
                                                                      {"width", Value(int64_t(100))},
                                                                      {"height", Value(int64_t(60))}})}});
    struct Case {
        int64_t id;
        std::function<std::shared_ptr<DATestViewOperation>()> make;
        const char* screen;
        Value parameters;
        Value specifications;
    } cases[] = {
        {3906, [] { return std::make_shared<DADisplayTest>(); }, "DADisplayViewController",
         Value::dictionary({{"drawColor", Value("FF0000")}, {"minimumSquareLength", Value(int64_t(20))},
                            {"randomizeImageOrder", Value(false)}}),
         Value::dictionary({})},
        {3983, [] { return std::make_shared<DADigitalCrownTest>(); }, "DADigitalCrownViewController",
         Value::dictionary({{"direction", names({"Up"})}}), Value::dictionary({{"fullRotationStepCount", Value(int64_t(12))}})},
        {3903, [] { return std::make_shared<DATouchResponseTest>(); }, "DATouchResponseViewController",
         Value::dictionary({{"touchMap", area}, {"blockColor", Value("00FF00")}, {"timeoutSeconds", Value(int64_t(30))}}),
         Value::dictionary({})},
        {3904, [] { return std::make_shared<DATouchAccuracyTest>(); }, "DATouchAccuracyViewController",
         Value::dictionary({{"blockWidth", Value(int64_t(40))}, {"blockHeight", Value(int64_t(40))},
                            {"positions", Value::array({Value::dictionary({{"xPos", Value(int64_t(78))},
                                                                           {"yPos", Value(int64_t(97))}})})}}),
         Value::dictionary({})},
        {3905, [] { return std::make_shared<DAUnexpectedTouchTest>(); }, "DAUnexpectedTouchViewController",
         Value::dictionary({{"touchMap", area}, {"fadeColor", Value("333333")}, {"touchColor", Value("FF0000")},
                            {"minutesToRun", Value(int64_t(5))}}),
         Value::dictionary({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        auto test = c.make();
        test->setParameters(c.parameters);
        test->setSpecifications(c.specifications);
        test->setNavigationController(nav);
        test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), c.id));
        test->start();
        drain();
        auto screen = std::dynamic_pointer_cast<DATestViewController>(visible());
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->className(), c.screen);
        EXPECT_TRUE(screen->fullScreen());
        EXPECT_EQ(screen->currentTest(), test);
        EXPECT_EQ(test->weakViewController(), screen);
        if (auto display = std::dynamic_pointer_cast<DADisplayViewController>(screen)) {
            EXPECT_TRUE(display->images().empty());
        }
        // The server's cancel takes the screen down and ends the test as cancelled.
        screen.reset();
        cancelAndDismiss(test);
        EXPECT_EQ(test->testResult()->testStatus(), -900);
    }
    EXPECT_TRUE(requested.empty());
}

// A screen that cannot be built ends its test once, with its own status, and no screen shows.
TEST_F(InteractiveTest, ACrownTestWithoutItsSettingsEndsAtOnce) {
    auto test = start<DADigitalCrownTest>(Value::dictionary({{"direction", names({"Up"})}}), 3983);
    advance(std::chrono::seconds(2));
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), -3);
    EXPECT_EQ(visible(), root);
    EXPECT_FALSE(test->weakViewController());
}

TEST_F(InteractiveTest, ACancelWhileImagesAreFetchedShowsNoScreen) {
    downloaded("a.png");
    auto test = start<DAButtonTest>(Value::dictionary({{"images", names({"a.png"})}}), 3939, /*cancelAtOnce=*/true);
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), -900);
    EXPECT_EQ(visible(), root);
    EXPECT_FALSE(test->weakViewController());
}

// The server cancels the test while its first image downloads: the download still succeeds, but
// the test asks for no more images, sets no status of its own and ends as cancelled.
TEST_F(InteractiveTest, ACancelDuringTheDownloadsStopsThemAndEndsCancelled) {
    auto test = std::make_shared<DAButtonTest>();
    test->setParameters(Value::dictionary({{"images", names({"first.png", "second.png"})}}));
    test->setNavigationController(nav);
    test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), 3939));
    const fs::path served = DeviceTest::root() / "served.png";
    DAAssetManager::sharedInstance()->setTransport(
        [this, test, served](const DAAssetDownloadRequest& request, std::shared_ptr<DAAssetDownloadEvents> events) {
            requested.push_back(request.url.substr(request.url.rfind('/') + 1));
            if (requested.size() == 1) test->cancel();
            const std::string body = "image " + requested.back();
            std::ofstream(served, std::ios::binary) << body;
            std::string md5;
            for (uint8_t b : kestros::security::digest(kestros::security::DigestAlgorithm::Md5, body)) {
                static const char* kHex = "0123456789abcdef";
                md5 += kHex[b >> 4];
                md5 += kHex[b & 15];
            }
            events->didFinishDownloadingToFile(served, {{"VQT-file-MD5", md5}});
            events->didCompleteWithError(std::nullopt);
        });
    test->start();
    drain();
    EXPECT_EQ(requested, (std::vector<std::string>{"first.png"}));
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), -900);
    EXPECT_EQ(visible(), root);
    EXPECT_FALSE(test->weakViewController());
}

}  // namespace
}  // namespace diagnostics
