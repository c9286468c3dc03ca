// The power-down screen: the side button's hold asks for it once, at a higher priority while the UI
// is locked; its sliders depend on setup, passcode, charger and lock state; slides darken all but
// the knob and complete into power-off, power reserve or lock; buttons close it only with a new
// press; the press-force zoom of a locked device leads to the erase screen.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Alerts/WLXShutdownAlertProvider.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/mach/Port.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/PowerSource.h"
#include "kestros/device/Registry.h"
#include "kestros/log/Sink.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSButtonHandler.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace ui = kestros::ui;

// The shutdown screen is always the topmost alert; what it does on deactivation is its own.
struct RecordingAlertSystem : testing::RecordingAlertSystem {
    // These two settings belong to the base recorder, so a test only has to create one of these,
    // hand it to the provider and read what was activated and asked for.
    RecordingAlertSystem() {
        activationResult = ui::WUISAlertActivationResultTopmost;
        forwardDeactivation = false;
    }
};

// What the power-down screen tells its provider.
class RecordingProvider : public WLXShutdownAlertProviderDelegate {
public:
    // Holds the calls in the order they came. Tests compare the whole vector, so a repeated or
    // unexpected call fails them just as a missing one does.
    std::vector<std::string> heard;
    void deactivateController(bool animated) override { heard.push_back(animated ? "deactivate animated" : "deactivate"); }
    void alertShutdownControllerHidden() override { heard.push_back("hidden"); }
};

// Counts the requests for the erase screens without switching to them, so the power-down screen
// under test stays in place and can be driven further.
class RecordingContainer : public WLXShutdownContainerViewControllerDelegate {
public:
    int obliterations = 0, confirmations = 0;
    void presentObliterationController() override { ++obliterations; }
    void presentObliterationConfirmationController() override { ++confirmations; }
};

// Drives a screen, or the shared provider, without the whole shell running. Much of what it
// touches is shared state (backlight, lock managers, demo mode, screen variant, registry), so what
// a test changes there has to be put back.
class ShutdownAlertTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The lock slide is later expected to turn the backlight off, which proves something only
        // if it was on to begin with.
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        kestros::device::setBatteryMonitoringEnabled(true);
        drain();
    }
    void TearDown() override {
        // A completed slide acts after a delay, so time moves on here first and such work runs
        // while the device state it uses is still set up.
        advance(1s);
        kestros::device::clearAnswersForTests();
        kestros::device::setBatteryMonitoringEnabled(false);
        // Demo mode and the screen variant live on shared instances. Left as a test set them, they
        // would refuse the hold or shift the slider frames in a test that runs later.
        WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(false);
        ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
        DeviceTest::TearDown();
    }
    // The ASSERT macros return from this helper only: a failure to set the passcode is recorded,
    // but the calling test runs on.
    void setPasscode(bool has) {
        kestros::security::keybag::setKeyDerivationRounds(100);
        if (has) ASSERT_TRUE(kestros::security::keybag::setPasscode("5552").ok());
        else ASSERT_TRUE(kestros::security::keybag::clearPasscode().ok());
    }
    // Plugs in or unplugs by rewriting the power source's registry entry. The three charger flags
    // move together while the charge stays at 50 of 100, so the connection is what changes between
    // two calls and not the battery level.
    void setOnCharger(bool on) {
        auto& registry = kestros::device::Registry::shared();
        registry.updateProperties(registry.firstMatch(kestros::device::kPowerSourceClass),
                                  Value::dictionary({{"ExternalConnected", Value(on)}, {"IsCharging", Value(on)},
                                                     {"ExternalChargeCapable", Value(on)}, {"CurrentCapacity", Value(int64_t(50))},
                                                     {"MaxCapacity", Value(int64_t(100))}}));
        // Lets the change reach whoever observes the power source; tests read the sliders' enabled
        // state straight after this call.
        drain();
    }
    // A power-down screen built and shown, reporting to recorders.
    std::shared_ptr<WLXShutdownSliderBasedAlertViewController> makeScreen() {
        // The delegates go in before the view is built, so nothing the screen reports gets lost.
        // Tests that vary the passcode, device size or locale set them before calling this,
        // because they check the sliders and frames as they were built.
        auto vc = WLXShutdownSliderBasedAlertViewController::create();
        vc->setAlertProviderDelegate(provider_);
        vc->setContainerDelegate(container_);
        (void)vc->view();
        // Stands in for the presentation a real alert would get. The button handling counts from
        // here: appearing starts the wait for a fresh down.
        vc->viewDidAppear(false);
        return vc;
    }
    // The fixture owns both recorders, so they outlive the screens a test creates locally. They
    // are shared by all screens of one test, which is why tests with several steps clear them in
    // between.
    std::shared_ptr<RecordingProvider> provider_ = std::make_shared<RecordingProvider>();
    std::shared_ptr<RecordingContainer> container_ = std::make_shared<RecordingContainer>();
};

// The priority follows the lock state and not the button: mask 0x10000 asks at 100 while unlocked
// and at 400 while locked, and mask 2 also gets 400 when locked.
TEST_F(ShutdownAlertTest, HoldingTheSideButtonAsksForTheScreenOnceAtThePriorityOfTheLockState) {
    struct Case {
        uint32_t mask;
        bool locked;
        uint32_t priority;
    } cases[] = {{0x10000, false, 100}, {2, true, 400}, {0x10000, true, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        auto provider = WLXShutdownAlertProvider::sharedInstance();
        // The provider is shared but the recorder is new for each case, so the counts of
        // activations below start from zero each time.
        auto system = std::make_shared<RecordingAlertSystem>();
        provider->setAlertProviderDelegate(system);
        auto lock = WLXUILockManager::sharedInstance();
        // The lock state is set explicitly in both directions, since the lock manager is shared
        // and keeps what the previous case left.
        if (c.locked) lock->lockUIWithOptions(Value::dictionary({}));
        else lock->unlockUIWithOptions(Value::dictionary({{"WLXUIBacklightReason", Value(int64_t(5))}}));

        EXPECT_TRUE(kestros::wlx::WLXSButtonHandler::deliverButtonEvent(c.mask, 6));
        ASSERT_EQ(system->activated.size(), 1u);
        EXPECT_EQ(system->asked, (std::vector<std::string>{"activate animated"}));
        // Compares identity: the alert handed to the alert system has to be the very container the
        // provider gives out.
        EXPECT_EQ(system->activated[0], provider->shutdownContainerController());
        EXPECT_EQ(system->activated[0]->alertServiceName(), "com.quillon.whirlex.shutdown");
        EXPECT_EQ(system->activated[0]->priority(), c.priority);
        EXPECT_TRUE(provider->alertRequested());
        // Held again while requested: ignored.
        kestros::wlx::WLXSButtonHandler::deliverButtonEvent(c.mask, 6);
        EXPECT_EQ(system->activated.size(), 1u);
        EXPECT_FALSE(kestros::wlx::WLXSButtonHandler::deliverButtonEvent(c.mask, 2)) << "a press is not the hold";

        // The screen's own report that it is hidden is enough to clear the request, so the next
        // hold activates a second time. Without this, a screen that went away by itself would
        // block later holds as already requested.
        provider->alertShutdownControllerHidden();
        EXPECT_FALSE(provider->alertRequested());
        kestros::wlx::WLXSButtonHandler::deliverButtonEvent(c.mask, 6);
        EXPECT_EQ(system->activated.size(), 2u);
        // The other way to end a request: it clears the flag and also passes the deactivation on
        // to the alert system. It leaves the shared provider without a request, which the next
        // case needs for its first hold to be taken.
        provider->deactivateController(false);
        EXPECT_FALSE(provider->alertRequested());
        EXPECT_EQ(system->asked.back(), "deactivate");
    }
}

TEST_F(ShutdownAlertTest, TheStoreDemoHasNoPowerDownScreen) {
    WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(true);
    auto provider = WLXShutdownAlertProvider::sharedInstance();
    auto system = std::make_shared<RecordingAlertSystem>();
    provider->setAlertProviderDelegate(system);
    // In demo mode the hold is reported as not handled, and not merely swallowed without a screen.
    EXPECT_FALSE(kestros::wlx::WLXSButtonHandler::deliverButtonEvent(0x10000, 6));
    EXPECT_TRUE(system->activated.empty());
}

// No recorder is installed here, so the hold has to travel through the provider to WLXAlertManager
// and end in a presented container with its screen inside.
TEST_F(ShutdownAlertTest, TheRealAlertManagerShowsTheScreenAndItHasTheButtonsFirst) {
    auto provider = WLXShutdownAlertProvider::sharedInstance();
    kestros::wlx::WLXSButtonHandler::deliverButtonEvent(0x10000, 6);
    // Presenting takes time; the active alert and the first responder are read only after it has
    // had a second to finish.
    advance(1s);
    auto container = provider->shutdownContainerController();
    ASSERT_TRUE(container);
    EXPECT_EQ(WLXAlertManager::sharedInstance()->currentActiveAlert(), container);
    auto screen = container->powerdownViewController();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->backdropView());
    EXPECT_EQ(screen->backdropView()->className(), "WUISAlertBackgroundView") << "the alert system's background";
    EXPECT_EQ(screen->backdropView()->superview(), screen->view());
    auto responder = provider->firstResponderButtonHandler();
    // While shown, the screen gets buttons through the provider's first responder. The calls below
    // go to that responder directly, so they exercise the screen's down-then-press rule.
    ASSERT_TRUE(responder) << "the shown screen is the first responder";
    // The hold that opened it has its release; a new press without a down does not close it.
    EXPECT_TRUE(responder->handleButton(0x10000, 2, 0, 0));
    EXPECT_TRUE(provider->alertRequested());
    EXPECT_TRUE(responder->handleButton(0x10000, 4, 0, 0));
    EXPECT_TRUE(responder->handleButton(0x10000, 2, 0, 0));
    // The request is dropped within the press itself. The alert leaving the manager and the
    // responder going are checked a second later, once the dismissal has run.
    EXPECT_FALSE(provider->alertRequested());
    advance(1s);
    EXPECT_NE(WLXAlertManager::sharedInstance()->currentActiveAlert(), container);
    EXPECT_FALSE(provider->firstResponderButtonHandler()) << "gone with the screen";
}

TEST_F(ShutdownAlertTest, TheSlidersFollowThePasscodeAndTheDeviceSize) {
    struct Case {
        ui::DeviceVariant variant;
        bool passcode;
        // Top of the first slider and height of each, in points. Sliders stack with a gap of 4: on
        // the compact device with a passcode they start at 35, 35 + 41 + 4 = 80 and 35 + 2 x 41 +
        // 8 = 125. The third slider makes the stack taller, so the first one starts higher than
        // without a passcode.
        double firstTop, height;
        bool lock;
        const char* glyph;
    } cases[] = {
        {ui::DeviceVariant::Compact, false, 42, 41, false, "new_power_button_glyph.png"},
        {ui::DeviceVariant::Compact, true, 35, 41, true, "new_power_button_glyph.png"},
        {ui::DeviceVariant::Regular, false, 51.5, 44, false, "new_power_button_glyph_Large.png"},
        {ui::DeviceVariant::Regular, true, 51, 44, true, "new_power_button_glyph_Large.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.variant) << c.passcode);
        ui::Screen::main().setVariant(c.variant);
        setPasscode(c.passcode);
        auto vc = makeScreen();
        const double W = ui::Screen::main().bounds().size.width;
        ASSERT_TRUE(vc->powerDownSlider());
        ASSERT_TRUE(vc->ecoModeSlider());
        // One point is left free on each side, hence the width W - 2. The tops and heights are
        // whole or half numbers, which a double holds exactly, so comparing for equality is sound.
        EXPECT_EQ(vc->powerDownSlider()->frame(), (ui::Rect{1, c.firstTop, W - 2, c.height}));
        EXPECT_EQ(vc->ecoModeSlider()->frame().origin.y, c.firstTop + c.height + 4);
        EXPECT_EQ(vc->powerDownSlider()->knobImageName(), c.glyph);
        EXPECT_EQ(vc->powerDownSlider()->knobInsets(), (ui::EdgeInsets{2, 2, 2, 0}));
        // The knob's width equals the slider's height less the top and bottom insets of 2: 41 - 4
        // = 37 on the compact device and 44 - 4 = 40 on the regular one.
        EXPECT_EQ(vc->knobWidth(), c.variant == ui::DeviceVariant::Compact ? 37 : 40);
        // The lock slider exists only with a passcode set. Other code has to allow for a null
        // pointer here.
        EXPECT_EQ(vc->lockSlider() != nullptr, c.lock);
        if (c.lock) {
            EXPECT_EQ(vc->lockSlider()->frame().origin.y, c.firstTop + 2 * c.height + 8);
        }
        EXPECT_EQ(vc->cancelButton()->frame(), (ui::Rect{0, 0, 100, 30}));
        EXPECT_EQ(vc->powerDownSlider()->alpha(), 1) << "shown";
    }
}

TEST_F(ShutdownAlertTest, OnTheChargerPowerOffAndPowerReserveAreDisabledUntilUnplugged) {
    setPasscode(true);
    // Plugged in before the screen is built, so this checks the state the sliders start with. The
    // unplugging further down happens on the live screen and checks that they follow a change.
    setOnCharger(true);
    auto vc = makeScreen();
    for (auto& s : {vc->powerDownSlider(), vc->ecoModeSlider()}) {
        EXPECT_FALSE(s->isEnabled());
        EXPECT_EQ(s->tintColor(), ui::Color::whiteColor());
        EXPECT_EQ(s->knobColor(), ui::Color::clear());
    }
    EXPECT_TRUE(vc->lockSlider()->isEnabled()) << "the lock does not depend on the charger";
    // A disabled slider does not slide.
    vc->powerDownSlider()->slideToValue(1);
    // On an enabled slider, reaching 1 and then ending the slide completes it and turns the
    // buttons off. The flag staying false shows that nothing completed.
    vc->powerDownSlider()->endSlide();
    EXPECT_FALSE(vc->disableButtonsAfterSliderCompleted());
    setOnCharger(false);
    for (auto& s : {vc->powerDownSlider(), vc->ecoModeSlider()}) {
        EXPECT_TRUE(s->isEnabled());
        // Checked only as different from white, because each slider may have an enabled colour of
        // its own.
        EXPECT_NE(s->tintColor(), ui::Color::whiteColor());
    }
}

TEST_F(ShutdownAlertTest, APasscodeLockedDeviceCannotBeLockedAgainUntilUnlocked) {
    setPasscode(true);
    // Locked before the screen is built, to check the starting state. The passcode above is needed
    // as well: without one there would be no lock slider to look at.
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(true);
    auto vc = makeScreen();
    ASSERT_TRUE(vc->lockSlider());
    EXPECT_FALSE(vc->lockSlider()->isEnabled());
    // Compared with the slider's own disabled text, so the check holds whatever the wording or
    // language is.
    EXPECT_EQ(vc->lockSlider()->trackText(), vc->lockSlider()->disabledText());
    // Changes the state under a live screen: after the drain the slider must have become enabled
    // and swapped its text without being rebuilt.
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(false);
    drain();
    EXPECT_TRUE(vc->lockSlider()->isEnabled());
    EXPECT_EQ(vc->lockSlider()->trackText(), vc->lockSlider()->enabledText());
}

// The knob is drawn (white, at the knob's place as the slide moves it); a disabled slider has none.
TEST_F(ShutdownAlertTest, TheKnobIsDrawnWhereTheSlideHasItAndNotWhileDisabled) {
    auto screen = makeScreen();
    advance(1s);  // the sliders have faded in
    auto slider = screen->powerDownSlider();
    ASSERT_TRUE(slider);
    ASSERT_TRUE(slider->isEnabled());
    // Draws the slider over black and scans the middle row, returning the first and last column
    // where all three channels exceed 0xE0, or -1 for both when there is none. Only the two ends
    // are used, so a tinted picture in the middle of the knob would not change the result.
    auto brightColumns = [&] {
        auto shot = ui::renderView(*slider, {.background = ui::Color::black()});
        EXPECT_TRUE(shot);
        int left = -1, right = -1;
        if (!shot) return std::pair{left, right};
        const int y = shot->height / 2;
        for (int x = 0; x < shot->width; ++x) {
            const uint32_t p = shot->at(x, y);
            if (((p >> 16) & 0xFF) > 0xE0 && ((p >> 8) & 0xFF) > 0xE0 && (p & 0xFF) > 0xE0) {
                if (left < 0) left = x;
                right = x;
            }
        }
        return std::pair{left, right};
    };
    // Turns the slider's points into the picture's pixels. The tolerance of 2 pixels is one point;
    // it takes in soft edges and the fact that the last bright column lies one before the knob's
    // far edge.
    const double scale = 2;
    auto at = brightColumns();
    // A copy of the knob's resting place, taken before any slide. The mask rectangle moves with
    // the value, so the check after the cancelled slide needs this earlier one.
    const auto knob = slider->knobMaskRect();
    EXPECT_EQ(slider->knobView()->frame(), knob);
    EXPECT_NEAR(at.first, knob.minX() * scale, 2) << "the knob at the start of the track";
    EXPECT_NEAR(at.second, knob.maxX() * scale, 2);
    slider->slideToValue(0.5);
    at = brightColumns();
    EXPECT_EQ(slider->knobView()->frame(), slider->knobMaskRect());
    EXPECT_NEAR(at.first, slider->knobMaskRect().minX() * scale, 2) << "half way along";
    // Ending at 0.5 is short of the end, so the slide counts as cancelled and the knob has to
    // return to its start.
    slider->endSlide();
    EXPECT_EQ(slider->knobView()->frame(), knob) << "back when the slide is cancelled";
    slider->setEnabled(false);
    EXPECT_EQ(brightColumns().first, -1) << "no knob on a disabled slider";
}

TEST_F(ShutdownAlertTest, ASlideDarkensAllButTheKnobAndCancellingClearsIt) {
    setPasscode(false);
    auto vc = makeScreen();
    auto slider = vc->ecoModeSlider();
    slider->slideToValue(0.5f);
    // The two layers darken at different rates. The underlay's alpha is the slide's value, while
    // the dimming view is only at 0.25 half way; a completed slide takes both to 1.
    EXPECT_FLOAT_EQ(vc->darkeningUnderlayView()->alpha(), 0.5);
    EXPECT_FLOAT_EQ(vc->fullScreenDimmingView()->alpha(), 0.25);
    ASSERT_TRUE(vc->underlayExclusionRect());
    const auto knob = slider->knobMaskRect();
    // The knob's rectangle is in the slider's coordinates and the hole is in the screen's, so the
    // slider's origin is added. On the regular device without a passcode this slider starts at
    // 51.5 + 44 + 4 = 99.5, which is what the knob's y is moved by.
    EXPECT_EQ(*vc->underlayExclusionRect(),
              (ui::Rect{knob.origin.x + slider->frame().minX(), knob.origin.y + slider->frame().minY(), knob.size.width,
                        knob.size.height}));
    // The left inset of 2 is where the knob rests, so a larger x means the hole was checked at a
    // moved knob and not at the start.
    EXPECT_GT(knob.origin.x, 2) << "the knob moved";
    // The underlay covers everything but the knob: a black even-odd fill of the screen with the
    // knob's outline cut out.
    const auto hole = *vc->underlayExclusionRect();
    auto underlay = vc->darkeningUnderlayView()->_shapeLayer();
    EXPECT_EQ(underlay->fillColor(), ui::Color::black());
    // With even-odd, a point inside the screen's outline alone lies in one shape and is filled,
    // while a point inside the knob's outline as well lies in two and stays clear. A non-zero rule
    // could fill the hole, depending on the direction in which the outlines are drawn.
    EXPECT_EQ(underlay->fillRule(), ui::FillRule::EvenOdd);
    ASSERT_TRUE(underlay->path());
    // Asks the path with the layer's own fill rule, so the answer matches what the layer paints.
    auto darkened = [&](ui::Point p) { return underlay->path()->contains(p, underlay->fillRule()); };
    EXPECT_FALSE(darkened({hole.minX() + hole.size.width / 2, hole.minY() + hole.size.height / 2}));
    // The screen's corner, then a point just outside the hole on the left, right, bottom and top.
    // A hole that is too large or in the wrong place fails at least one of them.
    for (ui::Point p : {ui::Point{1, 1}, ui::Point{hole.minX() - 1, hole.minY() + 1}, ui::Point{hole.maxX() + 1, hole.minY() + 1},
                        ui::Point{hole.minX() + 1, hole.maxY() + 1}, ui::Point{hole.minX() + 1, hole.minY() - 1}})
        EXPECT_TRUE(darkened(p)) << p.x << "," << p.y;
    // Drawn, the knob's spot stays clear and the rest is black.
    ui::RenderOptions o;
    // At scale 1 a point is a pixel, so the hole's coordinates can index the picture directly.
    o.scale = 1;
    o.presentation = false;
    // At the slide's alpha of 0.5 the dark part would not come out as opaque black, so the view is
    // made fully opaque for the picture.
    vc->darkeningUnderlayView()->setAlpha(1);
    auto drawn = ui::renderView(*vc->darkeningUnderlayView(), o);
    ASSERT_TRUE(drawn.ok());
    EXPECT_EQ(drawn->at(int(hole.midX()), int(hole.midY())) >> 24, 0u);
    // Three pixels below the hole, to keep clear of soft edge pixels and of the rounding to int.
    EXPECT_EQ(drawn->at(int(hole.midX()), int(hole.maxY()) + 3), 0xFF000000u);
    // Back to the value the slide had given it, so the drop to 0 below comes from ending the
    // slide.
    vc->darkeningUnderlayView()->setAlpha(0.5);
    slider->endSlide();
    EXPECT_EQ(vc->darkeningUnderlayView()->alpha(), 0);
    EXPECT_FALSE(vc->disableButtonsAfterSliderCompleted());
}

// Two fingers cannot slide two sliders: while one knob is held, the others take no slide, and
// once it is let go they slide again.
TEST_F(ShutdownAlertTest, WhileOneSliderIsSlidTheOthersTakeNoSlide) {
    // The passcode brings in the third slider, so two others can be tried while one is held.
    setPasscode(true);
    auto vc = makeScreen();
    ASSERT_TRUE(vc->powerDownSlider() && vc->ecoModeSlider() && vc->lockSlider());
    // Touches go in through a window and are routed to the control under the finger, which also
    // exercises the sliders' own tracking. The direct calls to slideToValue in other tests bypass
    // that.
    auto window = ui::Window::create();
    window->makeKeyAndVisible();
    window->addSubview(vc->view());
    // Gives the knob's centre in the coordinates of the view holding the sliders, by adding the
    // slider's origin to its local rectangle.
    auto knobCentre = [](const WLXShutDownActionSliderView& s) {
        const auto k = s.knobMaskRect();
        return ui::Point{s.frame().minX() + k.midX(), s.frame().minY() + k.midY()};
    };
    // The distance counts from the given start and not from the last position, so two calls for
    // one finger do not add up.
    auto slideBy = [&](uint64_t id, ui::Point from, double dx) {
        window->sendTouch(id, ui::TouchPhase::Moved, {from.x + dx, from.y});
    };
    auto power = vc->powerDownSlider(), eco = vc->ecoModeSlider(), lock = vc->lockSlider();
    // Taken while all sliders are at rest; once a knob is slid, its rectangle no longer tells
    // where a finger has to land to pick it up.
    const auto powerAt = knobCentre(*power), ecoAt = knobCentre(*eco), lockAt = knobCentre(*lock);
    // A quarter of the slider's width: far enough to give a value above 0, short enough that
    // letting go there does not complete the slide.
    const double half = power->frame().size.width / 4;

    window->sendTouch(1, ui::TouchPhase::Began, powerAt);
    slideBy(1, powerAt, half);
    const float powerValue = power->value();
    ASSERT_GT(powerValue, 0) << "the first finger slides its knob";
    for (auto [other, at] : {std::pair{eco, ecoAt}, std::pair{lock, lockAt}}) {
        SCOPED_TRACE(other->trackText());
        window->sendTouch(2, ui::TouchPhase::Began, at);
        slideBy(2, at, half);
        slideBy(2, at, other->frame().size.width);
        // The second finger goes through a whole drag and lifts beyond the far end, which would
        // complete the slide if it had been accepted at any stage.
        window->sendTouch(2, ui::TouchPhase::Ended, {at.x + other->frame().size.width, at.y});
        EXPECT_EQ(other->value(), 0);
        EXPECT_FALSE(other->isTracking());
        // The refusal has to hold below the touch handling too, so the value is also pushed in
        // directly.
        other->slideToValue(0.8f);
        EXPECT_EQ(other->value(), 0) << "nor a slide given to it directly";
    }
    // The value alone does not tell a refused slide from one that finished and went back. A
    // completed power-reserve slide would have set this flag.
    EXPECT_FALSE(vc->disableButtonsAfterSliderCompleted()) << "no second slide completed";
    // The value was stored before the second finger came down, so equality shows that neither
    // refused slide wrote its own darkening over it.
    EXPECT_EQ(vc->darkeningUnderlayView()->alpha(), powerValue) << "the darkening follows the first slide only";
    // The first finger lets go short of the end: the knob goes back and the others slide again.
    window->sendTouch(1, ui::TouchPhase::Ended, {powerAt.x + half, powerAt.y});
    EXPECT_EQ(power->value(), 0);
    window->sendTouch(3, ui::TouchPhase::Began, ecoAt);
    slideBy(3, ecoAt, half);
    EXPECT_GT(eco->value(), 0);
    // With the roles swapped, the slider that was free to move first is now refused: what counts
    // is which knob is held, not a fixed order of the sliders.
    power->slideToValue(0.5f);
    EXPECT_EQ(power->value(), 0) << "now the power-off slider waits";
    // A touch the system cancels has to let go of the knob like a lifted finger does, or the
    // slider would stay held and go on blocking the others.
    window->sendTouch(3, ui::TouchPhase::Cancelled, ecoAt);
    EXPECT_EQ(eco->value(), 0);
}

// The knob pictures are the shell's resources; a template picture takes the slider's tint, so it
// is red (or blue) on the white knob while enabled and white on no knob while disabled.
TEST_F(ShutdownAlertTest, TheKnobsShowTheirPicturesInTheSlidersTint) {
    // A glyph: an opaque square in a clear frame, at the screen's scale.
    auto glyph = ui::Surface::make(20, 20, 0);
    // Fills pixels 5 to 14 both ways, so (10, 10) lies in the square and (1, 1) in the clear
    // frame; both are sampled below. At @2x the 20 pixels make 10 points.
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x) glyph.pixels[size_t(y * 20 + x)] = 0xFFFFFFFFu;
    const auto folder = kestros::root::path("/System/Library/Whirlex");
    std::filesystem::create_directories(folder);
    // One picture for each device size: the compact name for power-off and the _Large name for
    // power reserve. In each case below one slider finds its picture and the other covers the
    // missing one. They are written before any screen is built, as the knobs look for them then.
    for (const char* name : {"new_power_button_glyph@2x.png", "new_eco_button_glyph_Large@2x.png"})
        ASSERT_TRUE(ui::writePNG(glyph, folder / name).ok());
    setPasscode(true);
    // Unplugged, so that both sliders are enabled and show their coloured tint; the charger is put
    // back on near the end of each case.
    setOnCharger(false);
    struct Case {
        ui::DeviceVariant variant;
        bool powerPicture, ecoPicture;
    } cases[] = {{ui::DeviceVariant::Compact, true, false}, {ui::DeviceVariant::Regular, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.variant));
        ui::Screen::main().setVariant(c.variant);
        auto vc = makeScreen();
        EXPECT_EQ(vc->powerDownSlider()->knobImage() != nullptr, c.powerPicture);
        EXPECT_EQ(vc->ecoModeSlider()->knobImage() != nullptr, c.ecoPicture);
        EXPECT_FALSE(vc->lockSlider()->knobImage()) << "a missing picture leaves the knob plain";
        auto slider = c.powerPicture ? vc->powerDownSlider() : vc->ecoModeSlider();
        ASSERT_TRUE(slider->knobImage());
        // A template picture supplies only its shape. The glyph is white in the file, so the
        // colour sampled below can come only from the tint.
        EXPECT_EQ(slider->knobImage()->renderingMode(), ui::ImageRenderingMode::AlwaysTemplate);
        EXPECT_EQ(slider->knobImage()->size(), (ui::Size{10, 10}));
        // On the knob, centred, in the tint; the knob follows the slide.
        const auto knob = slider->knobView();
        EXPECT_EQ(knob->frame(), slider->knobMaskRect());
        EXPECT_EQ(knob->backgroundColor(), ui::Color::whiteColor());
        EXPECT_EQ(slider->knobImageView()->frame().size, (ui::Size{10, 10}));
        EXPECT_EQ(slider->knobImageView()->frame().midX(), knob->bounds().midX());
        auto shown = slider->knobImageView()->layer()->contents();
        ASSERT_TRUE(shown);
        // Pixel (10, 10) is in the glyph's opaque square. The limits on red and blue are loose
        // enough to hold for the tint of either slider, and (1, 1) must still be fully clear, so
        // the frame took no tint.
        const uint32_t red = shown->surface().at(10, 10);
        EXPECT_EQ(red >> 24, 0xFFu);
        EXPECT_GT((red >> 16) & 0xFF, 0xF0u) << "the system red";
        EXPECT_LT(red & 0xFF, 0x40u);
        EXPECT_EQ(shown->surface().at(1, 1), 0u);
        slider->slideToValue(0.5f);
        EXPECT_EQ(knob->frame(), slider->knobMaskRect());
        slider->endSlide();
        setOnCharger(true);
        EXPECT_EQ(knob->backgroundColor(), ui::Color::clear());
        // Read from the layer again, because the contents fetched earlier were drawn with the
        // enabled tint.
        EXPECT_EQ(slider->knobImageView()->layer()->contents()->surface().at(10, 10), 0xFFFFFFFFu) << "white when disabled";
        // The next case builds its screen with the charger state left here and needs enabled
        // sliders.
        setOnCharger(false);
    }
}

TEST_F(ShutdownAlertTest, ACompletedPowerReserveSlideShutsDownIntoPowerReserveAndSwallowsButtons) {
    // The observer writes into this local by reference, so it has to be removed before the test
    // returns.
    std::vector<Value> requests;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kestros::wlx::kWLXSShutdownForEcoModeRequestNotification, nullptr,
        [&](const kestros::notify::Notification& n) { requests.push_back(n.userInfo); });
    auto vc = makeScreen();
    vc->ecoModeSlider()->slideToValue(1);
    vc->ecoModeSlider()->endSlide();
    // Set as soon as the slide ends, while the request is still to come. This closes the gap in
    // which a button could take the screen away after the user has already chosen.
    EXPECT_TRUE(vc->disableButtonsAfterSliderCompleted());
    EXPECT_TRUE(requests.empty()) << "after the screen has gone dark";
    advance(1s);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].getBool(kestros::wlx::kWLXSEcoModeUserShutdownKey), true);
    EXPECT_EQ(vc->darkeningUnderlayView()->alpha(), 1);
    EXPECT_EQ(vc->fullScreenDimmingView()->alpha(), 1);
    // Every button is swallowed now, the chord included.
    for (auto [mask, type] : {std::pair{0x10000u, 6}, {0x10000u, 2}, {3u, 2}}) EXPECT_TRUE(vc->handleButton(mask, type, 0, 0));
    // Handled alone would not be enough: a press that closed the screen returns true as well, so
    // the provider must have heard nothing.
    EXPECT_TRUE(provider_->heard.empty());
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ShutdownAlertTest, ACompletedLockSlideLocksAndTheScreenGoesWhenTheBacklightDoes) {
    setPasscode(true);
    auto vc = makeScreen();
    vc->lockSlider()->slideToValue(1);
    vc->lockSlider()->endSlide();
    // Unlike the power-reserve slide, completing this one leaves the buttons working.
    EXPECT_FALSE(vc->disableButtonsAfterSliderCompleted()) << "buttons still close the screen";
    advance(1s);
    EXPECT_TRUE(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked());
    EXPECT_FALSE(HDRSHLBacklight::sharedInstance()->screenOn());
    EXPECT_TRUE(provider_->heard.empty()) << "it waits for the shell to report the screen off";
    // The shell's report of the screen going off (or about to come on) takes it down, once.
    for (const char* name : {kestros::wlx::WLXPIBacklightDidTurnOff, kestros::wlx::WLXPIBacklightWillTurnOn, kestros::wlx::WLXPIBacklightDidTurnOff})
        kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(name);
    drain();
    // Three reports were posted but only the first takes the screen down; the later ones find it
    // already done.
    EXPECT_EQ(provider_->heard, (std::vector<std::string>{"deactivate"}));
}

TEST_F(ShutdownAlertTest, ButtonsCloseTheScreenOnlyWithANewPress) {
    // The rows run in order on one screen and build on each other: the crown's press in the fifth
    // row closes only because the fourth row saw its down. Unhandled means the event is left to
    // the shell.
    struct Step {
        uint32_t mask;
        int type;
        bool handled;
        std::vector<std::string> heard;
    } steps[] = {
        {3, 2, false, {}},                                   // the chord is the shell's
        {0x10000, 2, true, {}},                              // release of the hold that opened it
        {1, 3, true, {}},                                    // a crown double press, not gone down here
        {1, 4, true, {}},                                    // the crown goes down
        {1, 2, true, {"deactivate animated"}},               // and its press closes
        {0x20000, 5, true, {}},                              // another event type: handled, nothing
        {0x10000, 6, true, {"deactivate animated"}},         // held again: close (and quit the app in front)
        {1, 6, true, {}},                                    // a hold of another button: handled only
    };
    auto vc = makeScreen();
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.mask << " " << s.type);
        // Clears only the record. The screen keeps what it has seen of the buttons from row to
        // row.
        provider_->heard.clear();
        EXPECT_EQ(vc->handleButton(s.mask, s.type, 0, 0), s.handled);
        EXPECT_EQ(provider_->heard, s.heard);
    }
    // Appearing again forgets a down seen before.
    vc->viewDidAppear(false);
    provider_->heard.clear();
    vc->handleButton(1, 2, 0, 0);
    EXPECT_TRUE(provider_->heard.empty());
}

TEST_F(ShutdownAlertTest, ThePressForceZoomShrinksAndOnALockedDeviceLeadsToTheEraseScreen) {
    auto vc = makeScreen();
    vc->_beginQuassZoom();
    EXPECT_TRUE(vc->quassZoomActive());
    vc->_setQuassZoomProgress(0.25);
    const auto t = vc->scalingView()->transform3D();
    // The scale shrinks with the square root of the progress: the root of 0.25 is 0.5, giving 1 -
    // 0.15 x 0.5 = 0.925. Full progress gives 0.85, the smallest size.
    EXPECT_EQ(t, ui::Transform3D::scale(1 - 0.15 * 0.5, 1 - 0.15 * 0.5, 1));
    vc->_endQuassZoom(true);
    EXPECT_EQ(vc->scalingView()->transform3D(), ui::Transform3D::identity());
    EXPECT_FALSE(vc->quassZoomActive());
    EXPECT_EQ(container_->obliterations, 0) << "unlocked: only the zoom";
    // From here on the UI is locked, and the two calls differ only in whether the press was
    // completed. The erase screen needs both: a completed press and a locked UI at the moment it
    // ends.
    WLXUILockManager::sharedInstance()->lockUIWithOptions(Value::dictionary({}));
    vc->_endQuassZoom(false);
    EXPECT_EQ(container_->obliterations, 0) << "not completed";
    vc->_endQuassZoom(true);
    EXPECT_EQ(container_->obliterations, 1);
}

TEST_F(ShutdownAlertTest, AFingerPressingIntoTheScreenDrivesTheZoom) {
    auto vc = makeScreen();
    auto window = ui::Window::create();
    window->makeKeyAndVisible();
    window->addSubview(vc->view());
    // Locked, so that the light press is refused for its force alone; unlocked, neither case would
    // ask for the erase screen.
    WLXUILockManager::sharedInstance()->lockUIWithOptions(Value::dictionary({}));
    // Below the cancel button and between the sliders: the backdrop under the finger.
    const ui::Point at{ui::Screen::main().bounds().size.width / 2, ui::Screen::main().bounds().size.height - 4};
    struct Case {
        const char* name;
        // Forces of the successive moves. The light press peaks at 0.5, a scale of about 1 - 0.15
        // x 0.71 = 0.89, and the second one reaches 1.
        std::vector<double> forces;
        int obliterations;
    } cases[] = {{"a light press only zooms", {0.3, 0.5, 0.3}, 0}, {"pressed through", {0.4, 0.7, 1.0, 1.0}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        container_->obliterations = 0;
        ui::sendTouchWithForce(*window, 7, ui::TouchPhase::Began, at, 0);
        double smallest = 1;
        for (double f : c.forces) {
            advance(50ms);
            ui::sendTouchWithForce(*window, 7, ui::TouchPhase::Moved, at, f);
            EXPECT_TRUE(vc->quassZoomActive());
            // The first element of the matrix is the horizontal scale. The smallest value over the
            // press is kept, since the light press eases off before it ends.
            smallest = std::min(smallest, vc->scalingView()->transform3D().m[0]);
        }
        EXPECT_LT(smallest, 1) << "the content shrank while pressed";
        EXPECT_GE(smallest, 0.85);
        // The finger lifts with force 0, so whether the press went through has to be remembered
        // from the moves and cannot be read from this last event.
        ui::sendTouchWithForce(*window, 7, ui::TouchPhase::Ended, at, 0);
        EXPECT_FALSE(vc->quassZoomActive());
        EXPECT_EQ(vc->scalingView()->transform3D(), ui::Transform3D::identity());
        EXPECT_EQ(container_->obliterations, c.obliterations);
    }
}

TEST_F(ShutdownAlertTest, TheContainerSwitchesToTheEraseScreens) {
    auto provider = std::make_shared<RecordingProvider>();
    // Building the container's view is what creates the power-down screen as its first child; the
    // 100 is the priority it would ask for.
    auto container = WLXShutdownContainerViewController::create(100, provider);
    (void)container->view();
    ASSERT_TRUE(container->powerdownViewController());
    EXPECT_EQ(container->powerdownViewController()->parentViewController(), container);
    container->presentObliterationController();
    // The container holds one screen at a time. Each switch lets go of the former screen, so
    // callers must be ready for a null pointer after it.
    EXPECT_FALSE(container->powerdownViewController());
    ASSERT_TRUE(container->obliterationController());
    EXPECT_EQ(container->obliterationController()->parentViewController(), container);
    // The provider is handed on to the erase screen, so that screen can also ask to be closed.
    EXPECT_EQ(container->obliterationController()->alertProviderDelegate(), provider);
    container->presentObliterationConfirmationController();
    EXPECT_FALSE(container->obliterationController());
    ASSERT_TRUE(container->obliterationConfirmationController());
    // Clearing the pointers is not enough: the earlier screens must also have been taken out of
    // the container's children.
    EXPECT_EQ(container->childViewControllers().size(), 1u);
    // The screen going away tells the provider.
    auto screen = WLXShutdownSliderBasedAlertViewController::create();
    screen->setAlertProviderDelegate(provider);
    screen->viewDidDisappear(false);
    EXPECT_EQ(provider->heard, (std::vector<std::string>{"hidden"}));
}

TEST_F(ShutdownAlertTest, TrackTextSitsBesideTheKnobOnTheLayoutsSideAndFollowsTheEnabledState) {
    auto slider = WLXShutDownActionSliderView::create({1, 0, 154, 44});
    slider->setKnobWidth(40);
    slider->setEnabledText("Power\nOff");
    slider->setDisabledText("Locked");
    slider->setEnabledColor(ui::Color::rgb(1, 0, 0));
    slider->setDisabledColor(ui::Color::whiteColor());
    slider->setTrackFont(ui::Font::system(12));
    slider->setEnabled(true);
    // The text's width depends on the font, so the expected rectangles are built from the measured
    // size and not from a fixed number.
    const auto size = slider->textSize();
    EXPECT_GT(size.width, 0);
    // The text starts after the knob and a gap of 10: 40 + 10 = 50. Right to left it ends as far
    // from the other edge, at 154 - 50 = 104, so its left side is 104 less its width.
    EXPECT_EQ(slider->trackTextRect(), (ui::Rect{50, 0, size.width, 44}));
    slider->setRightToLeft(true);
    EXPECT_EQ(slider->trackTextRect(), (ui::Rect{154 - size.width - 50, 0, size.width, 44}));
    EXPECT_EQ(slider->trackText(), "Power\nOff");
    EXPECT_EQ(slider->tintColor(), ui::Color::rgb(1, 0, 0));
    slider->setEnabled(false);
    EXPECT_EQ(slider->trackText(), "Locked");
    EXPECT_EQ(slider->tintColor(), ui::Color::whiteColor());
    EXPECT_EQ(slider->knobColor(), ui::Color::clear());
    // The count is exact, so a setter above that started or stopped redrawing the knob would show
    // up here too.
    EXPECT_EQ(slider->knobRedraws(), 2);
}

TEST_F(ShutdownAlertTest, ARightToLeftLayoutPutsCancelAtTheRightEdgeAndTheTextLeftOfTheKnob) {
    for (const char* locale : {"en_US", "ar_EG"}) {
        SCOPED_TRACE(locale);
        const bool rtl = std::string(locale) == "ar_EG";
        // Written before the screen is built, because the direction is taken into account when it
        // lays out the cancel button and the texts.
        ASSERT_TRUE(kestros::prefs::setAppValue("QuillonLocale", Value(locale), kestros::prefs::kAnyApplication));
        auto vc = makeScreen();
        const double W = ui::Screen::main().bounds().size.width;
        // The button is 100 points wide, so at the right edge it starts at W - 100.
        EXPECT_EQ(vc->cancelButton()->frame().origin.x, rtl ? W - 100 : 0);
        EXPECT_EQ(vc->cancelButton()->titleLabel()->textAlignment(), rtl ? ui::TextAlignment::Right : ui::TextAlignment::Left);
        auto slider = vc->powerDownSlider();
        const auto text = slider->trackTextRect();
        // Right to left, the knob starts at the right, so the text has to end 10 points before it.
        // Left to right the same gap is measured from the knob's right side.
        if (rtl) EXPECT_EQ(text.maxX(), slider->bounds().size.width - slider->knobWidth() - 10);
        else EXPECT_EQ(text.origin.x, slider->knobWidth() + 10);
    }
}

// These are static functions of their arguments, so no device, view or fixture is needed.
TEST(ShutdownLayoutTest, FontsAndPicturesFollowTheDeviceAndLocale) {
    struct Case {
        // On the compact device the Japanese, Korean and Chinese locales get 13 points and the
        // others here 12. On the regular device it is 13 for both locales tried.
        bool compact;
        const char* locale;
        double size;
    } cases[] = {{true, "en_US", 12}, {true, "ja_JP", 13}, {true, "ko_KR", 13}, {true, "zh_Hans_CN", 13},
                 {true, "de_DE", 12}, {false, "en_US", 13}, {false, "ja_JP", 13}};
    for (const auto& c : cases)
        EXPECT_EQ(WLXShutdownSliderBasedAlertViewController::trackFontSize(c.compact, c.locale), c.size) << c.locale;
    // The compact device uses the plain name; the regular one gets _Large inserted before the
    // extension.
    EXPECT_EQ(WLXShutdownSliderBasedAlertViewController::imageNameForDevice("new_eco_button_glyph.png", true),
              "new_eco_button_glyph.png");
    EXPECT_EQ(WLXShutdownSliderBasedAlertViewController::imageNameForDevice("new_eco_button_glyph.png", false),
              "new_eco_button_glyph_Large.png");
    EXPECT_EQ(WLXShutdownSliderBasedAlertViewController::layoutForCompactDevice(true).cancelFontSize, 14);
    EXPECT_EQ(WLXShutdownSliderBasedAlertViewController::layoutForCompactDevice(false).cancelFontSize, 18);
}

// With the shell running: its button handling reaches the screen, and the power-off slide asks
// the shell to power down.
// Held again while the screen is up, the side button closes it and force-quits the app in front
// with the user's termination reason; with no app in front only the screen goes.
class ShutdownWithAWorkspaceTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // Switches all logging categories on: the test recognises a killed app by its log line,
        // which would otherwise depend on which categories were enabled.
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        log_ = kestros::log::CaptureSink::install();
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        installApp("com.example.orrery");
        // The app is installed before the shell starts and the exit observer is added after it, so
        // the log holds exits from a running workspace only.
        startShell(true);
        exits_ = std::make_shared<ExitLog>();
        kestros::scene::ProcessManager::sharedInstance().addObserver(exits_);
    }
    void TearDown() override {
        // The sink and the mask are global, so they are undone before the workspace goes; later
        // tests should not log into this one's capture.
        log_->uninstall();
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        WorkspaceTest::TearDown();
    }
    // Joins bundle and reason into one string, so a single comparison checks which app went, why,
    // and that it exited once.
    struct ExitLog : kestros::scene::ProcessManagerObserver {
        std::vector<std::string> seen;
        void processDidExit(const kestros::scene::ApplicationProcessPtr& p, const kestros::scene::ExitContext& c) override {
            seen.push_back(p->bundleIdentifier() + " " + std::to_string(c.terminationReason));
        }
    };
    std::shared_ptr<kestros::log::CaptureSink> log_;
    std::shared_ptr<ExitLog> exits_;
};

TEST_F(ShutdownWithAWorkspaceTest, HoldingTheSideButtonAgainForceQuitsTheAppInFront) {
    struct Case {
        const char* name;
        bool appInFront;
        uint32_t mask;
        const char* line;
    } cases[] = {
        {"side button", true, 0x10000, "WLXShutdownSliderBasedAlertViewController Killed top app (com.example.orrery) for Side Hold"},
        {"legacy side button", true, 2,
         "WLXShutdownSliderBasedAlertViewController Killed top app (com.example.orrery) for Side (legacy) Hold"},
        {"nothing in front", false, 0x10000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.appInFront) {
            ASSERT_EQ(activate(app("com.example.orrery")), 0);
        }
        // Guards the setup: without this check, the case with nothing in front could pass or fail
        // because of an app left over from the case before.
        ASSERT_EQ(workspace->topActiveOrActivatingApplication() != nullptr, c.appInFront);
        exits_->seen.clear();
        log_->clear();
        auto provider = std::make_shared<RecordingProvider>();
        auto vc = WLXShutdownSliderBasedAlertViewController::create();
        vc->setAlertProviderDelegate(provider);
        (void)vc->view();
        vc->viewDidAppear(false);
        // The first event this screen gets is a hold, with no down before it. Unlike a press, the
        // hold closes the screen without one.
        EXPECT_TRUE(vc->handleButton(c.mask, kWLXButtonEventHeld, 0, 0));
        drain();
        EXPECT_EQ(provider->heard, std::vector<std::string>{"deactivate animated"});
        if (c.line) {
            // The 1 is the termination reason the observer was given, so an exit for another cause
            // would not match.
            EXPECT_EQ(exits_->seen, std::vector<std::string>{"com.example.orrery 1"});
            EXPECT_TRUE(log_->contains(c.line));
            EXPECT_EQ(workspace->topActiveOrActivatingApplication(), nullptr);
        } else {
            EXPECT_TRUE(exits_->seen.empty());
            EXPECT_FALSE(log_->contains("Killed top app"));
        }
        // The crown's hold only closes nothing and quits nothing.
        if (c.appInFront) {
            // The side hold has just quit the app, so it is brought to the front again. Otherwise
            // the crown's hold would have nothing it could wrongly quit.
            ASSERT_EQ(activate(app("com.example.orrery")), 0);
        }
        exits_->seen.clear();
        provider->heard.clear();
        EXPECT_TRUE(vc->handleButton(1, kWLXButtonEventHeld, 0, 0));
        drain();
        EXPECT_TRUE(provider->heard.empty());
        EXPECT_TRUE(exits_->seen.empty());
        if (c.appInFront) {
            // Leaves nothing in front for the next case; the third one depends on that. The exit
            // this causes is dropped when the record is cleared at the top of the loop.
            workspace->forceQuitApplication(app("com.example.orrery"), std::string("test"));
            drain();
        }
    }
}

// Runs the whole shell object in the test's process, so buttons go in at the top and have to find
// their way through the provider to the screen.
class ShutdownInTheShellTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        Whirlex::preScenardInitializationHook();
        app_ = Whirlex::create();
        app_->applicationDidFinishLaunching();
        drain();
        // Gives the launch work time to finish; buttons that come before that are dropped.
        advance(1s);
    }
    void TearDown() override {
        advance(1s);
        WLXStoreDemoSupport::sharedInstance()->setHasDemoLoop(false);
        kestros::device::clearAnswersForTests();
        // The shell goes before the ports it may use are reset and before the device under it is
        // taken down.
        app_.reset();
        kestros::mach::resetForTests();
        DeviceTest::TearDown();
    }
    // Opens the screen the way a user does, through the shell's button handling. Returns null when
    // no container was made, so callers check it before use.
    std::shared_ptr<WLXShutdownSliderBasedAlertViewController> showScreen() {
        EXPECT_TRUE(app_->handleButton(kWLXSideButtonMask, kWLXButtonEventHeld, 0, 0));
        advance(1s);
        auto container = WLXShutdownAlertProvider::sharedInstance()->shutdownContainerController();
        return container ? container->powerdownViewController() : nullptr;
    }
    std::shared_ptr<Whirlex> app_;
};

TEST_F(ShutdownInTheShellTest, TheShellsButtonsOpenAndCloseTheScreenAndThePowerOffSlidePowersDown) {
    // A side button press that reached the shell could change the lock. Comparing with the state
    // before shows that the screen took the press for itself.
    const bool lockedBefore = WLXUILockManager::sharedInstance()->isUILocked();
    auto screen = showScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(WLXAlertManager::sharedInstance()->currentActiveAlert(),
              WLXShutdownAlertProvider::sharedInstance()->shutdownContainerController());
    // The release of the hold does not toggle the screen; a new down and press close the screen.
    EXPECT_TRUE(app_->handleButton(kWLXSideButtonMask, 2, 0, 0));
    EXPECT_TRUE(WLXShutdownAlertProvider::sharedInstance()->alertRequested());
    EXPECT_TRUE(app_->handleButton(kWLXSideButtonMask, 4, 0, 0));
    EXPECT_TRUE(app_->handleButton(kWLXSideButtonMask, 2, 0, 0));
    EXPECT_FALSE(WLXShutdownAlertProvider::sharedInstance()->alertRequested());
    EXPECT_EQ(WLXUILockManager::sharedInstance()->isUILocked(), lockedBefore) << "the screen's, not the shell's press";
    // Lets the closing finish, since until then the old screen still has the buttons and would get
    // the next hold.
    advance(1s);

    screen = showScreen();
    ASSERT_TRUE(screen);
    // No request so far, so the one counted below can only come from the slide.
    EXPECT_EQ(app_->powerDownRequests(), 0);
    screen->powerDownSlider()->slideToValue(1);
    screen->powerDownSlider()->endSlide();
    advance(1s);
    // As with power reserve, the request follows the end of the slide after a delay, so it is
    // counted a second later.
    EXPECT_EQ(app_->powerDownRequests(), 1);
}

TEST_F(ShutdownInTheShellTest, DuringSetupOnlyThePowerOffSliderShowsCentred) {
    kestros::security::keybag::setKeyDerivationRounds(100);
    // With a passcode set, the lock slider would normally be there, so its absence below is due to
    // setup alone.
    ASSERT_TRUE(kestros::security::keybag::setPasscode("5552").ok());
    WLXStoreDemoSupport::sharedInstance()->setHasDemoLoop(true);
    // The shell does not take up the changed flag by itself here; it has to work out its setup
    // mode again before the screen is opened.
    app_->updateInSetupMode();
    ASSERT_TRUE(app_->isSetupRunningOrShouldBeRunning());
    auto screen = showScreen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->powerDownSlider());
    EXPECT_FALSE(screen->ecoModeSlider());
    EXPECT_FALSE(screen->lockSlider()) << "no passcode while setup runs";
    const double H = ui::Screen::main().bounds().size.height;
    // A lone slider is centred on the full height of the screen, in place of the fixed top used
    // when there are two or three.
    EXPECT_EQ(screen->powerDownSlider()->frame().origin.y, (H - screen->powerDownSlider()->frame().size.height) / 2);
}

}  // namespace
}  // namespace whirlex

