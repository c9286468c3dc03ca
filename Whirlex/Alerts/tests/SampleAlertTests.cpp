/*
 * Raises the sample alert through its provider by direct call, notification or trigger, lets queue
 * and clock run, and reads the outcome from the shared alert manager and from the canvas
 * controller. The fixture makes a new provider for each test and registers it with that manager.
 * Where a test needs another answer, it adds a policy to the suppression server or puts a recorder
 * in the manager's place, and undoes this before it ends. The sample's arbitration policy and its
 * backdrop settings are tested on their own, without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertSuppressionServer.h"
#include "Whirlex/Alerts/WLXSampleAlertProvider.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Surface.h"
#include "kestros/ui/Window.h"

namespace whirlex {
namespace {

using namespace kestros::ui;
using namespace std::chrono_literals;

// Refuses an alert whatever its item says. It has no effect until it is wrapped in a registered
// policy and added to the suppression server.
class DenyAll : public WUISAlertSuppressionPolicy {
public:
    int suppressionRuleForAlertItem(const WUISAlertItem&) override { return WUISAlertSuppressionRuleDeny; }
};

class SampleAlertTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        manager = WLXAlertManager::sharedInstance();
        provider = WLXSampleAlertProvider::create();
        manager->registerAlertProvider(provider);
    }
    // The drain starts the queued activation or dismissal, and the two seconds then outlast its
    // animation; the provider's own transition takes 0.5 seconds.
    void settle() {
        drain();
        advance(2s);
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> v;
        for (auto& vc : manager->alertViewController()->alertViewControllers()) v.push_back(vc->alertServiceName());
        return v;
    }
    // The manager's policy list is shared with others, so its size means nothing alone. Tests take
    // it before the launch and compare: one more while the canvas exists, the same as before once
    // it is gone.
    size_t policies() const { return manager->alertPolicy()->alertPolicies().size(); }

    std::shared_ptr<WLXAlertManager> manager;
    std::shared_ptr<WLXSampleAlertProvider> provider;
};

TEST(SampleAlertPolicyTest, ItClaimsOnlyPairsWithTheSampleAndPutsTheIncomingOneOnTop) {
    WLXSampleAlertPolicy policy;
    struct Case {
        const char* existing;
        const char* incoming;
        bool claims;
    } cases[] = {
        {kWLXSampleAlertServiceName, "com.quillon.whirlex.bulletin.alert", true},
        {"com.quillon.whirlex.lockscreen", kWLXSampleAlertServiceName, true},
        {"com.quillon.whirlex.lockscreen", "com.quillon.whirlex.bulletin.alert", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.existing) + " / " + c.incoming);
        WUISAlertItem existing(c.existing), incoming(c.incoming);
        EXPECT_EQ(policy.hasPresentationRuleForExistingAlertItem(existing, incoming), c.claims);
        // The rule is Above even for the pair the policy does not claim. The answer therefore
        // carries no meaning by itself, and a caller has to ask for the claim first.
        EXPECT_EQ(policy.presentationRuleForExistingAlertItem(existing, incoming), WUISAlertPresentationRuleAbove);
    }
}

// While the canvas holds its policy in the alert manager, pairs without the sample keep the
// manager's own rules: the manager asks the sample's policy only for the pairs it claims.
TEST_F(SampleAlertTest, TheSamplePolicyLeavesOtherAlertsArbitrationAlone) {
    provider->launchAlert();
    settle();
    ASSERT_TRUE(provider->alertViewController());
    auto policy = manager->alertPolicy();
    // The last two pairs are the telling ones. The sample's policy would answer Above for both, so
    // Below and Displace show that the manager did not take its answer for pairs it does not
    // claim.
    struct Case {
        const char* existing;
        const char* incoming;
        int rule;
    } cases[] = {
        {kWLXSampleAlertServiceName, "com.quillon.whirlex.bulletin.alert", WUISAlertPresentationRuleAbove},
        {"com.quillon.whirlex.shutdown", kWLXSampleAlertServiceName, WUISAlertPresentationRuleAbove},
        {"com.quillon.whirlex.shutdown", "com.quillon.whirlex.bulletin.alert", WUISAlertPresentationRuleBelow},
        {"com.quillon.whirlex.lockscreen", "com.quillon.whirlex.lockscreen", WUISAlertPresentationRuleDisplace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.existing) + " / " + c.incoming);
        EXPECT_EQ(policy->presentationRuleForExistingAlertItem(WUISAlertItem(c.existing), WUISAlertItem(c.incoming)), c.rule);
    }
    // The canvas holds the policy in the shared manager, so it is taken down before the test ends.
    provider->requestDismissal(false);
    settle();
}

TEST_F(SampleAlertTest, TheNotificationTwiceActivatesOneCanvasWhosePolicyHoldsUntilItIsDismissed) {
    // Has to be read before the notification is posted, because launching the canvas adds a
    // policy.
    const size_t before = policies();
    kestros::notify::notify_post(kWLXLaunchSampleAlertNotification);
    settle();
    auto canvas = provider->alertViewController();
    ASSERT_TRUE(canvas);
    kestros::notify::notify_post(kWLXLaunchSampleAlertNotification);
    settle();
    EXPECT_EQ(provider->alertViewController(), canvas) << "the held controller is activated again";
    auto names = shown();
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(kWLXSampleAlertServiceName)), 1);
    EXPECT_EQ(canvas->priority(), kWLXSampleAlertPriority);
    EXPECT_EQ(policies(), before + 1) << "the sample policy is asserted while the canvas exists";
    EXPECT_EQ(canvas->titleLabel()->text(), "Canvas");

    provider->requestDismissal(true);
    // Checked before the queue or the clock moves: the provider lets go of the canvas as soon as
    // dismissal is requested, while the animation is still to come.
    EXPECT_FALSE(provider->alertViewController());
    std::weak_ptr<WLXSampleAlertViewController> weak = canvas;
    // The local reference has to go before settle(). The policy assertion lives as long as the
    // canvas does, so a reference kept here would hold both the canvas and the extra policy.
    canvas.reset();
    settle();
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(policies(), before) << "its assertion went with it";
}

TEST_F(SampleAlertTest, TheTriggerAnswersSuccessEvenWhenTheActivationIsRefused) {
    auto server = WLXAlertSuppressionServer::sharedInstance();
    auto deny = std::make_shared<WLXAlertSuppressionRegisteredPolicy>("refuse", ::getpid(), nullptr, std::make_shared<DenyAll>());
    // The refusal has to be in place before the trigger runs, as it is consulted when the alert
    // asks to be activated.
    server->addSuppressionPolicy(deny);
    auto registration = kestros::wlx::WLXSUITriggerRegistration::sharedInstance();
    ASSERT_TRUE(registration);
    EXPECT_EQ(WLXUIUITriggerController::sharedInstance()->UIProviders().count(kWLXSampleAlertTriggerName), 1u)
        << "registered when the provider was made";
    int answers = 0;
    // Success here means that the request was taken, not that an alert is up. The provider answers
    // once, without waiting for the manager's verdict, and accepts a name other than the one it
    // registered.
    provider->requestUITrigger(*registration, "anything", std::nullopt, 42, [&](bool ok, const std::optional<std::string>& e) {
        ++answers;
        EXPECT_TRUE(ok);
        EXPECT_FALSE(e);
    });
    settle();
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(shown().empty()) << "refused";
    // The suppression server is shared, so a policy left behind would go on refusing alerts after
    // this test.
    server->removeSuppressionPolicy(deny);
}

TEST_F(SampleAlertTest, DismissingWhileTheRedPageIsUpFadesTheBackgroundAndTakesThePageDownFirst) {
    provider->launchAlert();
    settle();
    auto canvas = provider->alertViewController();
    ASSERT_TRUE(canvas);
    canvas->tap();
    settle();
    auto red = std::dynamic_pointer_cast<WLXSampleAlertPresentedController>(canvas->presentedViewController());
    ASSERT_TRUE(red);
    EXPECT_EQ(red->view()->backgroundColor(), Color::rgb(1, 0, 0));
    // Inside the alert's own view, so that it goes wherever the alert goes.
    EXPECT_TRUE(canvas->definesPresentationContext());
    EXPECT_EQ(red->modalPresentationStyle(), kestros::ui::kModalPresentationCurrentContext);
    EXPECT_EQ(red->view()->superview(), canvas->view());
    EXPECT_EQ(red->view()->frame(), canvas->view()->bounds());
    auto button = std::find_if(red->view()->subviews().begin(), red->view()->subviews().end(), [](const ViewPtr& v) {
        auto b = std::dynamic_pointer_cast<ButtonView>(v);
        return b && b->title() == "Dismiss";
    });
    ASSERT_NE(button, red->view()->subviews().end());

    provider->requestDismissal(true);
    // Only the queue runs here and the clock stands still. The content is thus seen at alpha 0
    // before the rest of the dismissal has had time to finish.
    drain();
    EXPECT_DOUBLE_EQ(canvas->contentView()->alpha(), 0) << "the page's content goes at once";
    settle();
    EXPECT_FALSE(canvas->presentedViewController()) << "the red page was dismissed";
    EXPECT_DOUBLE_EQ(canvas->backgroundView()->alpha(), 0);
    EXPECT_TRUE(shown().empty());

    // The red page's own button takes it down.
    provider->launchAlert();
    settle();
    // The provider dropped the first canvas when it was dismissed, so this launch has made another
    // one, which needs its own tap to bring up a red page.
    auto again = provider->alertViewController();
    again->tap();
    settle();
    auto page = again->presentedViewController();
    ASSERT_TRUE(page);
    for (auto& v : page->view()->subviews())
        if (auto b = std::dynamic_pointer_cast<ButtonView>(v)) b->sendActions();
    settle();
    EXPECT_FALSE(again->presentedViewController());
}

// What the provider asks of the alert system when the host of the sample wants an app.
class LaunchRecordingAlertSystem : public testing::RecordingAlertSystem {
public:
    struct Launch {
        VC alert;
        std::string bundleIdentifier;
        std::optional<std::string> url, annotation;
        bool animated;
    };
    std::vector<Launch> launches;
    void alertProviderRequestDeactivateAndLaunchApp(kestros::ui::WUISAlertProvider*, const VC& vc, const std::string& bundle,
                                                    std::optional<std::string> url, std::optional<std::string> annotation,
                                                    bool animated) override {
        launches.push_back({vc, bundle, std::move(url), std::move(annotation), animated});
    }
};

TEST_F(SampleAlertTest, AnAppLaunchTakesTheCanvasDownAndOpensSettings) {
    auto system = std::make_shared<LaunchRecordingAlertSystem>();
    provider->setAlertProviderDelegate(system);
    provider->requestAppLaunch();
    EXPECT_TRUE(system->launches.empty()) << "no canvas, nothing to take down";
    // No settle() is needed after this. The provider creates the canvas and asks its delegate
    // within the call, so the activation is already recorded when it returns.
    provider->launchAlert();
    auto canvas = provider->alertViewController();
    ASSERT_TRUE(canvas);
    ASSERT_EQ(system->activated.size(), 1u);
    provider->requestAppLaunch();
    ASSERT_EQ(system->launches.size(), 1u);
    const auto& launch = system->launches[0];
    EXPECT_EQ(launch.alert, canvas);
    EXPECT_EQ(launch.bundleIdentifier, "com.quillon.PeltoSettings");
    EXPECT_FALSE(launch.url);
    EXPECT_FALSE(launch.annotation);
    EXPECT_TRUE(launch.animated);
    // Puts the manager back before the recorder goes out of scope, so that later requests from the
    // provider have their usual receiver.
    provider->setAlertProviderDelegate(manager);
}

// A finger's tap on the page brings up the red page; a drag across it does not.
TEST_F(SampleAlertTest, ATapOnTheCanvasPresentsTheRedPage) {
    provider->launchAlert();
    settle();
    auto canvas = provider->alertViewController();
    ASSERT_TRUE(canvas);
    auto window = canvas->view()->window();
    // Declared outside the branch so that a window made here lives until the last touch has been
    // sent. It is needed only when the alert system has not put the canvas in a window, since
    // touches are sent through one.
    std::shared_ptr<Window> own;
    if (!window) {
        own = Window::create();
        own->makeKeyAndVisible();
        own->addSubview(canvas->view());
        window = own;
    }
    // Touches are given in window coordinates, so the middle of the canvas is converted from its
    // own before it is used.
    const Rect frame = canvas->view()->convertRectTo(canvas->view()->bounds(), nullptr);
    const Point centre{frame.midX(), frame.midY()};
    struct Case {
        const char* name;
        double moveBy;
        bool presents;
    } cases[] = {{"a drag", 40, false}, {"a tap", 0, true}};
    // The drag has to come first. The tap leaves the red page presented, and a drag tried after it
    // would find that page and seem to have brought it up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->sendTouch(1, TouchPhase::Began, centre);
        // The drag moves 40 down from the centre and ends there. With an offset of 0 no move is
        // sent at all, and the finger lifts where it came down.
        if (c.moveBy != 0) window->sendTouch(1, TouchPhase::Moved, {centre.x, centre.y + c.moveBy});
        window->sendTouch(1, TouchPhase::Ended, {centre.x, centre.y + c.moveBy});
        settle();
        auto red = std::dynamic_pointer_cast<WLXSampleAlertPresentedController>(canvas->presentedViewController());
        EXPECT_EQ(bool(red), c.presents);
    }
}

TEST_F(SampleAlertTest, TheReplacementBringsUpTheNotificationAlertWithTheProvidersAnimation) {
    provider->launchAlert();
    settle();
    auto canvas = provider->alertViewController();
    ASSERT_TRUE(canvas);
    provider->requestAlertPresentationFromAlert();
    // The notification controller exists as soon as the request returns; only the transition to it
    // needs the clock.
    auto notification = provider->notificationViewController();
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->alertServiceName(), kWLXSampleNotificationServiceName);
    EXPECT_DOUBLE_EQ(provider->transitionDuration(), 0.5);
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{kWLXSampleNotificationServiceName}));
    EXPECT_EQ(notification->titleLabel()->text(), "Notification Alert");
    EXPECT_FALSE(notification->backgroundView()->isHidden()) << "shown once the title is back in place";
    EXPECT_DOUBLE_EQ(notification->titleLabel()->transform().ty, 0);
    // The two titles end differently: the notification's is back at offset 0, while the canvas's
    // keeps its shift of 50 upwards.
    EXPECT_DOUBLE_EQ(canvas->titleLabel()->transform().ty, -50) << "the canvas title moved up";
    EXPECT_EQ(canvas->backgroundView()->superview(), canvas->view()) << "the borrowed background is back";
    provider->requestAlertPresentationFromAlert();
    EXPECT_EQ(provider->notificationViewController(), notification) << "made once";
}

TEST_F(SampleAlertTest, EachBackgroundTheAlertSystemGivesTheCanvasIsBlurredIntoIt) {
    provider->launchAlert();
    settle();
    auto canvas = provider->alertViewController();
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(canvas->background()->backgroundProvider()) << "given as it began to show";
    // Holding on to the first image also makes the later comparison sound: while it is alive, a
    // new image cannot be given the same address.
    auto first = canvas->backgroundView()->image();
    EXPECT_TRUE(first);
    EXPECT_FALSE(canvas->needsBackgroundUpdate());

    // The canvas reacts within this call. The checks below run without settle(), so both the new
    // image and the cleared update flag must be there when the setter returns.
    canvas->background()->setBackgroundProvider(WLXAlertBackgroundProvider::backgroundProviderWithScreen(Screen::main()));
    EXPECT_TRUE(canvas->backgroundView()->image());
    EXPECT_NE(canvas->backgroundView()->image(), first) << "the new background replaces the old";
    EXPECT_FALSE(canvas->needsBackgroundUpdate());
}

TEST(SampleBackdropTest, TheBackdropBlursAndDarkensTheColourButKeepsTheAlpha) {
    auto settings = WLXSampleAlertBackdropSettings();
    EXPECT_EQ(settings->style(), 2010);
    auto s = Surface::make(21, 21, 0xFF000000u);
    // The square covers 8 to 12 on both axes, 25 pixels centred on (10, 10). The corner is 8
    // pixels from it on each axis, so light at (0, 0) can only have come from the blur.
    for (int y = 8; y < 13; ++y)
        for (int x = 8; x < 13; ++x) s.pixels[size_t(y * 21 + x)] = 0xFFFFFFFFu;  // a white square
    auto image = Image::fromSurface(std::move(s), 2);
    auto out = settings->applyToImage(*image);
    ASSERT_TRUE(out);
    const auto& o = out->surface();
    EXPECT_EQ(o.at(10, 10) >> 24, 0xFFu) << "alpha kept";
    EXPECT_GT(o.at(0, 0) & 0xFF, 0u) << "the square spread to the corner";
    EXPECT_LT(o.at(10, 10) & 0xFF, 0x80u) << "spread and darkened";
    // Blurring an even white area changes nothing, so this isolates the darkening: 255 halved is
    // 127.5, rounded to 128, which is 0x80 in each colour channel, while alpha stays at 0xFF.
    auto flat = Image::fromSurface(Surface::make(4, 4, 0xFFFFFFFFu), 2);
    EXPECT_EQ(settings->applyToImage(*flat)->surface().at(1, 1), 0xFF808080u) << "half-way to black";
}

}  // namespace
}  // namespace whirlex
