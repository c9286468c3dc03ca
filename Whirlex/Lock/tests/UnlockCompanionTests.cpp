// Unlocking from the phone: the instructions follow the wrist, and airplane mode brings its own
// content (built once) whose button turns airplane mode off.
#include <chrono>

#include <gtest/gtest.h>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Lock/WLXUnlockCompanionViewController.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/PasscodeStrings.h"
#include "kestros/ui/Screen.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
namespace ui = kestros::ui;

class UnlockCompanionTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
        DeviceTest::TearDown();
    }
    void setAirplane(bool on) {
        kestros::device::RadiosPreferences(nullptr, nullptr).setAirplaneMode(on);
        drain();
    }
};

TEST_F(UnlockCompanionTest, TheInstructionsFollowTheWristInTheVariantsFont) {
    struct Case {
        ui::DeviceVariant variant;
        double size;
    } cases[] = {{ui::DeviceVariant::Regular, 17.5}, {ui::DeviceVariant::Compact, 15}};
    for (const auto& c : cases) {
        ui::Screen::main().setVariant(c.variant);
        auto vc = WLXUnlockCompanionViewController::create();
        vc->view();
        EXPECT_EQ(vc->fontSize(), c.size);
        const bool worn = WLXUIOnWristManager::sharedInstance()->onWristState() == 1;
        const auto& runs = vc->instructionLabel()->attributedText()->runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].text, ui::passcodeLocalizedString("UNLOCK_PROMPT_TITLE") + "\n");
        EXPECT_EQ(runs[0].attributes.font->weight, ui::FontWeight::Semibold);
        EXPECT_EQ(runs[1].text, ui::passcodeLocalizedString(worn ? "UNLOCK_PROMPT" : "UNLOCK_PROMPT_OFF_WRIST"));
        EXPECT_EQ(runs[1].attributes.font->size, c.size);
        EXPECT_EQ(vc->instructionLabel()->frame().origin.x, 10);
    }
}

TEST_F(UnlockCompanionTest, AirplaneModeShowsItsContentOnceAndTheButtonTurnsItOff) {
    auto vc = WLXUnlockCompanionViewController::create();
    vc->view();
    vc->viewDidAppear(false);
    drain();
    EXPECT_FALSE(vc->airplaneModeHeaderLabel()) << "built only once airplane mode is seen on";
    EXPECT_EQ(vc->instructionLabel()->alpha(), 1);

    setAirplane(true);
    advance(300ms);
    ASSERT_TRUE(vc->airplaneModeDisableButton());
    EXPECT_EQ(vc->airplaneModeHeaderLabel()->alpha(), 1);
    EXPECT_EQ(vc->airplaneModeFooterLabel()->alpha(), 1);
    EXPECT_EQ(vc->instructionLabel()->alpha(), 0);
    EXPECT_TRUE(vc->airplaneModeDisableButton()->isEnabled());
    EXPECT_FALSE(vc->airplaneButtonShowsDisabledBackground());
    ASSERT_TRUE(vc->airplaneButtonBackground());
    const auto b = vc->airplaneModeDisableButton()->frame();
    EXPECT_EQ(b.size.width, 49);
    EXPECT_DOUBLE_EQ(b.origin.y + b.size.height / 2, 124.5);
    EXPECT_NEAR(vc->airplaneModeHeaderLabel()->frame().origin.y + vc->airplaneModeHeaderLabel()->firstBaseline(), 35, 1e-9);

    vc->airplaneModeDisableButton()->sendActions();
    EXPECT_FALSE(vc->airplaneModeDisableButton()->isEnabled());
    EXPECT_TRUE(vc->airplaneButtonShowsDisabledBackground()) << "grey until the change arrives";
    EXPECT_FALSE(kestros::device::RadiosPreferences(nullptr, nullptr).airplaneMode());
    drain();
    advance(300ms);
    EXPECT_EQ(vc->airplaneModeHeaderLabel()->alpha(), 0);
    EXPECT_EQ(vc->instructionLabel()->alpha(), 1);

    setAirplane(true);
    advance(300ms);
    EXPECT_EQ(vc->airplaneContentBuilds(), 1) << "later changes only fade it";
    EXPECT_TRUE(vc->airplaneModeDisableButton()->isEnabled());
}

}  // namespace
}  // namespace whirlex
