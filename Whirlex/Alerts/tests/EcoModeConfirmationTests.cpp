// The power-reserve confirmation: the low-battery alert's action puts it up through the alert
// manager, "Proceed" asks for the shut-down into power reserve and "Cancel" (or the alert going
// away unanswered) answers no, once; an activation that is refused or queued answers no after the
// current main-queue work; the text takes the largest font that fits; the colour follows the style.

#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Alerts/WLXBatteryAlertProvider.h"
#include "Whirlex/Alerts/WLXEcoModeConfirmation.h"
#include "kestros/ui/SideBySideButtonsView.h"
#include "Whirlex/Alerts/WLXEcoModeViewController.h"
#include "Whirlex/Alerts/WUISEcoModeConfirmationAlert.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/ui/Label.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
namespace ui = kestros::ui;

// An alert system that answers every activation with a fixed result.
class FixedResultAlertSystem : public ui::WUISAlertProviderDelegate {
public:
    // The result is fixed for the object's life; a test that needs another makes another object
    // and gives it to the provider.
    explicit FixedResultAlertSystem(int result) : result_(result) {}
    // Counts the request but holds no reference to the controller. Where the provider still has
    // one after a Presentable answer, it is the provider that keeps it.
    int alertProviderRequestActivate(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr&, bool) override {
        ++activations;
        return result_;
    }
    // Neither counts nor calls the completion, so a request by this route would show up as a
    // missing activation.
    void alertProviderRequestActivate(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr&, std::function<void()>) override {}
    void alertProviderRequestDeactivate(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr&, bool) override {
        ++deactivations;
    }
    // Counted together with the animated form: this double does not tell the two ways of taking an
    // alert down apart.
    void alertProviderRequestDeactivate(ui::WUISAlertProvider*, const ui::WUISAlertViewControllerPtr&) override { ++deactivations; }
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
    int activations = 0, deactivations = 0;

private:
    int result_;
};

class EcoModeConfirmationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        // Making the manager also registers it with the UI services, so requests from there reach
        // it in every test of this fixture.
        manager_ = WLXEcoModeConfirmationAlertManager::sharedInstance();
        // Stands at the far end of the proceed path. The shut-down request is recorded with its
        // user info, and nothing in this fixture acts on it.
        shutdownToken_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            kestros::wlx::kWLXSShutdownForEcoModeRequestNotification, nullptr,
            [this](const kestros::notify::Notification& n) { shutdowns.push_back(n.userInfo); });
        drain();
    }
    void TearDown() override {
        advance(1s);  // slides still running end
        // The block writes into this fixture, so it must be gone before the fixture is.
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(shutdownToken_);
        WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(false);
        manager_.reset();
        DeviceTest::TearDown();
    }
    // The low-battery alert's power-reserve action, as the wearer chooses it.
    void choosePowerReserve() {
        auto battery = WLXBatteryAlertViewController::create(0.1f);
        battery->bulletinActionMenuDidSelectItem(*battery->actionMenu(), battery->actionMenu()->actionItems().at(0));
        drain();
    }
    // What the provider holds at the moment, which is not the same as what is on screen: after
    // "Proceed" it stays set, and a refused activation leaves it empty.
    std::shared_ptr<WLXEcoModeConfirmationAlertViewController> shown() {
        return WLXEcoModeConfirmationAlertProvider::sharedInstance()->viewController();
    }
    std::shared_ptr<WLXEcoModeConfirmationAlertManager> manager_;
    kestros::notify::ObserverToken shutdownToken_;
    std::vector<kestros::plist::Value> shutdowns;
};

TEST_F(EcoModeConfirmationTest, TheBatteryAlertsActionIsConfirmedInRedAndTheAnswerDecidesTheShutdown) {
    // The order of the rows matters. Cancel frees the provider for the next request, while Proceed
    // leaves the confirmation held, so a row after it could not present anything new.
    struct Case {
        bool proceed;
        size_t shutdowns;
        bool stillHeld;
    } cases[] = {{false, 0, false}, {true, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proceed ? "proceed" : "cancel");
        // The recorded requests belong to the fixture and would otherwise carry over from the row
        // before.
        shutdowns.clear();
        choosePowerReserve();
        auto vc = shown();
        ASSERT_TRUE(vc);
        EXPECT_EQ(vc->alertServiceName(), kWLXEcoModeConfirmationAlertServiceName);
        EXPECT_EQ(vc->priority(), kWLXEcoModeConfirmationAlertPriority);
        EXPECT_EQ(WLXAlertManager::sharedInstance()->currentActiveAlert(), vc);
        // Past the 0.35 s of the slide, so the view has reached its resting place.
        advance(400ms);
        auto view = vc->confirmationView();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->style(), kWLXEcoModeConfirmationStyleRed);
        EXPECT_EQ(view->frame().origin.y, 0) << "slid up into view";

        (c.proceed ? view->primaryButton() : view->secondaryButton())->sendActions();
        drain();
        EXPECT_EQ(shutdowns.size(), c.shutdowns);
        if (c.proceed) {
            // The request is marked as the user's own choice in its user info, not just posted.
            EXPECT_EQ(shutdowns.at(0).getBool(kestros::wlx::kWLXSEcoModeUserShutdownKey), true);
        } else {
            // Cancel slides it down and takes it off the stack.
            advance(400ms);
            // The slide down takes 0.35 s; only after that is the alert off the manager's stack.
            EXPECT_NE(WLXAlertManager::sharedInstance()->currentActiveAlert(), vc);
        }
        EXPECT_EQ(shown() != nullptr, c.stillHeld);
        // A later press or disappearance changes nothing.
        view->primaryButton()->sendActions();
        // Plays the disappearance that would normally count as a cancel. An answer has been given
        // already, so neither this nor the second press may add one.
        vc->viewDidDisappear(false);
        drain();
        EXPECT_EQ(shutdowns.size(), c.shutdowns);
    }
    // After "Proceed" the confirmation stays held and further requests do nothing.
    auto held = shown();
    // The shut-down is under way by now, so a new request must not replace the confirmation or ask
    // again.
    choosePowerReserve();
    EXPECT_EQ(shown(), held);
}

TEST_F(EcoModeConfirmationTest, ARequestWhileOneIsUpLeavesTheFirstRequesterTheAnswer) {
    std::vector<std::string> answers;
    manager_->setStyle(0);
    // The handler is set on the shared manager, not passed with the request, so a second requester
    // could overwrite it; the test shows that it does not.
    manager_->setHandler([&](bool yes) { answers.push_back(std::string("first ") + (yes ? "yes" : "no")); });
    manager_->present();
    drain();
    auto vc = shown();
    ASSERT_TRUE(vc);
    // The second request comes through the battery alert while the first is up.
    choosePowerReserve();
    // The same controller is still held, so the second request built nothing.
    EXPECT_EQ(shown(), vc);
    vc->confirmationView()->secondaryButton()->sendActions();
    drain();
    // One answer, and it went to the first handler. The battery alert's own handler never took its
    // place.
    EXPECT_EQ(answers, (std::vector<std::string>{"first no"}));
    EXPECT_TRUE(shutdowns.empty());
}

TEST_F(EcoModeConfirmationTest, AnyRequestThroughTheUIServicesReachesTheShellsConfirmation) {
    // The two sides know the manager by different types, so the shell's pointer is converted to
    // the interface before the addresses are compared.
    EXPECT_EQ(WUISEcoModeConfirmationAlert::sharedInstance()->manager().get(),
              static_cast<WUISEcoModeConfirmationAlertManager*>(manager_.get()))
        << "registered when made";
    std::vector<std::string> answers;
    // Returns true when the request was taken up; the answer itself comes later through the
    // completion.
    EXPECT_TRUE(WUISPresentPowerReserveConfirmationAlertStyle(0, [&](bool yes) { answers.push_back(yes ? "yes" : "no"); }));
    advance(400ms);
    auto vc = shown();
    ASSERT_TRUE(vc);
    ASSERT_TRUE(vc->confirmationView());
    EXPECT_EQ(vc->confirmationView()->style(), 0u) << "the requester's style";
    // A refused request returns false and leaves everything alone: the style stays 0 and its
    // completion is not called, not even with a no.
    EXPECT_FALSE(WUISPresentPowerReserveConfirmationAlertStyle(1, [&](bool) { answers.push_back("second"); }))
        << "one up already";
    EXPECT_EQ(vc->confirmationView()->style(), 0u);
    vc->confirmationView()->secondaryButton()->sendActions();
    drain();
    EXPECT_EQ(answers, (std::vector<std::string>{"no"}));

    // With no manager registered a request is dropped and its completion never called.
    advance(400ms);
    // With no manager the call has nobody to pass the request to, so it returns false and nothing
    // is presented.
    WUISEcoModeConfirmationAlert::sharedInstance()->setManager({});
    EXPECT_FALSE(WUISPresentPowerReserveConfirmationAlertStyle(1, [&](bool) { answers.push_back("unmanaged"); }));
    drain();
    EXPECT_FALSE(shown());
    EXPECT_EQ(answers, (std::vector<std::string>{"no"}));
}

TEST_F(EcoModeConfirmationTest, AnAlertTakenDownWithoutAnAnswerCountsAsCancel) {
    std::vector<bool> answers;
    manager_->setHandler([&](bool yes) { answers.push_back(yes); });
    manager_->present();
    advance(400ms);
    auto vc = shown();
    ASSERT_TRUE(vc);
    // Simulates the alert going away by other means than its buttons. The second call shows that
    // the answer is given once and not once per disappearance.
    vc->viewDidDisappear(false);
    vc->viewDidDisappear(false);
    advance(400ms);
    EXPECT_EQ(answers, (std::vector<bool>{false}));
    EXPECT_FALSE(shown()) << "the provider can present again";
    // Works because the disappearance made the provider let go of the old controller; had it kept
    // it, this request would be ignored.
    manager_->present();
    EXPECT_TRUE(shown());
}

TEST_F(EcoModeConfirmationTest, ARefusedOrQueuedActivationAnswersNoAfterTheCurrentMainQueueWork) {
    for (int result : {ui::WUISAlertActivationResultNone, ui::WUISAlertActivationResultSuppressed}) {
        SCOPED_TRACE(result);
        auto provider = WLXEcoModeConfirmationAlertProvider::sharedInstance();
        auto system = std::make_shared<FixedResultAlertSystem>(result);
        provider->setAlertProviderDelegate(system);
        std::vector<bool> answers;
        manager_->setHandler([&](bool yes) { answers.push_back(yes); });
        manager_->present();
        EXPECT_EQ(system->activations, 1);
        // The controller is dropped within the call, while the answer waits for the queue. A
        // requester therefore gets its answer after present() has returned, never from inside it.
        EXPECT_FALSE(shown());
        EXPECT_TRUE(answers.empty()) << "not before the main queue runs";
        drain();
        EXPECT_EQ(answers, (std::vector<bool>{false}));
    }
    // Presentable and topmost leave it up.
    for (int result : {ui::WUISAlertActivationResultPresentable, ui::WUISAlertActivationResultTopmost}) {
        auto provider = WLXEcoModeConfirmationAlertProvider::sharedInstance();
        auto system = std::make_shared<FixedResultAlertSystem>(result);
        provider->setAlertProviderDelegate(system);
        bool answered = false;
        manager_->setHandler([&](bool) { answered = true; });
        manager_->present();
        drain();
        EXPECT_TRUE(shown());
        EXPECT_FALSE(answered);
        // Ends the confirmation by hand, as the double never takes anything down; the next pass
        // needs the provider free again.
        shown()->viewDidDisappear(false);
        drain();
        EXPECT_TRUE(answered);
    }
}

TEST_F(EcoModeConfirmationTest, TheStoreDemoCannotProceedButCanCancel) {
    WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(true);
    std::vector<bool> answers;
    manager_->setHandler([&](bool yes) { answers.push_back(yes); });
    manager_->present();
    drain();
    // A view made on its own takes the demo setting as it is created, without the manager or the
    // provider.
    auto view = WLXEcoModeConfirmationView::create({0, 0, 184, 224});
    EXPECT_FALSE(view->primaryButton()->isEnabled());
    auto vc = shown();
    ASSERT_TRUE(vc);
    advance(400ms);
    auto confirmation = vc->confirmationView();
    ASSERT_TRUE(confirmation);
    // Sending the actions directly goes past the touch handling, and still no answer comes of it
    // in demo mode.
    confirmation->primaryButton()->sendActions();
    drain();
    EXPECT_TRUE(answers.empty());
    // Cancel stays open, so a visitor is not stuck in the confirmation.
    confirmation->secondaryButton()->sendActions();
    drain();
    EXPECT_EQ(answers, (std::vector<bool>{false}));
}

TEST_F(EcoModeConfirmationTest, TheUITriggerPresentsTheConfirmationAndCompletes) {
    auto providers = WLXUIUITriggerController::sharedInstance()->UIProviders();
    // Made in SetUp, the manager has announced its trigger by now, so the trigger controller can
    // list it.
    ASSERT_TRUE(providers.count(kWLXEcoModeConfirmationUITriggerName));
    EXPECT_EQ(providers[kWLXEcoModeConfirmationUITriggerName], "");
    auto registration = kestros::wlx::WLXSUITriggerRegistration::create({});
    bool done = false;
    manager_->requestUITrigger(*registration, kWLXEcoModeConfirmationUITriggerName, std::nullopt, 0,
                               [&](bool ok, const std::optional<std::string>& error) { done = ok && !error; });
    // Checked without a drain: the trigger completes inside the call and reports that the
    // confirmation was presented, not how it was answered.
    EXPECT_TRUE(done);
    EXPECT_TRUE(shown());
}

TEST_F(EcoModeConfirmationTest, TheAlertSlidesUpEasingOutAndDownEasingIn) {
    auto vc = WLXEcoModeConfirmationAlertViewController::create();
    auto container = ui::View::create({0, 0, 184, 224});
    // Stands for the context the alert system would hand over: controller, container, direction
    // and a completion handler, all set before the animation starts.
    auto context = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
    context->setAlertViewController(vc);
    context->setContainerView(container);
    context->setAction(ui::WUISAlertTransitionActionPresent);
    bool presented = false;
    context->setDidCompleteHandler([&](bool ok) { presented = ok; });
    // The controller is its own animator, so there is no separate object to keep alive during the
    // slide.
    EXPECT_EQ(vc->animationControllerForPresentation().get(), static_cast<ui::WUISAlertAnimatedTransitioning*>(vc.get()));
    EXPECT_EQ(vc->alertTransitionDuration(context), 0.35);
    vc->animateAlertTransition(context);
    // The controller's view fills the container at once; what slides is the confirmation view
    // inside it.
    EXPECT_EQ(vc->view()->frame(), container->bounds());
    auto view = vc->confirmationView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->frame().size.height, 224);
    // 0.2 s is short of the 0.35 s duration and the next step reaches 0.4 s, so the completion has
    // to fall between the two.
    advance(200ms);
    EXPECT_FALSE(presented);
    advance(200ms);
    EXPECT_TRUE(presented);
    EXPECT_EQ(view->frame().origin.y, 0);

    // Dismissal gets a new context with no container, since the view is already in place.
    auto out = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
    out->setAlertViewController(vc);
    out->setAction(ui::WUISAlertTransitionActionDismiss);
    bool dismissed = false;
    out->setDidCompleteHandler([&](bool ok) { dismissed = ok; });
    vc->animateAlertTransition(out);
    advance(400ms);
    EXPECT_TRUE(dismissed);
    // An offset equal to the height of 224 puts the view just below the bottom edge, out of sight.
    EXPECT_EQ(view->frame().origin.y, 224);
    // Without animation it goes at once.
    bool gone = false;
    vc->dismissAlert(false, [&] { gone = true; });
    // The completion has run before dismissAlert returns, so a caller must be ready for it inside
    // the call.
    EXPECT_TRUE(gone);
    EXPECT_EQ(view->superview(), nullptr);
}

TEST(EcoModeConfirmationTextTest, TheLargestFittingOptionIsChosen) {
    // Heights of the text for options 0..4.
    const std::vector<double> heights{60, 70, 80, 90, 100};
    // With 85 available, option 2 (80 high) fits and option 3 (90) does not. A height of exactly
    // 80 still fits, 79.9 falls to option 1, and when nothing fits, as with 10, the smallest is
    // taken all the same.
    struct Case {
        double available;
        uint32_t expected;
    } cases[] = {{100, 4}, {500, 4}, {85, 2}, {80, 2}, {79.9, 1}, {60, 0}, {10, 0}};
    for (const auto& c : cases) {
        std::vector<uint32_t> tried;
        // The measuring is passed in as a function, so the choice can be tested with made-up
        // heights and no fonts. It relies on the heights growing with the option.
        auto chosen = WLXEcoModeConfirmationView::bestFontOption(
            [&](uint32_t o) {
                tried.push_back(o);
                return heights[o];
            },
            c.available);
        EXPECT_EQ(chosen, c.expected) << c.available;
        if (c.available >= 100) {
            // Measuring a text costs a layout, so the common case is settled with a single one.
            EXPECT_EQ(tried, (std::vector<uint32_t>{4})) << "no search when the largest fits";
        }
    }
}

TEST(EcoModeConfirmationTextTest, ArabicOnlyTextGetsMoreLineHeight) {
    // Font size 10, line height 11.5, and 21 for the line height together with the gap between
    // paragraphs.
    const WLXEcoModeConfirmationView::FontOption option{10, 11.5, 21};
    EXPECT_EQ(WLXEcoModeConfirmationView::targetLineHeight(option, "Power Reserve"), 11.5);
    // The full stop and the line break inside the text do not stop it from counting as Arabic
    // only; the line height becomes 15 instead of 11.5.
    EXPECT_EQ(WLXEcoModeConfirmationView::targetLineHeight(option, "\xD8\xA7\xD8\xAD\xD8\xAA\xD9\x8A\xD8\xA7\xD8\xB7\xD9\x8A.\n"
                                                                   "\xD8\xA7\xD9\x84\xD8\xB7\xD8\xA7\xD9\x82\xD8\xA9"),
              15);
    // One Latin word is enough to go back to the option's own line height.
    EXPECT_EQ(WLXEcoModeConfirmationView::targetLineHeight(option, "\xD8\xA7\xD8\xAD Reserve"), 11.5) << "mixed";
}

TEST(EcoModeConfirmationTextTest, TextsOfScriptsWithStackedMarksGetALargerFont) {
    const WLXEcoModeConfirmationView::FontOption option{10, 11.5, 21};
    EXPECT_EQ(WLXEcoModeConfirmationView::alertFont(option, "Power Reserve"), ui::Font::system(10));
    // The size goes from 10 to 11.5 for the same option, so such a text takes more room than the
    // option's font size suggests.
    EXPECT_EQ(WLXEcoModeConfirmationView::alertFont(option, "\u0E1B\u0E23\u0E30\u0E2B\u0E22\u0E31\u0E14\n\u0E1E\u0E25\u0E31\u0E07"),
              ui::Font::system(11.5));
}

class EcoModeConfirmationViewTest : public kestros::testing::DeviceTest {};

TEST_F(EcoModeConfirmationViewTest, TheFontFitsTheRoomAboveTheButtonsAndTheColourFollowsTheStyle) {
    // 600 leaves more than enough room above the buttons for the largest option. 60 is too low
    // even for the smallest, which is used anyway, so there is text in either case.
    auto roomy = WLXEcoModeConfirmationView::create({0, 0, 184, 600});
    EXPECT_EQ(roomy->fontOption(), 4u);
    auto cramped = WLXEcoModeConfirmationView::create({0, 0, 184, 60});
    EXPECT_EQ(cramped->fontOption(), 0u);
    // The text the label holds is that of the chosen option.
    const auto& m = WLXEcoModeConfirmationView::metrics();
    ASSERT_TRUE(roomy->label()->attributedText());
    // Checks that the measured choice was really applied to the label, and not just remembered as
    // a number.
    EXPECT_EQ(roomy->label()->attributedText()->runs().at(0).attributes.font->size, m.options[4].fontSize);
    EXPECT_EQ(roomy->label()->attributedText()->runs().at(0).attributes.kern, m.kern);
    EXPECT_NE(roomy->label()->text().find("Power Reserve prolongs battery life"), std::string::npos);
    EXPECT_EQ(roomy->primaryButton()->title(), "Proceed");
    EXPECT_EQ(roomy->secondaryButton()->title(), "Cancel");

    const auto red = WLXEcoModeConfirmationAlertColor(1), green = WLXEcoModeConfirmationAlertColor(0);
    EXPECT_NE(red, green);
    // Style 1 is red and any other value here, the unknown 7 included, gives green. Coming back to
    // 1 at the end shows that no earlier style sticks.
    for (uint32_t style : {1u, 0u, 7u, 1u}) {
        roomy->setStyle(style);
        const auto expected = style == 1 ? red : green;
        EXPECT_EQ(roomy->buttons()->primaryColor(), expected) << style;
        EXPECT_EQ(roomy->primaryButton()->backgroundColor(), expected) << style;
        // The colour is part of the attributed text, so a change of style has to set the text anew
        // and not just recolour the buttons.
        EXPECT_EQ(roomy->label()->attributedText()->runs().at(0).attributes.color, expected) << style;
        // Setting the text again must not disturb the font chosen for the room.
        EXPECT_EQ(roomy->fontOption(), 4u);
    }
    // Laid out: the buttons at the bottom, the text under the top inset.
    roomy->layoutIfNeeded();
    EXPECT_EQ(roomy->buttons()->frame().maxY(), 600);
    EXPECT_EQ(roomy->buttons()->frame().origin.x, 0);
    // The toolkit's side-by-side pair: proceed on the left half, cancel on the right.
    EXPECT_EQ(roomy->buttons()->className(), "VUKSideBySideButtonsView");
    EXPECT_EQ(roomy->primaryButton()->superview(), roomy->buttons());
    // Strictly less: a gap remains between the two buttons, while the right one still ends at the
    // view's edge of 184.
    EXPECT_LT(roomy->primaryButton()->frame().maxX(), roomy->secondaryButton()->frame().minX());
    EXPECT_EQ(roomy->secondaryButton()->frame().maxX(), 184);
    EXPECT_EQ(roomy->label()->frame().origin.x, m.sideInset);
    EXPECT_GT(roomy->label()->frame().origin.y, 0);
    // The label starts above the inset, because the inset is measured to the top of the capital
    // letters and not to the label's frame.
    EXPECT_LT(roomy->label()->frame().origin.y, m.topInset);
}

TEST_F(EcoModeConfirmationViewTest, TheTextStandsAtTheOptionsLineHeightsWithItsCapitalsAtTheTopInset) {
    auto v = WLXEcoModeConfirmationView::create({0, 0, 184, 600});
    const auto& m = WLXEcoModeConfirmationView::metrics();
    const auto& option = m.options[v->fontOption()];
    const auto& run = v->label()->attributedText()->runs().at(0);
    ASSERT_TRUE(run.attributes.paragraphStyle);
    // The option stores the line height together with the gap, so the gap is the difference; with
    // 11.5 and 21 it would be 9.5.
    EXPECT_DOUBLE_EQ(run.attributes.paragraphStyle->paragraphSpacing, option.lineHeightPlusParagraphGap - option.lineHeight);
    // Laid out: lines the option's line height apart, its paragraph gap once between the two paragraphs.
    const auto& lines = v->label()->textLayout()->lines;
    // At least three lines are needed for both kinds of step to occur: within a paragraph and
    // between the two.
    ASSERT_GE(lines.size(), 3u);
    int gaps = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const double step = lines[i].top - lines[i - 1].top;
        // A step of line height plus gap marks a paragraph break; any other step must be a plain
        // line height.
        if (std::fabs(step - option.lineHeightPlusParagraphGap) < 1e-9) ++gaps;
        else EXPECT_NEAR(step, option.lineHeight, 1e-9) << i;
    }
    EXPECT_EQ(gaps, 1);
    // Every line at its height plus the one gap. Four lines of 11.5 with a gap of 9.5 would come
    // to 55.5.
    EXPECT_NEAR(v->label()->frame().size.height, lines.size() * option.lineHeight + (option.lineHeightPlusParagraphGap - option.lineHeight), 1e-9);

    v->layoutIfNeeded();
    // From the label's top down to the first baseline, then up again by the height of a capital.
    // This is the edge the eye sees, and it has to meet the top inset.
    const double capTop = v->label()->frame().minY() + v->label()->firstBaseline() -
                          kestros::ui::text::metrics(*run.attributes.font).capHeight;
    EXPECT_NEAR(capTop, m.topInset, 1e-9);
}

class EcoModeFaceTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        // The answers set by the colour test are global to the device layer and would otherwise
        // reach later tests.
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }
};

TEST_F(EcoModeFaceTest, TheBadgeSaysWhyAndTheFaceFadesIn) {
    // The user's own choice wins over the thermal trap: with both set the badge is 0. Without it
    // the badge is 3 for the thermal trap and 1 for neither. The power-reserve flag follows the
    // user's choice alone.
    struct Case {
        bool userInitiated, thermalTrap;
        int badge, powerReserve;
    } cases[] = {{true, false, 0, 1}, {true, true, 0, 1}, {false, true, 3, 0}, {false, false, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.userInitiated << c.thermalTrap);
        auto vc = std::make_shared<WLXEcoModeViewController>();
        // The reasons and the time format are set before showing, because the face is generated
        // from them in showEcoMode.
        vc->setUserInitiated(c.userInitiated);
        vc->setThermalTrap(c.thermalTrap);
        vc->setTwentyFourHourTime(false);
        bool shown = false;
        vc->showEcoMode(true, [&] { shown = true; });
        ASSERT_TRUE(vc->faceGenerator());
        EXPECT_EQ(vc->faceGenerator()->badge(), c.badge);
        EXPECT_EQ(vc->faceGenerator()->powerReserve(), c.powerReserve);
        EXPECT_EQ(vc->faceGenerator()->mode(), 0);
        EXPECT_FALSE(vc->faceGenerator()->twentyFourHourTime());
        ASSERT_TRUE(vc->faceView());
        EXPECT_TRUE(vc->faceView()->image());
        EXPECT_EQ(vc->faceView()->frame(), vc->view()->frame());
        EXPECT_EQ(vc->faceView()->superview(), vc->view());
        // 0.2 s lies before the end of the fade and 0.3 s after it, which brackets the 0.25 s.
        advance(200ms);
        EXPECT_FALSE(shown) << "the fade takes 0.25 s";
        advance(100ms);
        EXPECT_TRUE(shown);
        EXPECT_EQ(vc->faceView()->alpha(), 1);
    }
    // Without animation the completion runs at once.
    auto vc = std::make_shared<WLXEcoModeViewController>();
    bool shown = false;
    vc->showEcoMode(false, [&] { shown = true; });
    EXPECT_TRUE(shown);
}

TEST_F(EcoModeFaceTest, TheFaceShowsTheClockFacesTimeOffset) {
    auto vc = std::make_shared<WLXEcoModeViewController>();
    // A null completion is accepted, also on the path without animation, where it would be called
    // at once.
    vc->showEcoMode(false, nullptr);
    EXPECT_EQ(vc->faceGenerator()->timeOffset(), 0) << "no clock face yet";
    PKCClockViewController::sharedInstance()->setTimeOffset(420);
    // The offset is picked up when the face is shown; the second call shows that a controller
    // already in use takes up the new value.
    vc->showEcoMode(false, nullptr);
    EXPECT_EQ(vc->faceGenerator()->timeOffset(), 420);
}

TEST_F(EcoModeFaceTest, TheColourComesFromTheEnclosureEntry) {
    using kestros::plist::Value;
    // The entry under "2" in a dictionary, or at index 2 in an array, decides: 8 gives colour 2, 9
    // gives 1 and other values give 0. A missing entry, a plain string or no answer at all also
    // ends at 0.
    struct Case {
        std::optional<Value> answer;
        int color;
    } cases[] = {
        {Value::dictionary({{"2", Value(int64_t(8))}}), 2},
        {Value::dictionary({{"2", Value(int64_t(9))}}), 1},
        {Value::dictionary({{"2", Value(int64_t(3))}}), 0},
        {Value::dictionary({{"1", Value(int64_t(8))}}), 0},
        {Value::array({Value(int64_t(0)), Value(int64_t(0)), Value(int64_t(9))}), 1},
        {Value("8"), 0},
        {std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Replaces the answer of the row before; an empty optional stands for a device that gives
        // none.
        kestros::device::setAnswerForTests("DMin", c.answer);
        EXPECT_EQ(WLXEcoModeViewController::faceColorForDevice(), c.color);
        auto vc = std::make_shared<WLXEcoModeViewController>();
        vc->showEcoMode(false, nullptr);
        // Also checked through a shown face, so the value that was worked out is the one the
        // picture is drawn with.
        EXPECT_EQ(vc->faceGenerator()->color(), c.color);
    }
}

}  // namespace
}  // namespace whirlex
