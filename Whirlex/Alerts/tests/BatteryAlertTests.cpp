// The low-battery alert: raised once per descent to 10 % or below while on battery, taken down on
// power, silent when the sound policy says so, none in the store demo, put up at once with the
// screen off and animated in when it comes on; the UI trigger and the power-reserve action.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Alerts/WLXBatteryAlertProvider.h"
#include "Whirlex/Alerts/WUISEcoModeConfirmationAlert.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace ui = kestros::ui;

class RecordingAlertSystem : public testing::RecordingAlertSystem {
public:
    std::string lastMessage() const {
        if (activated.empty()) return {};
        // The cast is unchecked, so this is valid only while the last controller activated is a
        // battery alert. With nothing activated the answer is an empty text rather than a read
        // past the list.
        return std::static_pointer_cast<WLXBatteryAlertViewController>(activated.back())->message();
    }
};

// A confirmation manager registered with the UI services that answers every request at once.
class AnsweringConfirmationManager : public WUISEcoModeConfirmationAlertManager {
public:
    explicit AnsweringConfirmationManager(std::function<bool(uint32_t style)> answer) : answer_(std::move(answer)) {}
    uint32_t style() const override { return style_; }
    void setStyle(uint32_t s) override { style_ = s; }
    const Handler& handler() const override { return handler_; }
    void setHandler(Handler h) override { handler_ = std::move(h); }
    void present() override {
        const bool yes = answer_(style_);
        // The handler is taken out before it is called. It therefore runs once per request, and a
        // handler that installs a new one while running does not have it wiped afterwards.
        if (auto h = std::exchange(handler_, nullptr)) h(yes);
    }
    // The answer is given inside present(), so there is no moment at which a confirmation is still
    // waiting.
    bool isPresentingConfirmation() const override { return false; }

private:
    std::function<bool(uint32_t)> answer_;
    uint32_t style_ = 0;
    Handler handler_;
};

struct SilentPolicy : WLXAlertSoundPolicySource {
    // Allows no kind of feedback and ignores the name, so the policy covers whatever alert is
    // raised while it is registered.
    unsigned allowedAudioFeedbackForAlertName(const std::string&) override { return 0; }
};

class BatteryAlertTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The light goes on before the provider gets its delegate, because an alert taken down or
        // animated with the screen off follows another path. Tests of that path switch the light
        // off themselves.
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        battery_ = HDRSHLBatteryStatus::sharedInstance();
        provider_ = WLXBatteryAlertProvider::sharedInstance();
        system_ = std::make_shared<RecordingAlertSystem>();
        provider_->setAlertProviderDelegate(system_);
        drain();
    }
    void TearDown() override {
        // The random source is static and would outlive this test, so it is put back even though
        // one test alone replaces it. The fixture then lets go of the shared objects before the
        // base class tears the device down.
        WLXBatteryAlertProvider::setRandomSourceForTests(nullptr);
        provider_.reset();
        battery_.reset();
        DeviceTest::TearDown();
    }
    // Capacity in ten-thousandths.
    void report(int64_t current, bool onAC = false, int64_t max = 10000) {
        // The three power flags move together, so onAC stands for connected, charging and able to
        // charge. The level is current over max: 500 of 10000 is 5 %. A max of 0 gives no level at
        // all, which the test of the unknown level relies on.
        battery_->updateBatteryState(Value::dictionary({{"CurrentCapacity", Value(current)}, {"MaxCapacity", Value(max)},
                                                        {"ExternalConnected", Value(onAC)}, {"IsCharging", Value(onAC)},
                                                        {"ExternalChargeCapable", Value(onAC)}}));
        drain();
    }
    size_t lowBatterySounds() {
        // Counts over everything the player has logged so far, so callers compare running totals:
        // an alert without sound leaves the number where it was.
        size_t n = 0;
        for (auto id : WLXAlertPlayerLogger::sharedInstance()->playedSounds()) n += id == kWLXLowBatterySoundID;
        return n;
    }
    std::shared_ptr<HDRSHLBatteryStatus> battery_;
    std::shared_ptr<WLXBatteryAlertProvider> provider_;
    std::shared_ptr<RecordingAlertSystem> system_;
};

TEST_F(BatteryAlertTest, TheAlertIsRaisedOncePerDescentThroughTenPercent) {
    // The state carries over from row to row, so the order of the rows is part of the test. It
    // becomes 1 at 10 % or less on battery and returns to 0 only when a level above 10 % is seen
    // on battery. Going on the charger at 8 % leaves it at 1, which is why coming off again at 8 %
    // raises nothing.
    struct Step {
        int64_t current;
        bool onAC;
        int32_t state;
        std::vector<std::string> asked;
        const char* shows = nullptr;  // the raised alert's warning
    } steps[] = {
        {1001, false, 0, {}},                                                    // 10.01 %: not yet
        {1200, false, 0, {}},
        {500, false, 1, {"activate animated"}, "5% battery remaining"},          // 12 % to 5 %: one alert, the level measured
        {900, false, 1, {}},
        {800, false, 1, {}},
        {800, true, 1, {"deactivate animated"}},                                 // on the charger: down, the state stays
        {800, false, 1, {}},                                                     // off again, still low: nothing new
        {1100, false, 0, {}},                                                    // seen above 10 % on battery: state 0
        {1000, false, 1, {"activate animated"}, "10% battery remaining"},        // exactly 10 %: raised again
    };
    for (const auto& s : steps) {
        // Emptied each time, so a row lists just the requests its own report caused.
        system_->asked.clear();
        report(s.current, s.onAC);
        EXPECT_EQ(provider_->batteryAlertState(), s.state) << s.current << (s.onAC ? " on AC" : "");
        EXPECT_EQ(system_->asked, s.asked) << s.current << (s.onAC ? " on AC" : "");
        if (s.shows) {
            EXPECT_EQ(system_->lastMessage(), s.shows) << s.current;
        }
    }
    ASSERT_TRUE(provider_->controller());
    // Raising the alert makes the provider hold its controller, and this callback is what makes it
    // let go; the check before it makes sure there is one to hand back.
    provider_->controllerDidDeactivate(*provider_->controller());
    EXPECT_FALSE(provider_->controller());
}

TEST_F(BatteryAlertTest, AnUnknownLevelChangesNothing) {
    report(500, false, 0);
    EXPECT_EQ(provider_->batteryAlertState(), 0);
    EXPECT_TRUE(system_->asked.empty());
    report(500);
    ASSERT_EQ(provider_->batteryAlertState(), 1);
    system_->asked.clear();
    // The same unknown reading with the state at 1. The first half showed that it cannot raise the
    // alert; here 5000 of 0 must not count as charged and take the alert down or reset the state.
    report(5000, false, 0);
    EXPECT_EQ(provider_->batteryAlertState(), 1);
    EXPECT_TRUE(system_->asked.empty());
}

TEST_F(BatteryAlertTest, TheAlertSoundsUnlessThePolicySaysNoAndTheDemoShowsNone) {
    report(500);
    drain();
    EXPECT_EQ(lowBatterySounds(), 1u);
    // Back to 20 % so that the state returns to 0. Without this step the next report of 5 % would
    // belong to the same descent and raise nothing, and the silent policy would not be tried.
    report(2000);
    auto silent = std::make_shared<SilentPolicy>();
    WLXAlertSoundPolicyManager::sharedInstance()->addSource(silent);
    system_->asked.clear();
    report(500);
    drain();
    EXPECT_EQ(system_->asked, std::vector<std::string>{"activate animated"}) << "shown";
    EXPECT_EQ(lowBatterySounds(), 1u) << "without sound";
    // The source is removed by its address, so the local pointer has to live until here; the
    // manager is shared and would otherwise keep the policy for the demo part.
    WLXAlertSoundPolicyManager::sharedInstance()->removeSource(silent.get());

    // Starts another descent, so that the missing alert below is due to the demo mode and not to a
    // state that is already 1.
    report(2000);
    WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(true);
    system_->asked.clear();
    report(500);
    EXPECT_EQ(provider_->batteryAlertState(), 1) << "the state still moves";
    EXPECT_TRUE(system_->asked.empty()) << "no alert in the store demo";
    // The flag sits in a shared instance, so it is switched back before the test ends.
    WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(false);
}

TEST_F(BatteryAlertTest, WithTheScreenOffTheAlertGoesUpAtOnceAndAnimatesInWhenTheScreenComesOn) {
    HDRSHLBacklight::sharedInstance()->offForReason(20);
    auto vc = WLXBatteryAlertViewController::create(0.1f);
    auto container = ui::View::create({0, 0, 156, 195});
    auto context = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
    context->setContainerView(container);
    context->setFinalFrame({0, 0, 156, 195});
    context->setAlertViewController(vc);
    bool completed = false;
    // The handler writes to a local variable of the test, which the second half resets and shares
    // with its own context.
    context->setDidCompleteHandler([&](bool) { completed = true; });
    vc->animateInForInitialTransition(context);
    // In the dark nothing would be seen of an animation, so the transition ends inside the call
    // and the controller only notes that it still has to animate in. The notification below clears
    // that note and starts the looks.
    EXPECT_TRUE(completed) << "completes at once";
    EXPECT_TRUE(vc->pendingAnimateIn());
    vc->viewDidAppear(false);
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kestros::wlx::WLXPIBacklightWillTurnOn);
    EXPECT_FALSE(vc->pendingAnimateIn());
    advance(1s);
    EXPECT_EQ(vc->contentController()->presentationMode(), 1) << "the quick look, then the long look";
    EXPECT_EQ(vc->timeLabel()->alpha(), 1);

    // With the screen on the transition waits for the quick look.
    HDRSHLBacklight::sharedInstance()->onForReason(1);
    // A new controller, since the first one has already played its looks. Its transition stays
    // open until the animation has run, and nothing is left pending because the screen is lit.
    auto on = WLXBatteryAlertViewController::create(0.1f);
    auto ctx = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
    ctx->setContainerView(container);
    ctx->setFinalFrame({0, 0, 156, 195});
    completed = false;
    ctx->setDidCompleteHandler([&](bool) { completed = true; });
    on->animateInForInitialTransition(ctx);
    EXPECT_FALSE(on->pendingAnimateIn());
    EXPECT_FALSE(completed);
    advance(1s);
    EXPECT_TRUE(completed);
}

TEST_F(BatteryAlertTest, TheAlertHasTheCommonAlertBackgroundTimeLabelIdleTimeAndDismissal) {
    auto vc = WLXBatteryAlertViewController::create(0.05f);
    auto v = vc->view();
    ASSERT_EQ(v->subviews().size(), 3u);
    EXPECT_EQ(v->subviews()[0], vc->backgroundView());
    EXPECT_EQ(v->subviews()[1], vc->timeLabel());
    EXPECT_EQ(v->subviews()[2], vc->contentController()->view());
    EXPECT_EQ(vc->priority(), kWUISAlertDefaultPriority);
    vc->viewWillAppear(false);
    EXPECT_TRUE(logs().contains("off when idle for 15 s (WLXUIBacklightOffReason)"));

    // Its own animator for both ways: the dismissal slides the page down and fades the background.
    EXPECT_EQ(vc->animationControllerForDismissal().get(), static_cast<ui::WUISAlertAnimatedTransitioning*>(vc.get()));
    auto container = ui::View::create(v->bounds());
    auto context = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
    context->setAction(ui::WUISAlertTransitionActionDismiss);
    context->setContainerView(container);
    context->setFinalFrame(v->bounds());
    vc->animateAlertTransition(context);
    // The dismissal must still be running here; an early end would let the alert be removed before
    // the page has slid down and the background has faded.
    EXPECT_FALSE(context->isComplete());
    advance(2s);
    EXPECT_TRUE(context->isComplete());
    EXPECT_DOUBLE_EQ(vc->backgroundView()->alpha(), 0);
}

TEST_F(BatteryAlertTest, TakingTheAlertDownWithTheScreenOffMakesItTransparentWithoutAnimation) {
    report(500);
    // A pointer of the test's own, so the view can still be read after the provider has taken the
    // alert down.
    auto vc = provider_->controller();
    ASSERT_TRUE(vc);
    // Charged above the threshold unseen (plugging in would light the screen).
    HDRSHLBacklight::sharedInstance()->offForReason(20);
    system_->asked.clear();
    report(2000);
    // The request lacks the word animated: with the screen off the view goes to opacity 0
    // directly. The provider also stops watching the backlight, as no alert is left to check when
    // the light comes on.
    EXPECT_EQ(system_->asked, std::vector<std::string>{"deactivate"});
    EXPECT_EQ(vc->view()->alpha(), 0);
    EXPECT_FALSE(provider_->isObservingBacklight());
}

TEST_F(BatteryAlertTest, TheScreenComingOnLooksAtTheBatteryAgainWhileTheAlertIsUp) {
    report(500);
    ASSERT_TRUE(provider_->isObservingBacklight());
    // Charged meanwhile without a report reaching the alert: the screen turning on catches it.
    battery_->setIsOnAC(true);
    system_->asked.clear();
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kestros::wlx::WLXPIBacklightWillTurnOn);
    EXPECT_EQ(system_->asked, std::vector<std::string>{"deactivate animated"});
}

TEST_F(BatteryAlertTest, TheUITriggerShowsARandomLevelAndLeavesTheStateAlone) {
    auto providers = WLXUIUITriggerController::sharedInstance()->UIProviders();
    ASSERT_TRUE(providers.count(kWLXBatteryAlertUITriggerName));
    EXPECT_EQ(providers[kWLXBatteryAlertUITriggerName], "") << "no usage text";
    // A fixed source makes the level repeatable: with 47 the alert reads 17 %.
    WLXBatteryAlertProvider::setRandomSourceForTests([] { return uint32_t(47); });
    bool done = false, ok = false;
    auto registration = kestros::wlx::WLXSUITriggerRegistration::create({});
    provider_->requestUITrigger(*registration, kWLXBatteryAlertUITriggerName, std::nullopt, 0,
                                [&](bool success, const std::optional<std::string>& error) {
                                    done = true;
                                    ok = success && !error;
                                });
    // Checked without draining, so the trigger has to answer before requestUITrigger returns, and
    // without an error text.
    EXPECT_TRUE(done && ok);
    EXPECT_EQ(system_->lastMessage(), "17% battery remaining");
    // The trigger only shows an alert. The state stays 0, the value from which a real descent
    // raises its own.
    EXPECT_EQ(provider_->batteryAlertState(), 0);
}

TEST_F(BatteryAlertTest, ThePowerReserveActionAsksForConfirmationAndShutsDownOnlyWhenConfirmed) {
    std::vector<Value> requests;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kestros::wlx::kWLXSShutdownForEcoModeRequestNotification, nullptr,
        [&](const kestros::notify::Notification& n) { requests.push_back(n.userInfo); });
    auto vc = WLXBatteryAlertViewController::create(0.1f);
    ASSERT_EQ(vc->actionMenu()->actionItems().size(), 1u);
    EXPECT_EQ(vc->actionMenu()->actionItems()[0].title, "Power Reserve");
    EXPECT_EQ(vc->titleForHeaderView(), "Low Battery");
    EXPECT_TRUE(vc->iconForHeaderView());
    EXPECT_EQ(vc->iconForHeaderView()->size().width, WLXBatteryAlertViewController::quickLookIconSide());
    EXPECT_TRUE(vc->longLookIconForHeaderView());
    // The refusal comes first because the requests add up: the count must be 0 after it and 1
    // after the confirmation.
    for (bool confirm : {false, true}) {
        // Starts at a value no request uses, so a style of 1 also proves that the confirmation was
        // asked for in this round.
        int style = -1;
        auto confirmation = std::make_shared<AnsweringConfirmationManager>([&](uint32_t s) {
            style = int(s);
            return confirm;
        });
        WUISEcoModeConfirmationAlert::sharedInstance()->setManager(confirmation);
        vc->bulletinActionMenuDidSelectItem(*vc->actionMenu(), vc->actionMenu()->actionItems()[0]);
        drain();
        EXPECT_EQ(style, 1);
        EXPECT_EQ(requests.size(), confirm ? 1u : 0u);
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].getBool(kestros::wlx::kWLXSEcoModeUserShutdownKey), true);
    // The observer writes into a vector on this test's stack, so it has to be gone before the test
    // returns.
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);

    // Dismissing the menu or the look takes the alert down through its provider.
    report(500);
    auto shown = provider_->controller();
    ASSERT_TRUE(shown);
    system_->asked.clear();
    // Closing the menu is a dismissal by the wearer: the provider asks for the animated removal
    // and drops its controller at once, without waiting for the callback that the first test sends
    // by hand.
    shown->actionMenu()->dismiss();
    EXPECT_EQ(system_->asked, std::vector<std::string>{"deactivate animated"});
    EXPECT_FALSE(provider_->controller());
    // Calls the activation directly, because the state is already 1 and another low report would
    // raise nothing.
    provider_->_activateAlertWithLevel(0.1f);
    system_->asked.clear();
    provider_->controller()->requestDismissQuickLongLook();
    EXPECT_EQ(system_->asked, std::vector<std::string>{"deactivate animated"});
    EXPECT_FALSE(provider_->controller());
}

TEST_F(BatteryAlertTest, TheAlertShowsItsTitleAndWarningInALongLookPageWithItsMenu) {
    auto vc = WLXBatteryAlertViewController::create(0.1f);
    auto page = vc->contentController();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->alertTitle(), "Low Battery");
    EXPECT_EQ(page->message(), vc->message());
    EXPECT_FALSE(page->attachment()) << "no attachment";
    EXPECT_EQ(page->menu(), vc->actionMenu()) << "the alert's menu is the page's";
    // Header source and delegate are two base classes of the same controller, so each is compared
    // through its own cast. Together with the menu they show that the page asks the alert for
    // everything it displays and reports back to it.
    EXPECT_EQ(page->headerDataSource().get(), static_cast<WUISAlertHeaderViewDataSource*>(vc.get()));
    EXPECT_EQ(page->delegate().get(), static_cast<WUISBulletinQuickLongLookDelegate*>(vc.get()));
    (void)vc->view();
    EXPECT_EQ(page->parentViewController(), vc);
    EXPECT_EQ(page->view()->superview(), vc->view()) << "the page is the alert's content";
    ASSERT_TRUE(page->header());
    EXPECT_EQ(vc->titleForHeaderView(*page->header()), "Low Battery");
    EXPECT_EQ(vc->iconForHeaderView(*page->header()), vc->iconForHeaderView());
    EXPECT_EQ(page->header()->titleLabel()->text(), "Low Battery") << "the quick look's title";
    // Switching to the long look changes both title and icon. The title goes from Low Battery to
    // Battery, although the alert's own title stays the same.
    page->setPresentationMode(1);
    EXPECT_EQ(page->header()->titleLabel()->text(), "Battery") << "the long look's own title";
    EXPECT_EQ(page->header()->iconView()->image(), vc->longLookIconForHeaderView());

    // The menu's one row, chosen in the page, asks for the power-reserve confirmation.
    int asked = 0;
    auto confirmation = std::make_shared<AnsweringConfirmationManager>([&](uint32_t) {
        ++asked;
        return false;
    });
    WUISEcoModeConfirmationAlert::sharedInstance()->setManager(confirmation);
    auto table = vc->actionMenu()->tableView();
    EXPECT_EQ(table->superview(), page->scrollView()) << "shown below the content";
    // Goes through the table as a tap would, unlike the test above, which calls the menu's
    // delegate method directly. The answer is no, so nothing is shut down.
    vc->actionMenu()->didSelectRow(*table, {0, 0});
    drain();
    EXPECT_EQ(asked, 1);

    // A pull past the top of the page takes the alert down through its provider.
    report(500);
    auto shown = provider_->controller();
    ASSERT_TRUE(shown);
    system_->asked.clear();
    // The page's delegate is the alert controller, as checked above, so this follows the way a
    // pull takes: page, alert, provider.
    shown->contentController()->delegate()->requestDismissQuickLongLook();
    EXPECT_EQ(system_->asked, std::vector<std::string>{"deactivate animated"});
}

}  // namespace
}  // namespace whirlex
