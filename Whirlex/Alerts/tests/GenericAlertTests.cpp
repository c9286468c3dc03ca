/*
 * Follows a generic alert from its item through the shared provider and manager to the controller
 * and sheet that show it. RecordingItem logs the lifecycle hooks it receives and the titles
 * chosen, and the tests compare those logs with exact sequences. Presentation and removal need
 * time to take effect, so tests that go through the provider call settle() before looking at the
 * result. Other tests drive an action or a controller directly, to pin down rules such as handlers
 * running once and the order of dismissal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertSheetViewController.h"
#include "Whirlex/Alerts/WLXGenericAlertProvider.h"
#include "Whirlex/Alerts/WLXGenericAlertViewController.h"
#include "Whirlex/UITriggers/WLXUITriggerGenericAlert.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXSAlertSuppressionAssertion.h"

namespace whirlex {
namespace {

using namespace kestros::ui;
using namespace std::chrono_literals;

// An item that records its hooks and offers the given actions.
class RecordingItem : public WLXGenericAlertItem {
public:
    // With no titles the item adds no actions, which gives an alert whose sheet has no rows to
    // tap.
    explicit RecordingItem(std::vector<std::string> titles = {}) : titles_(std::move(titles)) {}
    void configureAlert() override {
        hooks.push_back("configure");
        alert()->setTitle("Tide table");
        alert()->setMessage("High water at 5:55");
        // Each handler holds its own copy of the title but only a raw pointer to the item, so the
        // item has to be alive whenever an action runs.
        for (const auto& t : titles_)
            alert()->addAction(WLXUIAlertAction::actionWithTitle(t, 0, [this, t](WLXUIAlertAction&) { chosen.push_back(t); }));
    }
    void willAppear() override { hooks.push_back("willAppear"); }
    void didAppear() override { hooks.push_back("didAppear"); }
    void didDeactive() override { hooks.push_back("didDeactive"); }
    void didDismiss() override { hooks.push_back("didDismiss"); }
    std::vector<std::string> hooks, chosen;

private:
    std::vector<std::string> titles_;
};

// Fixture holding the shared manager and provider. Both are process-wide instances, so an alert
// left up by one step can still be found by the next.
class GenericAlertTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        manager = WLXAlertManager::sharedInstance();
        provider = WLXGenericAlertProvider::sharedGenericAlertProvider();
    }
    // Runs the pending work first, then moves time on by 2 s, which outlasts the 0.91 s a sheet
    // takes to present or dismiss. Call it after presenting or deactivating and before checking
    // hooks or shownController().
    void settle() {
        drain();
        advance(2s);
    }
    // Searches the manager's list from the back, so the generic alert nearest the end wins and
    // alerts of other kinds are skipped. A null result is how the tests recognise that no generic
    // alert is up.
    std::shared_ptr<WLXGenericAlertViewController> shownController() const {
        auto vcs = manager->alertViewController()->alertViewControllers();
        for (auto it = vcs.rbegin(); it != vcs.rend(); ++it)
            if (auto g = std::dynamic_pointer_cast<WLXGenericAlertViewController>(*it)) return g;
        return nullptr;
    }

    std::shared_ptr<WLXAlertManager> manager;
    std::shared_ptr<WLXGenericAlertProvider> provider;
};

TEST(GenericAlertActionTest, ANilTitleIsEmptyAndTheHandlerRunsOnce) {
    int runs = 0;
    auto untitled = WLXUIAlertAction::actionWithTitle(std::nullopt, 7, [&](WLXUIAlertAction& a) {
        ++runs;
        EXPECT_EQ(a.style(), 7u);
    });
    EXPECT_EQ(untitled->title(), "");
    untitled->executeHandler();
    // The second call does nothing: the action itself remembers that its handler has run.
    untitled->executeHandler();
    EXPECT_EQ(runs, 1);

    WLXUIAlertControllerAlert alert;
    alert.addAction(untitled);
    auto copy = alert.actions();
    copy.push_back(WLXUIAlertAction::actionWithTitle("Extra", 0, nullptr));
    EXPECT_EQ(alert.actions().size(), 1u) << "the list handed out is a copy";
    // The action was already used up before it was added, so running it through the alert leaves
    // the count at 1 too.
    alert.executeAction(untitled);
    EXPECT_EQ(runs, 1);
}

TEST_F(GenericAlertTest, AnItemIsShownAsASheetAndAChosenActionRunsOnceAndTakesTheAlertDown) {
    auto item = std::make_shared<RecordingItem>(std::vector<std::string>{"Keep", "Drop"});
    provider->presentAlertItem(item);
    settle();
    auto vc = shownController();
    ASSERT_TRUE(vc);
    EXPECT_EQ(vc->alertServiceName(), kWLXGenericAlertServiceName);
    EXPECT_EQ(vc->priority(), 200u);
    // The item is configured before it hears willAppear, so title, message and actions are in
    // place by the time the alert shows.
    EXPECT_EQ(item->hooks, (std::vector<std::string>{"configure", "willAppear", "didAppear"}));

    auto sheet = vc->alertSheetViewController();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->sheetTitle(), "Tide table");
    EXPECT_EQ(sheet->message(), "High water at 5:55");
    ASSERT_EQ(sheet->actions().size(), 2u);
    EXPECT_EQ(sheet->actions()[1]->title(), "Drop");
    EXPECT_EQ(sheet->actions()[1]->style(), 0) << "rows take the default style whatever the action's";

    // Index 1 is "Drop", as rows keep the order in which the item added its actions. No settle()
    // comes between the two taps, so both reach the same live sheet, yet "Drop" is recorded once.
    sheet->tapActionAtIndex(1);
    sheet->actions()[1]->perform();  // a second tap before the alert is gone
    settle();
    EXPECT_EQ(item->chosen, (std::vector<std::string>{"Drop"}));
    EXPECT_FALSE(shownController()) << "the provider takes the alert down";
    EXPECT_EQ(item->hooks,
              (std::vector<std::string>{"configure", "willAppear", "didAppear", "didDeactive", "didDismiss"}));
}

TEST_F(GenericAlertTest, AnAlertWithoutActionsStaysUntilTheManagerDeactivatesIt) {
    auto item = std::make_shared<RecordingItem>();
    // This overload takes the service name from the caller, and the controller reports it in place
    // of the default kWLXGenericAlertServiceName.
    WLXGenericAlertProvider::presentAlertItem(item, "com.example.tides", true);
    settle();
    auto vc = shownController();
    ASSERT_TRUE(vc);
    EXPECT_EQ(vc->alertServiceName(), "com.example.tides");
    EXPECT_TRUE(vc->alertSheetViewController()->actions().empty());
    // A minute is far beyond any transition, so finding the same controller afterwards shows that
    // the alert does not time out.
    advance(60s);
    EXPECT_EQ(shownController(), vc);
    manager->alertProviderRequestDeactivate(provider.get(), vc, false);
    settle();
    EXPECT_FALSE(shownController());
    EXPECT_EQ(item->hooks.back(), "didDismiss");
}

// didDismiss needs three things: the controller was activated, it has been deactivated, and its
// view has disappeared. The last two may come in either order, and whichever is second triggers
// the hook.
TEST_F(GenericAlertTest, DidDismissComesOnceAfterBothDeactivationAndDisappearance) {
    auto window = Window::create(Screen::main().bounds());
    // Both lists are the whole hook log at their checkpoint, not what was added since the previous
    // one. In the second case the view goes first, so deactivating yields didDeactive and
    // didDismiss together and the later disappearance adds nothing.
    struct Case {
        const char* name;
        bool activated;
        bool deactivateFirst;
        std::vector<std::string> afterDeactivate, afterDisappear;
    } cases[] = {
        {"deactivated while still on screen", true, true, {"didDeactive"}, {"didDeactive", "didDismiss"}},
        {"gone from the window first", true, false, {"didDeactive", "didDismiss"}, {"didDeactive", "didDismiss"}},
        {"never activated", false, true, {"didDeactive"}, {"didDeactive"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = std::make_shared<RecordingItem>();
        auto vc = WLXGenericAlertViewController::create(item);
        window->addSubview(vc->view());
        // Drops whatever was logged while the controller and its view were set up, so the expected
        // lists start from activation.
        item->hooks.clear();
        if (c.activated) {
            vc->setActivated(true);
            vc->activate();
        }
        // The view sits directly in a bare window, so the test delivers the disappearance callback
        // itself after removing it.
        auto disappear = [&] {
            vc->view()->removeFromSuperview();
            vc->viewDidDisappear(false);
        };
        if (!c.deactivateFirst) disappear();
        vc->setActivated(false);
        vc->deactivate();
        EXPECT_EQ(item->hooks, c.afterDeactivate);
        if (c.deactivateFirst) disappear();
        // A repeated disappearance in every case, to show that didDismiss is not sent twice.
        vc->viewDidDisappear(false);
        EXPECT_EQ(item->hooks, c.afterDisappear);
    }
}

TEST_F(GenericAlertTest, TheControllerAnimatesItselfWithTheSheetsDurations) {
    auto vc = WLXGenericAlertViewController::create(std::make_shared<RecordingItem>());
    // The controller is converted to the transitioning base so that both sides are pointers of the
    // same type to the same subobject.
    EXPECT_EQ(vc->animationControllerForPresentation().get(), static_cast<WUISAlertAnimatedTransitioning*>(vc.get()));
    EXPECT_EQ(vc->animationControllerForDismissal().get(), static_cast<WUISAlertAnimatedTransitioning*>(vc.get()));
    for (auto [action, seconds] : {std::pair{WUISAlertTransitionActionPresent, 0.91},
                                   std::pair{WUISAlertTransitionActionDismiss, 0.91},
                                   std::pair{WUISAlertTransitionActionStay, 0.0}}) {
        auto context = std::make_shared<WUISAlertAnimatedTransitionContext>();
        context->setAction(action);
        EXPECT_DOUBLE_EQ(vc->alertTransitionDuration(context), seconds) << action;
    }
    // A transition in which the alert stays completes at once.
    auto stay = std::make_shared<WUISAlertAnimatedTransitionContext>();
    stay->setAction(WUISAlertTransitionActionStay);
    vc->animateAlertTransition(stay);
    EXPECT_TRUE(stay->isComplete());
    // A presentation completes when the sheet has slid in.
    auto present = std::make_shared<WUISAlertAnimatedTransitionContext>();
    present->setAction(WUISAlertTransitionActionPresent);
    // The animation needs a container: the controller puts its own view into it as soon as the
    // presentation starts.
    present->setContainerView(View::create(Screen::main().bounds()));
    vc->animateAlertTransition(present);
    EXPECT_EQ(vc->view()->superview(), present->containerView());
    EXPECT_FALSE(present->isComplete());
    // One second is just past the 0.91 s presentation, so the context turns complete within this
    // step.
    advance(1s);
    EXPECT_TRUE(present->isComplete());
}

TEST_F(GenericAlertTest, TheTriggerPresentsATestAlertForReasonsZeroToTwoOnly) {
    auto registration = kestros::wlx::WLXSUITriggerRegistration::sharedInstance();
    ASSERT_TRUE(registration);
    // -1 and 3 sit just outside the accepted range of 0 to 2. For them the completion is never
    // called, so answers stays 0 and success keeps its initial false.
    for (int64_t reason : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(reason);
        int answers = 0;
        bool success = false;
        provider->requestUITrigger(*registration, kWLXGenericAlertUITriggerName, std::nullopt, reason,
                                   [&](bool ok, const std::optional<std::string>& error) {
                                       ++answers;
                                       success = ok && !error;
                                   });
        settle();
        const bool presents = reason >= 0 && reason <= 2;
        EXPECT_EQ(answers, presents ? 1 : 0);
        EXPECT_EQ(success, presents);
        auto vc = shownController();
        EXPECT_EQ(bool(vc), presents);
        if (vc) {
            EXPECT_TRUE(std::dynamic_pointer_cast<WLXUITriggerGenericAlert>(vc->alertItem()));
            // Each alert is taken down before the next round. Otherwise the one shown for reason 2
            // would still be found when reason 3 is expected to show nothing.
            manager->alertProviderRequestDeactivate(provider.get(), vc, false);
            settle();
        }
    }
}

TEST_F(GenericAlertTest, NothingIsShownForNoItemOrWhileAlertsAreHeldBack) {
    provider->presentAlertItem(nullptr);
    settle();
    EXPECT_FALSE(shownController());
    {
        // The assertion is held in a named variable so that it lasts through both the presentation
        // and the settle that follows.
        auto hold = kestros::wlx::WLXSAlertSuppressionAssertion::alertSuppressionAssertion();
        provider->presentAlertItem(std::make_shared<RecordingItem>());
        settle();
        EXPECT_FALSE(shownController());
    }
}

}  // namespace
}  // namespace whirlex
