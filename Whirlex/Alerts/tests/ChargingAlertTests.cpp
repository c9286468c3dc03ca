// The charging alert in the launched shell: placing the device on its charger shows it through the
// alert manager with the charging sound, it takes itself down 2.5 s after it appeared, a return
// to the charger while it is up restarts that time; what it shows of the battery.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXChargingAlertProvider.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Power/WLXChargingManager.h"
#include "kestros/device/SimulatedOrientation.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/device/PowerSource.h"
#include "kestros/device/Registry.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace ui = kestros::ui;
namespace device = kestros::device;

// Answers activation requests with a set result and records what the provider asks.
class ScriptedAlertSystem : public ui::WUISAlertProviderDelegate {
public:
    // With None, the default, the double takes no alert, so a test that wants the alert kept must
    // set Presentable or Topmost first.
    int result = ui::WUISAlertActivationResultNone;
    // Requests in the order they came, each as a verb, the service name and " animated" where
    // asked for. A timed takedown therefore reads differently from a plain withdrawal.
    std::vector<std::string> asked;
    // What a real alert system keeps: the alerts it took.
    std::vector<ui::WUISAlertViewControllerPtr> held;
    int alertProviderRequestActivate(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr& vc, bool animated) override {
        asked.push_back("activate " + vc->alertServiceName() + (animated ? " animated" : ""));
        // Taking the alert means owning a reference to it. With the refusing results nothing is
        // held here, so the controller lives only as long as others hold it.
        if (result == ui::WUISAlertActivationResultPresentable || result == ui::WUISAlertActivationResultTopmost)
            held.push_back(vc);
        return result;
    }
    // The completion is neither recorded nor called; a provider that used this form would leave no
    // trace in `asked`.
    void alertProviderRequestActivate(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr&, std::function<void()>) override {}
    void alertProviderRequestDeactivate(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr& vc, bool animated) override {
        asked.push_back("deactivate " + vc->alertServiceName() + (animated ? " animated" : ""));
    }
    // Writes no suffix, so a withdrawal through this form compares as "deactivate" plus the name
    // alone.
    void alertProviderRequestDeactivate(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr& vc) override {
        asked.push_back("deactivate " + vc->alertServiceName());
    }
    void alertProviderRequestDeactivateAndLaunchApp(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr&,
                                                    const std::string&, std::optional<std::string>, std::optional<std::string>,
                                                    bool) override {}
    bool alertProviderRequestReplaceAlert(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr&,
                                          const ui::WUISAlertViewControllerPtr&, ui::WUISAlertToAlertAnimatorPtr) override {
        return false;
    }
    int alertProviderPreflightActivation(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr&) override { return 0; }
    bool alertProviderIsUILocked(ui::WUISAlertProvider*) override { return false; }
    bool isAlertViewControllerTopmost(const ui::WUISAlertViewControllerPtr&) override { return false; }
};

class ChargingAlertTest : public kestros::testing::DeviceTest {
protected:
    // Runs the launch steps in order, because the provider under test works inside the launched
    // shell: both hooks come before create(), and the deferred work follows the drained launch.
    void SetUp() override {
        DeviceTest::SetUp();
        Whirlex::preScenardInitializationHook();
        Whirlex::postScenardInitializationHook();
        app_ = Whirlex::create();
        app_->applicationDidFinishLaunching();
        drain();
        app_->performDeferredLaunchWork();
        // Lets what the deferred launch work set going finish, so that it does not fall into the
        // times the tests measure.
        advance(3s);
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        provider_ = WLXChargingAlertProvider::sharedInstance();
        provider_->startListeningForBatteryChanges();
        // Sounds played during launch must not count, since the tests compare chargingSounds()
        // with exact numbers.
        kestros::audio::clearRecordedSounds();
        // The shell's dock provider waits for the orientation: the sensor reports the device face up.
        ASSERT_TRUE(device::setSimulatedOrientation(device::kDeviceOrientationFaceUp));
    }
    // The fixture's references to the provider and the shell go first, then the port state and the
    // base fixture they ran on.
    void TearDown() override {
        provider_.reset();
        app_.reset();
        kestros::mach::resetForTests();
        DeviceTest::TearDown();
    }
    // Moves the three power flags together and reports the level out of a maximum of 100, so a
    // level of 64 is read back as 0.64. The change goes through the device registry, the path the
    // shell itself listens on.
    void setOnAC(bool on, int64_t level = 50) {
        auto& registry = device::Registry::shared();
        registry.updateProperties(registry.firstMatch(device::kPowerSourceClass),
                                  Value::dictionary({{"ExternalConnected", Value(on)}, {"IsCharging", Value(on)},
                                                     {"ExternalChargeCapable", Value(on)}, {"CurrentCapacity", Value(level)},
                                                     {"MaxCapacity", Value(int64_t(100))}}));
        // Runs the work the registry update queued, so a caller may check some effects, such as
        // the sound, right after this returns.
        drain();
    }
    // Looks in the alert manager's own list and not at the provider. An alert handed to a
    // ScriptedAlertSystem is therefore not seen here.
    bool shown() const {
        for (auto& vc : WLXAlertManager::sharedInstance()->alertViewController()->alertViewControllers())
            if (vc->alertServiceName() == kWLXChargingAlertServiceName) return true;
        return false;
    }
    // Counts starts of the charging sound; records that are not starts and sounds with other ids
    // are passed over, so one playing counts as one.
    static size_t chargingSounds() {
        size_t n = 0;
        for (auto& e : kestros::audio::recordedSounds())
            if (e.start && e.id == kWLXChargingSoundID) ++n;
        return n;
    }
    std::shared_ptr<Whirlex> app_;
    std::shared_ptr<WLXChargingAlertProvider> provider_;
};

TEST_F(ChargingAlertTest, PuttingTheDeviceOnTheChargerShowsTheAlertUntil2point5sAfterItAppeared) {
    ASSERT_TRUE(provider_->isListeningForBatteryChanges());
    setOnAC(true, 64);
    // The alert comes up at some moment within these 500 ms, and its 2.5 s run from that moment,
    // not from the placement on the charger.
    advance(500ms);
    ASSERT_TRUE(shown());
    EXPECT_TRUE(provider_->hasAppeared());
    EXPECT_TRUE(provider_->hasTimer());
    EXPECT_EQ(chargingSounds(), 1u) << "one sound for the charge";
    auto vc = provider_->alertController();
    ASSERT_TRUE(vc);
    EXPECT_EQ(vc->priority(), kWLXChargingAlertPriority);
    EXPECT_EQ(vc->chargingAlertView()->batteryState(), device::kDeviceBatteryStateCharging);
    // 64 of 100 reaches the view as the fraction 0.64.
    EXPECT_FLOAT_EQ(vc->chargingAlertView()->batteryLevel(), 0.64f);
    // The test's own reference would keep the controller alive, and the last check expects
    // alertController() to be empty once the alert manager has let go.
    vc.reset();

    // Taken off the charger: the alert stays for the rest of its time.
    setOnAC(false, 64);
    advance(1s);
    EXPECT_TRUE(shown());
    // This reaches 2.5 s after the placement (0.5 + 1 + 1). The alert is still up because it
    // appeared a little after the placement.
    advance(1000ms);
    EXPECT_TRUE(shown());
    // At 3 s from the placement the time has run out even if the alert appeared at the very end of
    // the first 500 ms. The further second leaves room for the animated takedown.
    advance(500ms);
    drain();
    advance(1s);
    EXPECT_FALSE(shown()) << "down 2.5 s after it appeared";
    EXPECT_FALSE(provider_->hasAppeared());
    EXPECT_FALSE(provider_->alertController()) << "the alert manager let it go";
}

TEST_F(ChargingAlertTest, BackOnTheChargerWhileItIsUpRestartsItsTime) {
    setOnAC(true);
    advance(500ms);
    ASSERT_TRUE(shown());
    setOnAC(false);
    advance(1s);  // past the charging manager's hysteresis
    // Drops the sound of the first placement, so the count below belongs to the return alone.
    kestros::audio::clearRecordedSounds();
    setOnAC(true);
    EXPECT_EQ(chargingSounds(), 1u) << "the sound plays again, once";
    // Now 3.5 s have passed since the first placement, so a time counted from the first appearance
    // would have ended by 3 s. Still being up shows that the time was restarted.
    advance(2s);
    EXPECT_TRUE(shown()) << "2.5 s from the return, not from the first appearance";
    // Makes 2.6 s since the return, just past the 2.5 s.
    advance(600ms);
    drain();
    advance(1s);
    EXPECT_FALSE(shown());
}

TEST_F(ChargingAlertTest, HiddenExternalPowerAndARepeatedStateShowNothing) {
    // Must be set before the power source changes, because the change is judged as it arrives.
    HDRSHLBatteryStatus::sharedInstance()->setHideACPower(true);
    setOnAC(true);
    advance(100ms);
    EXPECT_FALSE(shown());
    // Hidden power is not just left undrawn: the provider neither intends to alert nor regards the
    // device as charging.
    EXPECT_FALSE(provider_->onChargerWillAlert());
    EXPECT_FALSE(provider_->isCharging());

    HDRSHLBatteryStatus::sharedInstance()->setHideACPower(false);
    auto system = std::make_shared<ScriptedAlertSystem>();
    provider_->setAlertProviderDelegate(system);
    // Calls the provider directly, past the registry and the charging manager, so the repeat
    // reaches it for certain. The double answers None and keeps no alert, so it is the remembered
    // state, not a held alert, that stops a second request.
    provider_->_chargingChanged(true);
    provider_->_chargingChanged(true);
    EXPECT_EQ(system->asked, std::vector<std::string>{"activate com.quillon.whirlex.chargingalert animated"})
        << "the same state twice changes nothing";
}

// Suppressed means the alert was queued: a charging alert shown late would be of no use, so it is
// withdrawn at once. None needs no withdrawal, and Presentable leaves the alert with the provider.
TEST_F(ChargingAlertTest, AQueuedAlertIsWithdrawnAtOnceAndEachChargeSoundsOnceWhateverTheResult) {
    struct Case {
        int result;
        std::vector<std::string> asked;
        bool kept;
    } cases[] = {
        {ui::WUISAlertActivationResultSuppressed,
         {"activate com.quillon.whirlex.chargingalert animated", "deactivate com.quillon.whirlex.chargingalert"}, false},
        {ui::WUISAlertActivationResultNone, {"activate com.quillon.whirlex.chargingalert animated"}, false},
        {ui::WUISAlertActivationResultPresentable, {"activate com.quillon.whirlex.chargingalert animated"}, true},
    };
    for (const auto& c : cases) {
        // Each row gets its own double, so its record starts empty, while the provider is shared
        // by all rows and carries its state from one to the next.
        auto system = std::make_shared<ScriptedAlertSystem>();
        system->result = c.result;
        provider_->setAlertProviderDelegate(system);
        kestros::audio::clearRecordedSounds();
        std::shared_ptr<WLXChargingAlertViewController> held;
        setOnAC(true);
        advance(500ms);
        // Read after the request was answered: set when the alert was taken, empty when it was
        // refused or withdrawn.
        held = provider_->alertController();
        EXPECT_EQ(system->asked, c.asked) << c.result;
        EXPECT_EQ(chargingSounds(), 1u) << c.result << ": the charge sounds once, shown or not";
        // The double puts nothing on screen, so the appearance callbacks are made by hand for the
        // row that kept its alert.
        if (held) {
            held->viewWillAppear(false);
            held->viewDidAppear(false);
        }
        // The sound belongs to the charge and not to the appearance; otherwise the Presentable row
        // would count two here.
        EXPECT_EQ(chargingSounds(), 1u) << c.result << ": appearing adds no second sound";
        EXPECT_EQ(bool(held), c.kept) << c.result;
        held.reset();
        setOnAC(false);
        advance(1s);  // past the charging manager's hysteresis
        // Makes sure the provider's remembered state is off. Were it still on, the next row's
        // charge would be the same state again and would ask for nothing.
        provider_->_chargingChanged(false);
    }
}

TEST_F(ChargingAlertTest, TheTimerStartsOnlyOnceTheAlertHasAppearedAndAnOldTimerIsIgnored) {
    auto system = std::make_shared<ScriptedAlertSystem>();
    system->result = ui::WUISAlertActivationResultPresentable;
    provider_->setAlertProviderDelegate(system);
    provider_->_chargingChanged(true);
    auto vc = provider_->alertController();
    ASSERT_TRUE(vc);
    // Being accepted is not enough to start the time, or an alert slow to appear would lose part
    // of its 2.5 s.
    EXPECT_FALSE(provider_->hasTimer()) << "not yet on screen";
    provider_->chargingAlertDidAppear(*vc);
    ASSERT_TRUE(provider_->hasTimer());
    // A timer object the provider never made stands in for one that was replaced but fires late.
    kestros::wlx::WLXPITimer stale;
    provider_->_timerFired(stale);
    // The one entry is still the activation; a late timer that was obeyed would have added a
    // deactivation.
    EXPECT_EQ(system->asked.size(), 1u) << "a timer that is not the current one";
    // The time ends at exactly 2.5 s after the appearance, with no margin added.
    advance(2500ms);
    // The timed takedown is animated, unlike the plain withdrawal of a queued alert.
    EXPECT_EQ(system->asked.back(), "deactivate com.quillon.whirlex.chargingalert animated");
    provider_->chargingAlertDidDisappear(*vc);
    EXPECT_FALSE(provider_->hasAppeared());
}

TEST_F(ChargingAlertTest, TheViewShowsTheLevelItsStateAndThePictureForTheLevel) {
    auto vc = WLXChargingAlertViewController::create();
    // Asking for the view comes first; the alert view is read from the controller after that.
    vc->view();
    auto view = vc->chargingAlertView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->alpha(), 0) << "faded in as it appears";

    // A negative level marks the row without a usable maximum capacity, where no fraction can be
    // formed and the view shows 0. The other rows come through as they are, e.g. 37 of 100 as
    // 0.37.
    struct Level {
        float reported;
        float shown;
    } levels[] = {{-1.0f, 0.0f}, {1.0f, 1.0f}, {0.37f, 0.37f}};
    auto& registry = device::Registry::shared();
    auto source = registry.firstMatch(device::kPowerSourceClass);
    for (const auto& l : levels) {
        // Replaces just the maximum with a null value. The rows after it write both capacities
        // again, so they do not depend on this one.
        if (l.reported < 0)
            registry.updateProperties(source, Value::dictionary({{"MaxCapacity", Value()}}));
        else
            registry.updateProperties(source, Value::dictionary({{"CurrentCapacity", Value(int64_t(l.reported * 100))},
                                                                 {"MaxCapacity", Value(int64_t(100))}}));
        drain();
        EXPECT_FLOAT_EQ(view->batteryLevel(), l.shown) << l.reported;
    }

    // A level between two whole percents shows how each part rounds: the ring goes up to the next
    // hundredth, 0.503 to 0.51, while the label says 50%.
    view->setBatteryLevel(0.503f);
    view->setBatteryState(device::kDeviceBatteryStateCharging);
    view->layoutIfNeeded();
    EXPECT_FLOAT_EQ(view->ringView()->batteryLevel(), 0.51f);
    EXPECT_EQ(view->chargingStateLabel()->text(), "50% charged");

    // States 0 and 1 share one wording and 2 and 3 the other. A state outside these, such as 7,
    // gives an empty text.
    struct Text {
        int32_t state;
        std::string text;
    } texts[] = {{0, "50% remaining"}, {1, "50% remaining"}, {2, "50% charged"}, {3, "50% charged"}, {7, ""}};
    for (const auto& t : texts) EXPECT_EQ(WLXChargingAlertView::_textForBatteryState(t.state, 0.503f), t.text) << t.state;

    // The limit itself counts as normal: 0.19 gets the low picture, 0.2 and 0.9 share the normal
    // one.
    const float threshold = WLXChargingAlertView::_lowBatteryThreshold();
    EXPECT_FLOAT_EQ(threshold, 0.2f);
    auto low = WLXChargingAlertView::_imageForBatteryLevel(threshold - 0.01f);
    auto normal = WLXChargingAlertView::_imageForBatteryLevel(threshold);
    EXPECT_NE(low, normal) << "the low picture below the threshold only";
    EXPECT_EQ(normal, WLXChargingAlertView::_imageForBatteryLevel(0.9f));
    // The picture sits at the variant's origin and the ring around it.
    EXPECT_EQ(view->chargingStateImageView()->frame().origin, (ui::Point{29, 22}));
    EXPECT_EQ(view->ringView()->ringWidth(), 11.5f);
    // The ring is given the picture's size, so a change to one size has to be followed by the
    // other.
    EXPECT_EQ(view->ringView()->frame().size, view->chargingStateImageView()->bounds().size);
}

}  // namespace
}  // namespace whirlex
