// The event factory asks help mode: with help on, a two-finger double tap and hold is the label
// command (described in help) instead of the hold that stops speech.
#include <gtest/gtest.h>

#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/testing/DeviceTest.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/time/Clock.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTEventFactory.h"

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;
using namespace std::chrono_literals;
using kestros::accessibility::AXEventRecord;
using kestros::accessibility::AXHandPath;

// Stands in for both managers the factory is given, keeping the names of the commands it receives
// in order of arrival.
class RecordingManager : public SPTElementManagementProtocol, public SPTRotorManagementProtocol {
public:
    void handleEvent(std::shared_ptr<SPTEvent> event) override {
        // Idle and tracking events are left out so that a test can compare the whole list: one
        // recognized gesture leaves one entry, however many of these came around it.
        if (event->command() != SPTEventCommandIdle && event->command() != SPTEventCommandTracking)
            commands.push_back(event->command());
    }
    void setUpdateDelegate(std::weak_ptr<SPTElementUpdateProtocol>) override {}
    bool rotorEnabled() const override { return true; }
    void hideVisualRotor() override {}
    std::vector<std::string> commands;
};

// Drives a factory with two-finger records on the test's clock and observes two outcomes: the
// commands reaching the manager and the calls to the speech stopper.
class SPTCommandHelperFactoryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Help mode lives in the shared command helper, outside the fixture. It is reset before
        // and after a test so that help switched on in one test does not reach the next.
        SPTCommandHelper::resetForTests();
        SPTEventFactoryEnvironment env;
        env.physicalWidthMm = 40;
        env.physicalHeightMm = 40;
        env.screenSize = {200, 200};
        factory = SPTEventFactory::create(env);
        factory->setSoundPlayer([](const std::string&) {});
        // The argument is kept as well as the call, so a test can check both how often speech was
        // stopped and with what value.
        factory->setSpeechStopper([this](int32_t b) { stops.push_back(b); });
        manager = std::make_shared<RecordingManager>();
        factory->setElementManager(manager);
        factory->setRotorManager(manager);
    }
    void TearDown() override {
        SPTCommandHelper::resetForTests();
        // The speech stopper captures this fixture, so the factory is shut down and let go while
        // the fixture's members still exist.
        factory->shutdown();
        factory.reset();
        DeviceTest::TearDown();
    }
    // Sends one record, ms after the previous one; zero sends it without moving the clock. A lift
    // carries an empty list of paths.
    void twoFingers(int ms, bool down) {
        if (ms > 0) advance(std::chrono::milliseconds(ms));
        std::vector<AXHandPath> paths;
        if (down) {
            for (uint32_t i = 1; i <= 2; ++i) {
                AXHandPath p;
                p.index = i;
                // Fractions of the screen, not points: the fingers are at x 0.3 and 0.4, which on
                // the 200-point width is 60 and 80.
                p.location = {0.2f + 0.1f * static_cast<float>(i), 0.5f};
                p.pressure = 0.25;
                paths.push_back(p);
            }
        }
        // Needs down_ from the previous record: a first touch is 1, a touch following a touch is 2
        // and a lift is 6. Updating down_ before this line would turn a first touch into a 2.
        const uint32_t type = !down ? 6u : (down_ ? 2u : 1u);
        down_ = down;
        AXEventRecord r = AXEventRecord::hand(type, paths, kestros::time::ticks());
        r.normalized = true;
        factory->processGestureEvent(SPTGestureEvent::gestureEventWithEventRepresentation(r, {200, 200}));
    }
    // A two-finger tap, then the fingers down again and held.
    void doubleTapAndHold() {
        // With the first touch at 0 ms, the lift comes at 60 and the second touch at 160. The
        // types sent are 1, 6, 1.
        twoFingers(0, true);
        twoFingers(60, false);
        twoFingers(100, true);
        // No lift follows, so at 220 ms the fingers are still down when the caller checks the
        // result.
        advance(60ms);
    }

    std::shared_ptr<SPTEventFactory> factory;
    std::shared_ptr<RecordingManager> manager;
    std::vector<int32_t> stops;
    bool down_ = false;
};

TEST_F(SPTCommandHelperFactoryTest, InHelpATwoFingerDoubleTapAndHoldIsTheLabelCommand) {
    SPTCommandHelper::commandHelper().setHelpEnabled(true);
    doubleTapAndHold();
    EXPECT_EQ(manager->commands, std::vector<std::string>{SPTEventCommandLabelElement});
    // The label command has to replace the hold, not come in addition to it: neither the slide
    // state nor a speech stop may appear.
    EXPECT_FALSE(factory->twoFingerTapAndSlide());
    EXPECT_TRUE(stops.empty());
}

TEST_F(SPTCommandHelperFactoryTest, OutsideHelpTheHoldStopsSpeechInstead) {
    // Nothing here switches help off; the test relies on the reset in SetUp.
    doubleTapAndHold();
    EXPECT_TRUE(manager->commands.empty());
    EXPECT_TRUE(factory->twoFingerTapAndSlide());
    EXPECT_EQ(stops, std::vector<int32_t>{0});
}

// The running workspace: a flick is named by the current element's layout direction, as the
// event factory judges it.
class SPTCommandHelperWorkspaceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR);
        // The expected gesture texts are English, so the language is fixed before the workspace is
        // created.
        kestros::bundle::setPreferredLanguages({"en"});
        ax::AXPreferences::setAccessibilityEnabled(true);
        kestros::device::setScreenReaderEnabled(true);
        ax::AXPreferences::setScreenReaderUsageConfirmed(true);
        ax::AXPreferences::startInProcessRelay();
        drain();
        // The exit handler and event registration are replaced before the workspace is created, so
        // that it starts with these in place.
        SPTWorkspace::setExitHandlerForTests([](int) {});
        SPTWorkspace::setEventRegistrationForTests([] { return true; });
        SPTCommandHelper::resetForTests();
        workspace_ = SPTWorkspace::create();
        ASSERT_NE(workspace_, nullptr);
        workspace_->enableRunLoop();
        workspace_->initialize();
        drain();
        ax::SRThreadKeys::settleForTests();
        // Cleared after the speech thread has settled, so that output from starting up is not
        // counted among the requests the test expects.
        SPTOutputRequest::clearPreviousRequests();
    }
    void TearDown() override {
        SPTCommandHelper::resetForTests();
        // The resolver is set on the class, not on one factory, so it would otherwise stay in
        // force after this test.
        SPTEventFactory::setRightToLeftResolver(nullptr);
        workspace_.reset();
        ax::SRThreadKeys::settleForTests();
        SPTOutputManager::resetForTests();
        ax::SRThreadKeys::settleForTests();
        SPTWorkspace::setExitHandlerForTests(nullptr);
        SPTWorkspace::setEventRegistrationForTests(nullptr);
        ax::AXSettings::resetForTests();
        ax::AXPreferences::resetForTests();
        kestros::bundle::setPreferredLanguages({});
        DeviceTest::TearDown();
    }
    // The first spoken text of the newest request.
    static std::string lastGesture() {
        // The newest request is at index 0. With no request, or one without actions, the result is
        // an empty string, which fails a comparison instead of reading past the end.
        auto requests = SPTOutputRequest::previousRequests();
        if (requests.empty() || requests[0]->outputActions().empty()) return {};
        return requests[0]->outputActions()[0]->string();
    }
    std::shared_ptr<SPTWorkspace> workspace_;
};

TEST_F(SPTCommandHelperWorkspaceTest, AFlickToTheNextElementOfARightToLeftElementIsAFlickLeft) {
    auto& help = SPTCommandHelper::commandHelper();
    help.setHelpEnabled(true);
    // Left to right, a flick to the previous element is a flick left.
    help.processHelpForEvent(SPTEvent::touchEventWithCommand(SPTEventCommandPreviousElement));
    ASSERT_EQ(SPTOutputRequest::previousRequests().size(), 1u);
    EXPECT_EQ(lastGesture(), "One finger swipe left");
    // Right to left, the flick to the next element is the flick left. (Another command than the
    // last, so that the first description still being spoken does not hold it back.)
    SPTEventFactory::setRightToLeftResolver([](const std::shared_ptr<SPTElement>&) { return true; });
    help.processHelpForEvent(SPTEvent::touchEventWithCommand(SPTEventCommandNextElement));
    // The count matters because both commands give the same text: without a second request,
    // lastGesture would still return the first one's "One finger swipe left" and the next check
    // would pass.
    ASSERT_EQ(SPTOutputRequest::previousRequests().size(), 2u);
    EXPECT_EQ(lastGesture(), "One finger swipe left");
}

}  // namespace
}  // namespace spokeltouch
