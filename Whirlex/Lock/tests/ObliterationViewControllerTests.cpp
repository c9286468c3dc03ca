// Erasing from the power-off screen: the erase screen needs power (and moves on by itself once it
// comes), the confirmation follows the power, cancel closes the power-off screen, and an erase
// that fails brings the confirmation back usable with the error.
#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXShutdownAlertProvider.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "Whirlex/Lock/WLXObliterationViewController.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;

struct RecordingProvider : WLXShutdownAlertProviderDelegate {
    std::vector<std::string> heard;
    void deactivateController(bool animated) override { heard.push_back(animated ? "deactivate animated" : "deactivate"); }
    void alertShutdownControllerHidden() override { heard.push_back("hidden"); }
};

// Each test starts with the container already appeared and without power, so a test that wants the
// confirmation has to supply power first.
class ObliterationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        auto p = WLXDeviceLockPlatform::standard();
        p.pairedDevices = [] { return std::vector<std::string>{"Example Phone"}; };
        p.unpair = [this](std::optional<std::string> device, bool erase,
                          std::function<void(std::optional<kestros::Error>)> done) {
            // A request without a device is recorded as "(every device)", which lets tests tell
            // the named erase from the wider one that follows its failure.
            unpairs.push_back(device.value_or("(every device)") + (erase ? " erase" : ""));
            // Counts down per request: with failures at 1 the first request fails and the second
            // succeeds. The reply is given inside the call itself.
            const bool fail = failures > 0;
            if (fail) --failures;
            if (done) done(fail ? std::optional<kestros::Error>(kestros::Error("example.registry", 7, "no answer")) : std::nullopt);
        };
        WLXDeviceLockManager::setPlatformForTests(p);
        provider = std::make_shared<RecordingProvider>();
        container = WLXShutdownContainerViewController::create(400, provider);
        container->view();
        // No window is involved, so the appearance callbacks are run by hand.
        container->beginAppearanceTransition(true, false);
        container->endAppearanceTransition();
        setPower(false, false);
    }
    void TearDown() override {
        // The container goes before the platform is reset, because the platform's unpair closure
        // captures this fixture.
        container.reset();
        WLXDeviceLockManager::setPlatformForTests(std::nullopt);
        DeviceTest::TearDown();
    }
    // Both values are stored before either notice is posted, so an observer of the first notice
    // already reads the final state. Both notices go out even when only one value changed.
    void setPower(bool ac, bool charging) {
        auto b = HDRSHLBatteryStatus::sharedInstance();
        b->setIsOnAC(ac);
        b->setIsBatteryCharging(charging);
        auto& centre = kestros::notify::NotificationCenter::defaultCenter();
        centre.post(kHDRSHLACStatusChangedNotification);
        centre.post(kHDRSHLBatteryNotChargingStatusChangedNotification);
        drain();
    }
    // Presents anew on each call and returns the controller that the container now holds.
    std::shared_ptr<WLXObliterationViewController> eraseScreen() {
        container->presentObliterationController();
        return container->obliterationController();
    }

    std::shared_ptr<RecordingProvider> provider;
    std::shared_ptr<WLXShutdownContainerViewController> container;
    std::vector<std::string> unpairs;
    // How many of the coming unpair requests are to fail; zero lets them all succeed.
    int failures = 0;
};

TEST_F(ObliterationTest, EraseGoesToTheConfirmationOnlyWithPower) {
    struct Case {
        bool ac, charging, confirms;
    } cases[] = {{true, false, true}, {false, true, true}, {true, true, true}, {false, false, false}};
    // Either source of power is enough; only the row with neither stays on the erase screen. All
    // rows reuse one container, so the alpha checks before the tap also show that a newly
    // presented screen starts with the button and not the label.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ac " << c.ac << " charging " << c.charging);
        setPower(c.ac, c.charging);
        auto screen = eraseScreen();
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->obliterateButton()->alpha(), 1);
        EXPECT_EQ(screen->connectPowerLabel()->alpha(), 0);
        screen->obliterateButton()->sendActions();
        EXPECT_EQ(bool(container->obliterationConfirmationController()), c.confirms);
        if (!c.confirms) {
            EXPECT_EQ(container->obliterationController(), screen) << "still the erase screen";
            EXPECT_EQ(screen->obliterateButton()->alpha(), 0);
            EXPECT_EQ(screen->connectPowerLabel()->alpha(), 1) << "the power label takes the button's place";
        }
    }
}

TEST_F(ObliterationTest, PluggingInWhileThePowerLabelShowsOpensTheConfirmationWithoutAnotherTap) {
    auto screen = eraseScreen();
    setPower(true, false);
    // Power alone does not advance the screen. It takes a tap without power first, which brings up
    // the label, and then the charger.
    EXPECT_FALSE(container->obliterationConfirmationController()) << "the button still shows: nothing moves by itself";
    setPower(false, false);
    screen->obliterateClicked();
    ASSERT_FALSE(container->obliterationConfirmationController());
    setPower(false, true);
    ASSERT_TRUE(container->obliterationConfirmationController());
    EXPECT_FALSE(container->obliterationController());
    // One child means that the erase screen was removed and not just covered by the confirmation.
    EXPECT_EQ(container->childViewControllers().size(), 1u);
}

TEST_F(ObliterationTest, PullingTheChargerFromTheConfirmationReturnsToAFreshEraseScreen) {
    setPower(true, false);
    auto screen = eraseScreen();
    screen->obliterateClicked();
    ASSERT_TRUE(container->obliterationConfirmationController());
    setPower(false, false);
    ASSERT_TRUE(container->obliterationController());
    // A different object from the first erase screen, so the button shows again and the earlier
    // tap is forgotten.
    EXPECT_NE(container->obliterationController(), screen);
    EXPECT_TRUE(container->obliterationController()->showsObliterateButton());
    EXPECT_FALSE(container->obliterationConfirmationController());
    EXPECT_EQ(container->childViewControllers().size(), 1u);
}

TEST_F(ObliterationTest, CancelOnEitherScreenClosesThePowerOffScreen) {
    eraseScreen()->cancelButton()->sendActions();
    EXPECT_EQ(provider->heard, (std::vector<std::string>{"deactivate animated"}));
    setPower(true, false);
    eraseScreen()->obliterateClicked();
    container->obliterationConfirmationController()->cancelButton()->sendActions();
    // The list accumulates over both halves of the test, hence two entries after the second
    // cancel.
    EXPECT_EQ(provider->heard, (std::vector<std::string>{"deactivate animated", "deactivate animated"}));
    EXPECT_TRUE(unpairs.empty()) << "nothing erased";
}

TEST_F(ObliterationTest, ConfirmingErasesThroughTheRegistryUnderACover) {
    setPower(true, false);
    eraseScreen()->obliterateClicked();
    auto confirm = container->obliterationConfirmationController();
    confirm->confirmButton()->sendActions();
    drain();
    // The named request succeeded, so no request for every device follows it.
    EXPECT_EQ(unpairs, (std::vector<std::string>{"Example Phone erase"}));
    ASSERT_TRUE(confirm->coverView());
    EXPECT_EQ(confirm->coverView()->superview(), confirm->view());
    EXPECT_FALSE(confirm->eraseError());
    // The cover no longer follows the power.
    setPower(false, false);
    // Without a cover, pulling the charger would replace the confirmation with an erase screen.
    EXPECT_EQ(container->obliterationConfirmationController(), confirm);
}

TEST_F(ObliterationTest, AFailedEraseBringsTheConfirmationBackWithTheError) {
    struct Case {
        int failures;
        std::vector<std::string> requests;
        bool covered;
    } cases[] = {
        {1, {"Example Phone erase", "(every device) erase"}, true},  // the second request went through
        {2, {"Example Phone erase", "(every device) erase"}, false},
    };
    // With one failure the named request fails, the one for every device succeeds and the cover
    // stays. With two, both fail, the cover goes and the error of code 7 is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        unpairs.clear();
        failures = c.failures;
        setPower(true, false);
        eraseScreen()->obliterateClicked();
        auto confirm = container->obliterationConfirmationController();
        // Read before erasing, since the same label later shows the error.
        const std::string warning = confirm->warningLabel()->text();
        confirm->performObliteration();
        drain();
        EXPECT_EQ(unpairs, c.requests);
        EXPECT_EQ(bool(confirm->coverView()), c.covered);
        if (c.covered) continue;
        ASSERT_TRUE(confirm->eraseError());
        EXPECT_EQ(confirm->eraseError()->code(), 7);
        EXPECT_NE(confirm->warningLabel()->text(), warning) << "the error shows in place of the warning";
        EXPECT_TRUE(logs().contains("erase failed"));
        // Usable again: it follows the power once more and can be tried again.
        unpairs.clear();
        // Both failures are used up by now, so this attempt succeeds on its first request and is
        // covered again.
        confirm->confirmButton()->sendActions();
        drain();
        EXPECT_EQ(unpairs, (std::vector<std::string>{"Example Phone erase"}));
        EXPECT_TRUE(confirm->coverView());
    }
}

TEST_F(ObliterationTest, AFailedEraseScreenStillFollowsThePower) {
    // Two failures are needed: with one, the request for every device would succeed and the cover
    // would stay, no longer following the power.
    failures = 2;
    setPower(true, false);
    eraseScreen()->obliterateClicked();
    container->obliterationConfirmationController()->performObliteration();
    drain();
    setPower(false, false);
    EXPECT_TRUE(container->obliterationController()) << "back to the erase screen once the charger is pulled";
}

}  // namespace
}  // namespace whirlex
