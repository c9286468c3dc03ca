// The clock-face performance tests: what each reports around its measured step, against the
// shell's clock view controller as the kit drives it.

#include <gtest/gtest.h>

#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Testing/WLXClockFaceTestKit.h"
#include "Whirlex/Testing/WLXNamedTests.h"
#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using kestros::plist::Value;
using namespace std::chrono_literals;
using Reports = std::vector<std::string>;

class ClockFaceTestsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        clock_ = PKCClockViewController::sharedClockViewController();
        kit_ = std::make_shared<WLXClockViewControllerTestKit>(clock_);
        env_.report = [this](const std::string& r) { reports_.push_back(r); };
        env_.reportSubTest = [this](const std::string& kind, const std::string& sub, const std::string& test) {
            reports_.push_back(kind + "SubTest " + sub + " forTest " + test);
        };
        env_.clockKit = kit_;
        // The navigation completes on a later turn, as an animated one does.
        env_.launchClock = [this](std::function<void()> done) {
            steps_.push_back("clockFace");
            kestros::dispatch::Queue::main()->async(std::move(done));
        };
        env_.zoomOutToIconField = [this](std::function<void()> done) {
            steps_.push_back("appLauncher");
            kestros::dispatch::Queue::main()->async(std::move(done));
        };
        env_.navigateToClockFace = [this](const Value& userInfo, std::function<void()> done) {
            steps_.push_back(userInfo.getBool("centerClockThenZoom").value_or(false) ? "clockFace centred" : "clockFace");
            kestros::dispatch::Queue::main()->async(std::move(done));
        };
        env_.offsetClock = [this] { steps_.push_back("offset"); };
        env_.afterNextCommit = [this](std::function<void()> block) {
            steps_.push_back("commit");
            kestros::dispatch::Queue::main()->async(std::move(block));
        };
    }
    bool run(const std::string& name, Value options = Value::dictionary({})) {
        return WLXRunNamedTest(name, options, true, env_);
    }
    std::shared_ptr<PKCClockViewController> clock_;
    std::shared_ptr<WLXClockViewControllerTestKit> kit_;
    WLXNamedTestEnvironment env_;
    Reports reports_;
    std::vector<std::string> steps_;
};

TEST_F(ClockFaceTestsTest, SwitchToFaceReportsTheSwitcherAndTheSwitchAsSubTests) {
    EXPECT_TRUE(run("switchToFaceModular"));
    drain();
    EXPECT_EQ(reports_, (Reports{"started switchToFaceModular",
                                 "startedSubTest bringUpFaceSwitcher forTest switchToFaceModular",
                                 "finishedSubTest bringUpFaceSwitcher forTest switchToFaceModular",
                                 "startedSubTest switcherToDestinationFace forTest switchToFaceModular",
                                 "finishedSubTest switcherToDestinationFace forTest switchToFaceModular",
                                 "finished switchToFaceModular"}));
    EXPECT_EQ(steps_, std::vector<std::string>{"clockFace"});
    EXPECT_EQ(clock_->currentFaceDescription(), "Modular Face");
    EXPECT_FALSE(clock_->isEditing()) << "picking the face closes the switcher";
}

TEST_F(ClockFaceTestsTest, AFaceTheKitLacksFailsAndTheNameIsStillTaken) {
    EXPECT_TRUE(run("idleOnFaceNoSuchFace"));
    EXPECT_EQ(reports_, Reports{"failed idleOnFaceNoSuchFace"});
    reports_.clear();
    // Synchronous: the failure is there before the call returns.
    EXPECT_TRUE(run("createFaceNoSuchFace"));
    EXPECT_EQ(reports_, Reports{"failed createFaceNoSuchFace"});
    reports_.clear();
    EXPECT_TRUE(run("createFaceChronograph"));
    EXPECT_EQ(reports_, (Reports{"started createFaceChronograph", "finished createFaceChronograph"}));
    EXPECT_EQ(kit_->createdFaces(), std::vector<std::string>{"Chronograph"});
    drain();
    EXPECT_TRUE(steps_.empty());
}

TEST_F(ClockFaceTestsTest, IdleOnFaceFinishesAfterTheIdleDuration) {
    EXPECT_TRUE(run("idleOnFaceSimple", Value::dictionary({{"idleDuration", Value(2.5)}})));
    drain();
    EXPECT_EQ(reports_, Reports{"started idleOnFaceSimple"});
    advance(2400ms);
    EXPECT_EQ(reports_.size(), 1u);
    advance(200ms);
    EXPECT_EQ(reports_, (Reports{"started idleOnFaceSimple", "finished idleOnFaceSimple"}));
}

TEST_F(ClockFaceTestsTest, ScrubWithoutDurationMakesOneStepAndOneSecondMakes101) {
    EXPECT_TRUE(run("scrubTimeTravelOnFaceUtility"));
    drain();
    ASSERT_EQ(reports_, Reports{"started scrubTimeTravelOnFaceUtility"});
    EXPECT_TRUE(kit_->isScrubbing());
    advance(9ms);
    EXPECT_EQ(reports_.size(), 1u);
    advance(2ms);
    EXPECT_EQ(reports_.back(), "finished scrubTimeTravelOnFaceUtility");
    EXPECT_FALSE(kit_->isScrubbing()) << "the finish leaves time travel";

    reports_.clear();
    double lastOffset = 0;
    EXPECT_TRUE(run("scrubTimeTravelOnFaceUtility", Value::dictionary({{"scrubDuration", Value(1.0)}})));
    drain();
    // 101 steps of 0.009999999776 s each, every one 100 times that further in face time.
    for (int i = 0; i < 100; ++i) {
        advance(10ms);
        lastOffset = clock_->timeOffset();
    }
    EXPECT_EQ(reports_, Reports{"started scrubTimeTravelOnFaceUtility"});
    advance(10ms);
    EXPECT_EQ(reports_.back(), "finished scrubTimeTravelOnFaceUtility");
    EXPECT_GT(lastOffset, 99.0);
    EXPECT_LT(lastOffset, 101.0);
}

TEST_F(ClockFaceTestsTest, EnterAndExitTimeTravelMeasureTheirHalf) {
    EXPECT_TRUE(run("enterTimeTravelOnFaceColor"));
    drain();
    EXPECT_EQ(reports_, (Reports{"started enterTimeTravelOnFaceColor", "finished enterTimeTravelOnFaceColor"}));
    EXPECT_FALSE(kit_->isScrubbing());
    reports_.clear();
    EXPECT_TRUE(run("exitTimeTravelOnFaceColor"));
    drain();
    EXPECT_EQ(reports_, (Reports{"started exitTimeTravelOnFaceColor", "finished exitTimeTravelOnFaceColor"}));
}

TEST_F(ClockFaceTestsTest, ToggleClockSwitcherAndOrbReportTheSwitcher) {
    EXPECT_TRUE(run("toggleClockSwitcher"));
    drain();
    EXPECT_EQ(reports_, (Reports{"started toggleClockSwitcher", "startedSubTest SwitcherBringup forTest toggleClockSwitcher",
                                 "finishedSubTest SwitcherBringup forTest toggleClockSwitcher",
                                 "startedSubTest SwitcherDismiss forTest toggleClockSwitcher",
                                 "finishedSubTest SwitcherDismiss forTest toggleClockSwitcher",
                                 "finished toggleClockSwitcher"}));
    EXPECT_FALSE(clock_->isEditing());
    reports_.clear();
    EXPECT_TRUE(run("orbToFaceLibraryFromFaceMotion"));
    drain();
    EXPECT_EQ(reports_, (Reports{"started orbToFaceLibraryFromFaceMotion", "finished orbToFaceLibraryFromFaceMotion"}));
    EXPECT_TRUE(clock_->isEditing()) << "the test ends with the switcher open";
}

TEST_F(ClockFaceTestsTest, ZoomOutAndInOnBlankUsesTheBlankLibraryAndRestoresIt) {
    EXPECT_TRUE(run("zoomOutAndInToFaceBlank"));
    EXPECT_TRUE(kit_->usesBlankFaceLibrary());
    drain();
    EXPECT_EQ(reports_, (Reports{"started zoomOutAndInToFaceBlank",
                                 "startedSubTest zoomOutToLeapdeck forTest zoomOutAndInToFaceBlank",
                                 "finishedSubTest zoomOutToLeapdeck forTest zoomOutAndInToFaceBlank",
                                 "startedSubTest zoomInToClockFace forTest zoomOutAndInToFaceBlank",
                                 "finishedSubTest zoomInToClockFace forTest zoomOutAndInToFaceBlank",
                                 "finished zoomOutAndInToFaceBlank"}));
    EXPECT_EQ(steps_, (std::vector<std::string>{"clockFace", "appLauncher", "clockFace"}));
    EXPECT_FALSE(kit_->usesBlankFaceLibrary());
    EXPECT_EQ(clock_->currentFaceDescription(), "Blank Face") << "face 0 of the blank library, then the library back";
}

TEST_F(ClockFaceTestsTest, ZoomOutAndInWithPausesWaitsOnTheFaceAndOnTheIconField) {
    EXPECT_TRUE(run("zoomOutAndInToFaceWithPausesModular",
                    Value::dictionary({{"pauseOnFaceStart", Value(1.0)}, {"pauseOnLeapdeck", Value(0.5)}})));
    drain();
    EXPECT_TRUE(reports_.empty());
    advance(1s);
    EXPECT_EQ(reports_.size(), 3u) << "started, zoom out started and finished";
    advance(400ms);
    EXPECT_EQ(reports_.size(), 3u);
    advance(100ms);
    EXPECT_EQ(reports_.back(), "finished zoomOutAndInToFaceWithPausesModular");
}

TEST_F(ClockFaceTestsTest, ZoomOutFromTheFaceOnScreenSkipsTheSettlingDelay) {
    clock_->setCurrentFaceDescription("Utility Face");
    EXPECT_TRUE(run("zoomOutFromFaceUtility"));
    drain();
    EXPECT_EQ(reports_, (Reports{"started zoomOutFromFaceUtility", "startedSubTest prepare forTest zoomOutFromFaceUtility",
                                 "finishedSubTest prepare forTest zoomOutFromFaceUtility",
                                 "startedSubTest animate forTest zoomOutFromFaceUtility",
                                 "finishedSubTest animate forTest zoomOutFromFaceUtility",
                                 "finished zoomOutFromFaceUtility"}));

    reports_.clear();
    EXPECT_TRUE(run("zoomOutFromFaceSimple"));
    drain();
    EXPECT_TRUE(reports_.empty()) << "another face settles for 0.2 s first";
    advance(200ms);
    EXPECT_EQ(reports_.size(), 6u);
    EXPECT_EQ(clock_->currentFaceDescription(), "Simple Face");
}

TEST_F(ClockFaceTestsTest, ZoomInNavigatesToTheClockOnlyForAnotherFace) {
    clock_->setCurrentFaceDescription("Color Face");
    EXPECT_TRUE(run("zoomInToFaceColor"));
    drain();
    EXPECT_EQ(steps_, (std::vector<std::string>{"appLauncher", "commit", "clockFace"}));
    EXPECT_EQ(reports_.back(), "finished zoomInToFaceColor");

    steps_.clear();
    reports_.clear();
    EXPECT_TRUE(run("offsetThenCenterZoomInToFaceModular",
                    Value::dictionary({{"offset", Value(true)}, {"centerThenZoom", Value("YES")}})));
    drain();
    advance(200ms);
    EXPECT_EQ(steps_, (std::vector<std::string>{"clockFace", "appLauncher", "offset", "commit", "clockFace centred"}));
    EXPECT_EQ(reports_.size(), 6u);
    EXPECT_EQ(reports_.back(), "finished offsetThenCenterZoomInToFaceModular");
}

TEST_F(ClockFaceTestsTest, CreateComplicationsMakesASubTestPerComplication) {
    EXPECT_TRUE(run("createComplicationsSynchronouslyOnFaceUtility"));
    drain();
    ASSERT_GE(reports_.size(), 2u);
    EXPECT_EQ(reports_.front(), "started createComplicationsSynchronouslyOnFaceUtility");
    EXPECT_EQ(reports_.back(), "finished createComplicationsSynchronouslyOnFaceUtility");
    EXPECT_EQ(reports_.size() % 2, 0u);
    EXPECT_TRUE(kit_->createdComplications().empty()) << "each complication is cleaned up after its sub-test";
}

TEST_F(ClockFaceTestsTest, ZoomOutAndInCurrentNeedsNoFace) {
    EXPECT_TRUE(run("zoomOutAndInToFaceCurrent"));
    drain();
    EXPECT_EQ(steps_, (std::vector<std::string>{"appLauncher", "clockFace"}));
    EXPECT_EQ(reports_.back(), "finished zoomOutAndInToFaceCurrent");
}

}  // namespace
}  // namespace whirlex
