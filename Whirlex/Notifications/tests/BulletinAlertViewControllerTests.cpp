// The bulletin alert view controller on the manual clock: animating in with the screen on and
// off, privacy, taps and launches, the wake-to-view, linger and dwell timers, every dismissal
// path with its reason, animate-out style and counter, do not disturb, text replies, the
// long-look notification, the action menu and the header info; and what it has of every
// notification-style alert: background, time label and its fading, idle time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/Notifications/WLXBulletinAlertViewController.h"
#include "Whirlex/Notifications/WLXBulletinDefaultFactory.h"
#include "Whirlex/Notifications/WLXBulletinUIBuilder.h"
#include "Whirlex/Notifications/WUISQuickLongLook.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXPIDispatchTimer.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
namespace ui = kestros::ui;
namespace wlx = kestros::wlx;

// The display as plug-ins ask about it, kept in step with the shell's backlight as in the shell.
struct Screen : wlx::WLXPIBacklightProvider {
    // What backlightIsOn answers. Posting a backlight notification does not change it, so a test
    // can report the screen as off while this still says on.
    bool on = true;
    bool backlightIsOn() const override { return on; }
    void turnBacklightOnForReason(uint32_t) override { set(true); }
    // Keeps three answers equal: this flag and the two of the shell's backlight, whether it is on
    // and whether it will be. It posts nothing; a test that wants the alert to react to the change
    // posts the notification itself, after this call.
    void set(bool v) {
        on = v;
        HDRSHLBacklight::sharedInstance()->setScreenOn(v);
        HDRSHLBacklight::sharedInstance()->setWillBeOn(v);
    }
};

// Writes down what the alert asks of its presenter delegate, in order, as short strings, so that a
// test can compare the whole sequence and notice an extra call as well as a lacking one. It
// carries nothing out: after a recorded dismissal the alert is still active until the test calls
// deactivate.
struct Provider : WLXBulletinPresenterDelegate {
    std::vector<std::string> calls;
    // The answer for the allowed audio feedback; a test may change it before asking. The question
    // itself is not recorded in calls.
    unsigned audio = 17;
    void didDeactivateBulletinPresenter(WLXBulletinPresenter&) override { calls.push_back("deactivated"); }
    void didPresentLongLookWithBulletinPresenter(WLXBulletinPresenter&) override { calls.push_back("longLook"); }
    void didPerformActionWithBulletinPresenter(WLXBulletinPresenter&) override { calls.push_back("performed"); }
    void bulletinPresenterRequestDismiss(WLXBulletinPresenter&, bool animated) override {
        calls.push_back(std::string("dismiss ") + (animated ? "animated" : "plain"));
    }
    void bulletinPresenterDidAutoDismiss(WLXBulletinPresenter&, bool displayed) override {
        calls.push_back(std::string("autoDismiss ") + (displayed ? "displayed" : "not displayed"));
    }
    unsigned audioFeedbackAllowedForBulletinPresenter(WLXBulletinPresenter&) override { return audio; }
    void bulletinPresenterRequestLaunchApp(WLXBulletinPresenter&, const std::string& bundle, std::optional<std::string> url,
                                           std::optional<std::string> annotation) override {
        calls.push_back("launch " + bundle + " " + url.value_or("-") + " " + annotation.value_or("-"));
    }
    void bulletinPresenterRequestHandleActionType(WLXBulletinPresenter&, int64_t type) override {
        calls.push_back("action " + std::to_string(type));
    }
    void requestLaunchAppSuspendedWithBulletinPresenter(WLXBulletinPresenter&) override { calls.push_back("prelaunch"); }
};

// A client factory whose answers are plain fields that a test sets, before make() for what is read
// at creation. Calls that matter to a test are recorded in calls; the pure questions, such as
// shouldPresentActionMenu, are not.
class Factory : public WUISBulletinClientFactory, public WUISBulletinClientFactoryExtension {
public:
    std::vector<std::string> calls;
    bool menu = true;
    std::vector<std::string> suggestions{"On my way", "Later"};
    // The completion of the latest suggestion request while holdSuggestions is true. A further
    // request overwrites it, so a test that wants to answer two of them must move the first one
    // out before the picker asks again.
    std::function<void(std::vector<std::string>)> heldSuggestions;
    bool holdSuggestions = false;
    std::shared_ptr<kestros::activity::UserActivity> activity;

    // Null unless a test sets it; the alert then builds its menu from actionItems().
    std::shared_ptr<WUISBulletinActionMenuPresentation> menuPresentation;

    bool answersSetClientFactoryExtensionDelegate() const override { return true; }
    bool shouldPresentActionMenu() const override { return menu; }
    std::shared_ptr<WUISBulletinActionMenuPresentation> actionMenuPresentation() override { return menuPresentation; }
    std::vector<VUKActionItem> actionItems() override {
        // The handler captures this factory by plain pointer, so the item must not be chosen after
        // the factory has gone.
        return {VUKActionItem::actionItemWithImage(nullptr, "Mark as read", [this](const VUKActionItem&) { calls.push_back("read"); })};
    }
    void presentationDismissedForReason(int64_t reason) override { calls.push_back("dismissed " + std::to_string(reason)); }
    void presentationActivelyDismissed() override { calls.push_back("activelyDismissed"); }
    std::shared_ptr<kestros::activity::UserActivity> userActivityTrailmark() override { return activity; }
    void textReplySuggestionsForLanguage(const std::string& language,
                                         std::function<void(std::vector<std::string>)> completion) override {
        calls.push_back("suggestions " + language);
        if (holdSuggestions) {
            heldSuggestions = std::move(completion);
            return;
        }
        completion(suggestions);
    }
    // Reason 3 is the swipe from the long look: the dismissal table below expects the bulletins to
    // be kept for that reason and cleared for the others.
    bool shouldClearBulletinsAfterDismissalForReason(int64_t reason) const override { return reason != 3; }
    bool customSound = false, async = false, dismissOnModify = true;
    bool playCustomBulletinSound() override {
        calls.push_back("sound");
        return customSound;
    }
    bool supportsCreatePrimaryPagePresentationAsychronously() const override { return async; }
    bool shouldDismissExistingPresentationWithModifiedBulletin(const kestros::postrel::PSTBulletinPtr&) const override {
        return dismissOnModify;
    }
};

// A page whose header launches the app it names.
class Page : public WUISBulletinQuickLongLookViewController {
public:
    std::optional<std::map<std::string, std::string>> launch;
    int prepared = 0;
    int quickboardDismissed = 0;
    int willAnimateToLongLookCalls = 0;
    std::optional<std::set<std::string>> contexts;
    void willAnimateToLongLook() override { ++willAnimateToLongLookCalls; }
    std::optional<std::set<std::string>> alertSuppressionContexts() const override { return contexts; }
    // Counts together with prepareDismissal() below, so prepared says how often the page was
    // readied for going, whichever form was used. The completion runs at once, which lets a
    // dismissal that waits for the page go on without moving the clock; it may also be empty.
    void prepareDismissalWithCompletion(std::function<void()> completion) override {
        ++prepared;
        if (completion) completion();
    }
    // None means that the header names no app, and a tap then becomes the default action instead
    // of a launch.
    std::optional<std::map<std::string, std::string>> headerActionLaunchOptions() const override { return launch; }
    void prepareDismissal() override { ++prepared; }
    void quickboardDidDismissed() override { ++quickboardDismissed; }
    // The page's own animation takes no time here, so in the dismissal test any remaining delay
    // comes from the alert's animation.
    void animateDismissLongLookWithCompletion(std::function<void()> completion) override {
        ++dismissAnimations;
        if (completion) completion();
    }
    int dismissAnimations = 0;
    int backgroundChanges = 0;
    void alertBackgroundDidChange() override { ++backgroundChanges; }
};

// A bulletin that differs from others only by its identifier and the match identifier made from
// it. The match identifier is built from b->bulletinID because id has already been moved from;
// "b-1" gives "match-b-1".
kestros::postrel::PSTBulletinPtr bulletin(std::string id) {
    auto b = std::make_shared<kestros::postrel::PSTBulletin>();
    b->bulletinID = std::move(id);
    b->sectionID = "com.example.mail";
    b->publisherMatchID = "match-" + b->bulletinID;
    b->title = "Lunch at noon";
    b->message = "Meet at the corner cafe";
    return b;
}

class BulletinAlertViewControllerTest : public kestros::testing::DeviceTest {
protected:
    // Every test starts with the screen on, privacy off and one uncoalesced item "b-1". The
    // display is set before the provider is installed, so the alert code finds it in its final
    // state. Nothing is created from these parts yet: a test may still replace item, factory or
    // page, or change the preference, before it calls make().
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        screen_ = std::make_shared<Screen>();
        screen_->set(true);
        wlx::WLXPIBacklight::setProvider(screen_);
        kestros::metrics::recorder().clear();
        kestros::postrel::TidrelClient::shared().reset();
        kestros::prefs::UserDefaults::standard().setBool(false, kWLXNotificationPrivacyKey);
        provider_ = std::make_shared<Provider>();
        factory_ = std::make_shared<Factory>();
        page_ = std::make_shared<Page>();
        item_ = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b-1"), std::nullopt, nullptr);
    }
    void TearDown() override {
        wlx::WLXPIBacklight::resetForTests();
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }

    // Builds the alert from whatever item_, factory_ and page_ hold at this moment, so replacing
    // one of them later does not touch an alert already made. The result is neither activated nor
    // presented: no wake-to-view timer runs and its state is NotShown.
    WLXBulletinAlertViewControllerPtr make(uint32_t style = kWLXBulletinAnimateInStyleQuickLook) {
        auto vc = WLXBulletinAlertViewController::create(
            item_, factory_, WUISBulletinPrimaryPagePresentation::createPresentationWithClientViewController(page_, {}), style);
        vc->setPresenterDelegate(provider_);
        return vc;
    }
    // Runs the alert system's presentation of the alert; true when the transition completed.
    bool present(const WLXBulletinAlertViewControllerPtr& vc) {
        auto context = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
        context->setAction(ui::WUISAlertTransitionActionPresent);
        // The container is kept in the fixture, not in a local, because some tests put it into a
        // window after the transition. A second call replaces it.
        container_ = ui::View::create(ui::Rect{{0, 0}, {184, 224}});
        context->setContainerView(container_);
        context->setFinalFrame(ui::Rect{{0, 0}, {184, 224}});
        bool completed = false;
        context->setDidCompleteHandler([&completed](bool) { completed = true; });
        vc->animateAlertTransition(context);
        // The completion may come from queued work, so the flag is read only after the queue has
        // been emptied. The clock does not move here: true means that the transition needed no
        // time.
        drain();
        return completed;
    }
    // Runs both halves of the appearance in one go. It does not present: called without present()
    // it shows how the alert behaves when its view appears before the alert system's transition.
    void appear(const WLXBulletinAlertViewControllerPtr& vc, bool animated = true) {
        vc->beginAppearanceTransition(true, animated);
        vc->endAppearanceTransition();
    }
    // Takes the view through its disappearance only. The alert stays active and its view stays
    // where it is in the view tree, so a test can let it appear again.
    void disappear(const WLXBulletinAlertViewControllerPtr& vc) {
        vc->beginAppearanceTransition(false, false);
        vc->endAppearanceTransition();
    }
    // Activated, presented with the screen on and shown: in the long look.
    WLXBulletinAlertViewControllerPtr inLongLook() {
        auto vc = make();
        vc->activate();
        // These are EXPECTs because an ASSERT returns without a value and cannot stand in a
        // function that returns one. A failure here is reported and the test runs on.
        EXPECT_TRUE(present(vc));
        appear(vc);
        EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
        // The calls made on the way in ("prelaunch" and "longLook") are dropped, so that a test
        // compares just what its own steps cause. The factory's record is not cleared.
        provider_->calls.clear();
        return vc;
    }
    // Tells the observers of a backlight change without changing Screen. Tests that post
    // DidTurnOff alone therefore exercise the reaction to the notification while the display still
    // answers that it is on.
    static void post(const char* name) { wlx::WLXPIWeakNotificationCenter::defaultCenter().post(name); }
    // Reads 0 for a key that has not been counted.
    int64_t counter(const std::string& key) {
        auto c = kestros::metrics::recorder().counters();
        auto it = c.find(key);
        return it == c.end() ? 0 : it->second;
    }

    // make() reads factory_, page_ and item_ when it is called. Tests that loop over cases put a
    // new page in for each one, because a page keeps its counts, its menu and its parent from the
    // alert that used it before.
    std::shared_ptr<Screen> screen_;
    std::shared_ptr<Provider> provider_;
    std::shared_ptr<Factory> factory_;
    std::shared_ptr<Page> page_;
    WLXBulletinAlertItemPtr item_;
    ui::ViewPtr container_;
};

TEST_F(BulletinAlertViewControllerTest, CreationWiresTheFactoryPageAndMenuAndStartsFresh) {
    auto vc = make();
    EXPECT_EQ(vc->priority(), 100u);
    EXPECT_EQ(vc->alertServiceName(), "com.quillon.whirlex.bulletin.alert");
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateNotShown);
    EXPECT_EQ(vc->dismissReason(), kWLXBulletinDismissReasonOther);
    EXPECT_TRUE(vc->isEligibleForDND());
    EXPECT_EQ(vc->dwellTimerDuration(), WUISBulletinLongLookDwellingTimeout);
    // The two times can be compared for equality because the manual clock stands still between
    // creation and this line.
    EXPECT_EQ(vc->lastUpdated(), kestros::time::wallSeconds());
    // The alert is the delegate of three different interfaces. Each pointer is converted to the
    // interface in question before it is compared, since the bases of one object can lie at
    // different addresses.
    EXPECT_EQ(factory_->delegate().get(), static_cast<WUISBulletinClientFactoryDelegate*>(vc.get()));
    EXPECT_EQ(factory_->clientFactoryExtensionDelegate().get(), static_cast<WUISBulletinClientFactoryExtensionDelegate*>(vc.get()));
    EXPECT_EQ(page_->quickLongLookDelegate().get(), static_cast<WUISBulletinQuickLongLookViewControllerDelegate*>(vc.get()));
    EXPECT_EQ(vc->contentController(), page_);
    ASSERT_TRUE(page_->actionMenu());
    EXPECT_EQ(page_->actionMenu(), vc->actionMenu());
    ASSERT_EQ(vc->actionMenu()->actionItems().size(), 1u) << "the factory's items when it offers no menu presentation";
    vc->actionMenu()->selectItemAtIndex(0);
    EXPECT_EQ(factory_->calls, (std::vector<std::string>{"read"}));

    // A factory that wants no menu still leaves the alert with a menu object, only an empty one,
    // so code that uses actionMenu() need not check for null here.
    factory_->menu = false;
    auto noMenu = make();
    ASSERT_TRUE(noMenu->actionMenu());
    EXPECT_TRUE(noMenu->actionMenu()->actionItems().empty());
}

TEST_F(BulletinAlertViewControllerTest, NeverSeenTheWakeToViewTimerDismissesItAsNotDisplayed) {
    screen_->set(false);
    auto vc = make();
    vc->activate();
    EXPECT_TRUE(present(vc)) << "with the screen off the transition completes at once";
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateAwaitingScreen);
    ASSERT_TRUE(vc->wakeToViewTimer());
    EXPECT_EQ(vc->wakeToViewTimer()->serviceIdentifier(), "com.quillon.whirlex.bulletin.alert.autodismiss.beforeDisplay");
    EXPECT_EQ(vc->wakeToViewTimer()->leeway(), 1);
    // The wait is 20 s: after 19 s nothing has happened, and the next second brings the dismissal.
    // Activation started the timer, and presenting with the screen off left it running.
    advance(19s);
    EXPECT_TRUE(provider_->calls.empty());
    advance(1s);
    EXPECT_EQ(provider_->calls, (std::vector<std::string>{"autoDismiss not displayed"}));
    EXPECT_EQ(vc->dismissReason(), kWLXBulletinDismissReasonAutoNotDisplayed);
    // There is nothing to animate when the screen was dark the whole time, so the alert is taken
    // out without an animation.
    EXPECT_EQ(vc->animateOutStyle(), kWLXAlertAnimateOutStyleNone);
    // The provider in these tests only records the auto-dismissal, so the alert has to be
    // deactivated by hand. After that the counter has gone up and the factory has been told the
    // reason; "dismissed 0" carries the number of the not-displayed reason.
    vc->deactivate();
    EXPECT_EQ(provider_->calls.back(), "deactivated");
    EXPECT_EQ(counter("com.quillon.whirlex.bulletinAlert.autoDismissNotDisplayed"), 1);
    EXPECT_EQ(factory_->calls, (std::vector<std::string>{"dismissed 0"}));
}

TEST_F(BulletinAlertViewControllerTest, PresentedWithTheScreenOffItAnimatesInWhenTheBacklightWillTurnOn) {
    screen_->set(false);
    auto vc = make();
    vc->activate();
    present(vc);
    appear(vc);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateAwaitingScreen);
    // The display state changes before the notification goes out, so whatever the alert asks while
    // it handles the notification is answered with the screen on.
    screen_->set(true);
    post("WLXPIBacklightWillTurnOn");
    EXPECT_TRUE(logs().contains("is animating in after screen on"));
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
    EXPECT_FALSE(vc->isWakeToViewTimerRunning());
    EXPECT_EQ(provider_->calls, (std::vector<std::string>{"prelaunch", "longLook"}));
    // 30 s is more than the 20 s of the wake-to-view wait. Had that timer not been stopped, a
    // third call would have been recorded.
    advance(30s);
    EXPECT_EQ(provider_->calls.size(), 2u) << "seen: the wake-to-view timer no longer dismisses it";
}

// Each case gives a starting style and the privacy setting and names the state in which the
// animation ends. Privacy holds back only the step from the quick look to the long look: with the
// long-look style the alert gets there although privacy is on. With the style None it stays in the
// quick look even with privacy off. The app is launched ahead of time just where the long look is
// reached.
TEST_F(BulletinAlertViewControllerTest, StylesAndPrivacyDecideWhereTheAnimationInEnds) {
    struct Case {
        const char* name;
        uint32_t style;
        bool privacy;
        uint32_t state;
        bool prelaunch;
    } cases[] = {
        {"quick look, then long look", kWLXBulletinAnimateInStyleQuickLook, false, kWLXBulletinAlertStateLongLook, true},
        {"privacy keeps the quick look", kWLXBulletinAnimateInStyleQuickLook, true, kWLXBulletinAlertStateQuickLook, false},
        {"straight to the long look", kWLXBulletinAnimateInStyleLongLook, true, kWLXBulletinAlertStateLongLook, true},
        {"already in place", kWLXBulletinAnimateInStyleNone, false, kWLXBulletinAlertStateQuickLook, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The preference is set before the alert is made and presented, so it holds for the whole
        // animation in.
        kestros::prefs::UserDefaults::standard().setBool(c.privacy, kWLXNotificationPrivacyKey);
        provider_->calls.clear();
        page_ = std::make_shared<Page>();
        auto vc = make(c.style);
        vc->activate();
        EXPECT_TRUE(present(vc));
        EXPECT_EQ(vc->state(), c.state);
        EXPECT_EQ(std::count(provider_->calls.begin(), provider_->calls.end(), "prelaunch"), c.prelaunch ? 1 : 0);
        // The dwell timer belongs to the long look: it runs when the animation ends there and not
        // when it ends in the quick look.
        EXPECT_EQ(vc->isDwellTimerRunning(), c.state == kWLXBulletinAlertStateLongLook);
        EXPECT_FALSE(vc->isWakeToViewTimerRunning());
    }
    // A tap on the quick look still moves a private alert on to the long look.
    kestros::prefs::UserDefaults::standard().setBool(true, kWLXNotificationPrivacyKey);
    page_ = std::make_shared<Page>();
    auto vc = make();
    present(vc);
    vc->didTapQuickLookInQuickLongLook(*page_);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
}

TEST_F(BulletinAlertViewControllerTest, AnAlertOpenedFromTheListGoesStraightToTheLongLookAndIsDweltOnAtOnce) {
    kestros::prefs::UserDefaults::standard().setBool(true, kWLXNotificationPrivacyKey);
    auto vc = make();
    // The presenting style replaces the quick-look style that make() passed, which is why
    // animationStyle() answers LongLook and privacy does not hold the alert back.
    vc->setPresentingAnimationStyle(kWLXBulletinPresentingStyleLongLook);
    // A duration of 0 lets the dwell timer fire during the drain inside present(), so the state is
    // already the dwelt one when that returns. It must be set before the alert is presented for
    // this to happen.
    vc->setLLDwellTimerDuration(0);
    EXPECT_EQ(vc->animationStyle(), kWLXBulletinAnimateInStyleLongLook);
    present(vc);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLookDwelt);
    EXPECT_EQ(provider_->calls, (std::vector<std::string>{"prelaunch", "longLook"}));
}

TEST_F(BulletinAlertViewControllerTest, IconTapsMoveOnFromTheQuickLookAndLaunchFromTheLongLook) {
    kestros::prefs::UserDefaults::standard().setBool(true, kWLXNotificationPrivacyKey);
    auto vc = make();
    present(vc);
    ASSERT_EQ(vc->state(), kWLXBulletinAlertStateQuickLook);
    vc->didTapLongLookContentInQuickLongLook(*page_);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateQuickLook) << "content taps count only in the long look";
    // In the quick look an icon tap has the same effect as a tap on the look itself: it moves on
    // to the long look, and it does so in spite of privacy.
    vc->didTapIconInQuickLongLook(*page_);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
    provider_->calls.clear();

    // The same tap now launches. Without launch options from the page it asks the provider for
    // action 1, and the alert notes that it is leaving because of a launch and chooses the plain
    // animation out.
    vc->didTapIconInQuickLongLook(*page_);
    EXPECT_EQ(provider_->calls, (std::vector<std::string>{"action 1"})) << "no header app: the default action";
    EXPECT_TRUE(vc->launchAppDeactivating());
    EXPECT_EQ(vc->animateOutStyle(), kWLXAlertAnimateOutStylePlain);

    // With launch options from the page the request names the app and the address instead. The
    // page is asked at the time of the tap, so options set after the alert was made still count.
    page_->launch = std::map<std::string, std::string>{{WSISBulletinLongLookHeaderLaunchBundleIdentifierKey, "com.example.mail"},
                                                       {WSISBulletinLongLookHeaderLaunchURLKey, "mail://b-1"}};
    provider_->calls.clear();
    vc->didTapLongLookContentInQuickLongLook(*page_);
    EXPECT_EQ(provider_->calls, (std::vector<std::string>{"launch com.example.mail mail://b-1 -"}));
}

TEST_F(BulletinAlertViewControllerTest, ScreenOffInTheLongLookLingersAndTheScreenBackInTimeReturnsToIt) {
    auto vc = inLongLook();
    post(wlx::WLXPIBacklightDidTurnOff);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLookScreenOff);
    EXPECT_FALSE(vc->isDwellTimerRunning());
    ASSERT_TRUE(vc->isLingerTimerScheduled());
    // The fire date is cut down to a whole second: at 1000.7 it is 1030, not 1030.7. The timer can
    // therefore be due slightly less than 30 s after the screen went off.
    EXPECT_EQ(vc->lingerTimerFireDate(), std::floor(kestros::time::wallSeconds() + 30));
    EXPECT_EQ(vc->lingerTimer()->serviceIdentifier(), "com.quillon.whirlex.bulletin.alert.autodismiss.afterDisplay");
    EXPECT_EQ(vc->lingerTimer()->leeway(), 12);
    EXPECT_TRUE(logs().contains("start linger timer for"));
    advance(10s);
    // Coming back takes two notifications. WillTurnOn checks the time spent lingering and stops
    // the linger timer; DidTurnOn then brings the state back to the long look and starts the dwell
    // timer again.
    post("WLXPIBacklightWillTurnOn");
    EXPECT_FALSE(vc->isLingerTimerScheduled());
    EXPECT_TRUE(logs().contains("linger timer stopped for"));
    post(wlx::WLXPIBacklightDidTurnOn);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
    EXPECT_TRUE(vc->isDwellTimerRunning());
    // Twice the linger time, to show that the stopped timer does not fire later.
    advance(60s);
    EXPECT_EQ(std::count(provider_->calls.begin(), provider_->calls.end(), "autoDismiss displayed"), 0);
}

TEST_F(BulletinAlertViewControllerTest, LingeringPastTheTimeOutDismissesTheAlertAsDisplayed) {
    // Both cases must end in the same way: dismissed once, as displayed, with the linger reason.
    // They differ in what notices the time-out, the timer or the check made when the screen comes
    // on.
    struct Case {
        const char* name;
        bool timerFires;  // else the screen comes back after a wall-clock jump the timer has not seen
    } cases[] = {{"the linger timer fires", true}, {"the screen comes back too late", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_ = std::make_shared<Page>();
        auto vc = inLongLook();
        post(wlx::WLXPIBacklightDidTurnOff);
        if (c.timerFires) {
            advance(30s);
            EXPECT_TRUE(logs().contains("linger timer fired for"));
        } else {
            // Moves the wall clock by 31 s, given in nanoseconds, without running the timers. The
            // linger timer is still scheduled when the notification arrives, and it is the
            // comparison with the wall clock, 31 s against 30 s, that dismisses the alert.
            clock().setWall(clock().wallNanoseconds() + 31'000'000'000);
            post("WLXPIBacklightWillTurnOn");
            EXPECT_FALSE(vc->isLingerTimerScheduled());
        }
        EXPECT_EQ(provider_->calls, (std::vector<std::string>{"autoDismiss displayed"}));
        EXPECT_EQ(vc->dismissReason(), kWLXBulletinDismissReasonAutoLinger);
        EXPECT_EQ(vc->view()->alpha(), 0);
        EXPECT_EQ(page_->prepared, 1);
        EXPECT_TRUE(logs().contains("auto dismiss because bulletin alert reached linger timeout"));
        vc->deactivate();
        // The log is emptied so that the next case cannot pass on a line written by this one.
        logs().clear();
    }
    // The recorder is not cleared between the cases, so each of the two dismissals adds one.
    EXPECT_EQ(counter("com.quillon.whirlex.bulletinAlert.autoDismissDisplayed"), 2);
}

TEST_F(BulletinAlertViewControllerTest, AnUpdateWhileLingeringRestartsTheThirtySeconds) {
    auto vc = inLongLook();
    post(wlx::WLXPIBacklightDidTurnOff);
    advance(20s);
    // A new update time moves the deadline: 20 s after the screen went off it is set to 30 s from
    // now, that is to 50 s after the start.
    vc->setLastUpdated(kestros::time::wallSeconds());
    EXPECT_EQ(vc->lingerTimerFireDate(), std::floor(kestros::time::wallSeconds() + 30));
    // Now 40 s have passed since the screen went off, but just 20 since the update. The direct
    // check answers false for the same reason, and the last 10 s bring the dismissal.
    advance(20s);
    EXPECT_TRUE(provider_->calls.empty()) << "the first start would have fired by now";
    EXPECT_FALSE(vc->autoDismissIfReachedLingerTimeout());
    advance(10s);
    EXPECT_EQ(provider_->calls, (std::vector<std::string>{"autoDismiss displayed"}));
    // With no linger timer scheduled the check answers false, so asking again does not dismiss the
    // alert twice.
    EXPECT_FALSE(vc->autoDismissIfReachedLingerTimeout()) << "no timer scheduled any more";
}

TEST_F(BulletinAlertViewControllerTest, DwellingOnTheLongLookOffersTheContentToThePairedPhone) {
    // The activity starts with an option of its own. The alert adds the paired-device option to
    // what is there and must not replace the dictionary, which the two option checks below show.
    factory_->activity = kestros::activity::UserActivity::initWithTypeIdentifier(
        "com.example.mail.read", 2, kestros::plist::Dictionary().set("TRKTeamIdentifierOverride", "T555").freeze());
    auto vc = inLongLook();
    advance(1s);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
    // Changing the duration while the timer is running takes effect on the running timer: with 0
    // it is due at once and fires in the drain, although one second has already gone by.
    vc->setLLDwellTimerDuration(0);
    drain();
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLookDwelt);
    EXPECT_TRUE(logs().contains("LL dwell timer fired, duration was set to 0.000000"));
    ASSERT_EQ(vc->contentTrailmark(), factory_->activity);
    EXPECT_EQ(factory_->activity->options().getBool(kestros::activity::TRKTrailmarkForPairedDeviceKey), true);
    EXPECT_EQ(factory_->activity->options().getString("TRKTeamIdentifierOverride"), "T555") << "its own options stay";
    EXPECT_TRUE(factory_->activity->isCurrent());
    // The activity belongs to the factory. When the alert goes it gives up being current, but it
    // is not invalidated, so the factory can offer it again.
    disappear(vc);
    EXPECT_FALSE(factory_->activity->isCurrent()) << "it resigns when the alert goes";
    EXPECT_FALSE(factory_->activity->isInvalidated());
}

TEST_F(BulletinAlertViewControllerTest, DismissalPathsSetTheirReasonAnimationAndCounter) {
    // Each case runs one way of ending the alert from the long look and lists what must follow:
    // the reason, the animation out, the provider's calls before deactivation and the counter that
    // goes up. A swipe and the menu's dismiss reach the provider as action 8, a performed action
    // as "performed", and the crown or a request of the factory as an animated dismissal.
    struct Case {
        const char* name;
        std::function<void(WLXBulletinAlertViewController&, Page&, Factory&)> act;
        uint32_t reason;
        uint32_t style;
        std::vector<std::string> calls;
        const char* counter;
    } cases[] = {
        {"crown press", [](auto& vc, auto&, auto&) { vc.willBeDismissedByCrownPress(); }, kWLXBulletinDismissReasonCrownPress,
         kWLXAlertAnimateOutStyleSlideDown, {"dismiss animated"}, "com.quillon.whirlex.bulletinAlert.otherDismiss"},
        {"swipe on the long look", [](auto& vc, auto& page, auto&) { vc.didSwipeToDismissInQuickLongLook(page); },
         kWLXBulletinDismissReasonSwipedFromLongLook, kWLXAlertAnimateOutStyleFade, {"action 8"},
         "com.quillon.whirlex.bulletinAlert.activelyDismiss"},
        {"menu dismiss", [](auto& vc, auto&, auto&) { vc.actionMenu()->dismiss(); }, kWLXBulletinDismissReasonActionMenuDismiss,
         kWLXAlertAnimateOutStyleLongLookDismiss, {"action 8"}, "com.quillon.whirlex.bulletinAlert.activelyDismiss"},
        {"action without animation",
         [](auto& vc, auto&, auto& f) { vc.clientFactoryDidPerformActionShouldAnimateAction(f, false); },
         kWLXBulletinDismissReasonActionPerformed, kWLXAlertAnimateOutStylePlain, {"performed"},
         "com.quillon.whirlex.bulletinAlert.actionButtonDismiss"},
        {"animated action", [](auto& vc, auto&, auto& f) { vc.clientFactoryDidPerformAction(f); },
         kWLXBulletinDismissReasonActionPerformed, kWLXAlertAnimateOutStyleLongLookDismiss, {"performed"},
         "com.quillon.whirlex.bulletinAlert.actionButtonDismiss"},
        {"the factory asks", [](auto& vc, auto&, auto& f) { vc.clientFactoryRequestsDismissal(f); },
         kWLXBulletinDismissReasonOther, kWLXAlertAnimateOutStyleSlideDown, {"dismiss animated"},
         "com.quillon.whirlex.bulletinAlert.otherDismiss"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_ = std::make_shared<Page>();
        factory_ = std::make_shared<Factory>();
        // The counters are cleared for each case because several cases share one, and each expects
        // it to be exactly 1.
        kestros::metrics::recorder().clear();
        auto vc = inLongLook();
        c.act(*vc, *page_, *factory_);
        EXPECT_EQ(vc->dismissReason(), c.reason);
        EXPECT_EQ(vc->animateOutStyle(), c.style);
        // Compared before deactivate(), which would add "deactivated" to the list.
        EXPECT_EQ(provider_->calls, c.calls);
        vc->deactivate();
        EXPECT_EQ(counter(c.counter), 1);
        // The factory learns the same reason number that the alert holds. It is the last entry, so
        // calls made earlier on the way do not matter here.
        EXPECT_EQ(factory_->calls.back(), "dismissed " + std::to_string(c.reason));
        // The alert passes the question on to the factory with its reason, and the test factory
        // says no for the swipe from the long look.
        EXPECT_EQ(vc->shouldClearBulletinsAfterDismissal(), c.reason != kWLXBulletinDismissReasonSwipedFromLongLook);
    }
}

TEST_F(BulletinAlertViewControllerTest, CrownPressPreparesThePageAndActiveDismissalTellsTheFactory) {
    auto vc = inLongLook();
    vc->willBeDismissedByCrownPress();
    EXPECT_EQ(page_->prepared, 1);
    // The record is cleared after the crown press, so the single entry that follows must come from
    // the swipe.
    factory_->calls.clear();
    vc->didSwipeToDismissInQuickLongLook(*page_);
    EXPECT_EQ(factory_->calls, (std::vector<std::string>{"activelyDismissed"}));
}

TEST_F(BulletinAlertViewControllerTest, SwipeOnTheQuickLookOnlyAsksForDismissal) {
    kestros::prefs::UserDefaults::standard().setBool(true, kWLXNotificationPrivacyKey);
    auto vc = make();
    present(vc);
    provider_->calls.clear();
    // The same gesture in the long look would send action 8 and set the swipe reason. In the quick
    // look the alert just asks to be dismissed, and its reason stays at the initial value.
    vc->didSwipeToDismissInQuickLongLook(*page_);
    EXPECT_EQ(provider_->calls, (std::vector<std::string>{"dismiss animated"}));
    EXPECT_EQ(vc->dismissReason(), kWLXBulletinDismissReasonOther);
}

TEST_F(BulletinAlertViewControllerTest, ADismissalAskedBeforeTheTransitionInHidesItAndSkipsTheAnimation) {
    auto vc = make();
    vc->activate();
    // The request comes after activation but before the alert system presents the alert. It is
    // remembered, and the view is made transparent at once so that nothing flashes up.
    vc->requestDismissQuickLongLook(*page_);
    EXPECT_TRUE(vc->dismissRequestedBeforeTransitionIn());
    EXPECT_EQ(vc->view()->alpha(), 0);
    EXPECT_EQ(provider_->calls, (std::vector<std::string>{"dismiss animated"}));
    // The transition still has to report its completion, since the alert system is waiting for it;
    // the alert just does not go through its looks.
    EXPECT_TRUE(present(vc));
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateNotShown) << "completed without animating in";
}

TEST_F(BulletinAlertViewControllerTest, CallbacksOfAnotherFactoryAreIgnored) {
    auto vc = inLongLook();
    auto other = std::make_shared<Factory>();
    // Held so that the old menu can be compared after the rebuild. Keeping it alive also lets the
    // last line check that it was cut off from the alert and not merely destroyed.
    auto menu = vc->actionMenu();
    vc->clientFactoryRequestsDismissal(*other);
    vc->clientFactoryRequestsInvalidateActionItems(*other);
    EXPECT_TRUE(provider_->calls.empty());
    EXPECT_EQ(vc->actionMenu(), menu);
    // The alert's own factory does cause a rebuild: the alert has another menu object, and the
    // page is given the same one, so the two do not drift apart.
    vc->clientFactoryRequestsInvalidateActionItems(*factory_);
    EXPECT_NE(vc->actionMenu(), menu);
    EXPECT_EQ(page_->actionMenu(), vc->actionMenu());
    EXPECT_FALSE(menu->delegate()) << "the old menu no longer reports";
}

TEST_F(BulletinAlertViewControllerTest, DoNotDisturbSilencesOnlyWhileShownAndEligible) {
    auto vc = make();
    // Asked before anything has used the view. The answer must be no for an alert whose view is
    // not loaded.
    EXPECT_FALSE(vc->canBeSilencedByDND()) << "not loaded";
    auto window = ui::Window::create(ui::Rect{{0, 0}, {184, 224}});
    window->addSubview(vc->view());
    appear(vc);
    EXPECT_TRUE(vc->canBeSilencedByDND());
    // The view is still in the window after this, so the alert counts as on screen. What changes
    // the answer is that it lost its eligibility by disappearing, and the log line says so.
    disappear(vc);
    EXPECT_FALSE(vc->canBeSilencedByDND());
    EXPECT_TRUE(logs().contains("is onscreen but is ineligible for DND since it has been dismissed since the last update."));
    // Passing the item the alert already has is not news and does not make it eligible again; a
    // different item does, as the next call shows.
    vc->updateWithBulletin(vc->bulletin(), nullptr);
    EXPECT_FALSE(vc->isEligibleForDND()) << "the same item is no update";
    vc->updateWithBulletin(WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b-2"), std::nullopt, nullptr), nullptr);
    EXPECT_TRUE(vc->canBeSilencedByDND());
}

TEST_F(BulletinAlertViewControllerTest, AnUpdateWithANewIconRefreshesTheHeader) {
    auto vc = make();
    auto icon = ui::Image::fromSurface(ui::Surface::make(10, 10));
    auto next = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b-2"), std::nullopt, nullptr);
    // Moves the clock away from the creation time; without this, lastUpdated would be right even
    // if the update did not set it.
    advance(5s);
    vc->updateWithBulletin(next, icon);
    EXPECT_EQ(vc->bulletin(), next);
    EXPECT_EQ(vc->lastUpdated(), kestros::time::wallSeconds());
    ASSERT_TRUE(page_->headerInfo());
    EXPECT_EQ(page_->headerInfo()->bulletin(), next);
    EXPECT_EQ(page_->headerInfo()->icon(), icon);
    auto header = page_->headerInfo();
    // The item changes to "b-3" but the icon is the same object, and the header object is kept. It
    // is the icon that decides whether a new header is made.
    vc->updateWithBulletin(WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b-3"), std::nullopt, nullptr), icon);
    EXPECT_EQ(page_->headerInfo(), header) << "the same icon keeps the header";
}

TEST_F(BulletinAlertViewControllerTest, TheFirstDisplayWithTheScreenOnIsCountedOnce) {
    auto vc = make();
    vc->setHasBeenDisplayedWhileBacklightOn(true);
    // The second call must be without effect: one bulletin reported as shown and one trace point,
    // not two of each.
    vc->setHasBeenDisplayedWhileBacklightOn(true);
    EXPECT_TRUE(vc->hasBeenDisplayedWhileBacklightOn());
    EXPECT_EQ(kestros::postrel::TidrelClient::shared().shownBulletinUIs(), (std::vector<std::string>{"b-1"}));
    auto traces = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].metricId, 0x2BB801B0u);
    EXPECT_EQ(traces[0].args, (std::vector<uint64_t>{0, 0, 0, 0}));
}

TEST_F(BulletinAlertViewControllerTest, TheLongLookNotificationNamesEveryBulletinWithAnIdentifier) {
    // Three bulletins in one item, the middle one with an empty identifier. That one is left out
    // of the list and logged, so the notification carries two identifiers, in order.
    item_ = WLXBulletinAlertItem::itemWithSeedBulletin(
        bulletin("b-1"), WLXBulletinAlertItem::Bulletins{bulletin(""), bulletin("b-3")}, nullptr);
    kestros::plist::Value ids;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        WLXBulletinViewControllerPresentedLongLookNotification, nullptr,
        [&](const kestros::notify::Notification& n) { ids = n.userInfo[WLXBulletinViewControllerPresentedLongLookNotificationBulletinIDsKey]; });
    auto vc = make();
    present(vc);
    // Removed before the first ASSERT. A failing ASSERT leaves the test, and the observer would
    // then outlive the local variable it writes to.
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids.getString(0), "b-1");
    EXPECT_EQ(ids.getString(1), "b-3");
    EXPECT_TRUE(logs().contains("Warning: Bulletin ID is nil at -didPresentLongLookInQuickLongLookAlertView:"));
}

TEST_F(BulletinAlertViewControllerTest, ATextReplyIsRefusedOutsideTheLongLookAndAnsweredFromThePicker) {
    auto vc = make();
    std::vector<std::string> answers;
    // Turns each answer into one string, the result flag followed by the text found in the XML
    // context. A refusal or a cancelled picker gives "0 " with nothing after the blank, a reply
    // gives for example "1 See you there". The nested checks let a context without a typed
    // response read as an empty text.
    auto completion = [&](int64_t ok, std::optional<std::string> context) {
        std::string text;
        if (context)
            if (auto v = kestros::plist::decodeXml(*context))
                if (auto info = v->getDictionary(kPSTBulletinContextNotificationActionUserResponseInfoKey))
                    text = info->getString(kPSTNotificationActionTypedTextResponseKey).value_or("");
        answers.push_back(std::to_string(ok) + " " + text);
    };
    // The alert has not been presented, so its state is NotShown. The completion is called
    // straight away with 0 and the factory is not even asked for suggestions.
    vc->clientFactoryRequestsTextInputWithCompletion(*factory_, completion);
    EXPECT_EQ(answers, (std::vector<std::string>{"0 "}));
    EXPECT_TRUE(factory_->calls.empty());
    answers.clear();

    // The picker is presented over the alert and placed in its view, so the view is put into a
    // window before the request.
    auto window = ui::Window::create(ui::Rect{{0, 0}, {184, 224}});
    window->addSubview(vc->view());
    vc->activate();
    present(vc);
    appear(vc);
    ASSERT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
    vc->clientFactoryRequestsTextInputWithCompletion(*factory_, completion);
    drain();
    auto picker = vc->quickboardController();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(vc->isQuickboardPresented());
    EXPECT_EQ(picker->messages(), factory_->suggestions);
    EXPECT_EQ(picker->modalPresentationStyle(), ui::kModalPresentationOverCurrentContext);
    EXPECT_EQ(picker->confirmationType(), 1);
    EXPECT_EQ(vc->presentedViewController(), picker);
    EXPECT_TRUE(vc->definesPresentationContext());
    // Time for the picker's animation in.
    advance(300ms);
    // Over the alert, which stays up under it: neither covered nor gone.
    EXPECT_EQ(picker->view()->superview(), vc->view());
    EXPECT_EQ(vc->appearanceState(), ui::AppearanceState::Appeared);
    EXPECT_EQ(vc->disappearance(), kWLXBulletinDisappearanceNone);
    EXPECT_EQ(picker->appearanceState(), ui::AppearanceState::Appeared);

    factory_->holdSuggestions = true;
    // A change of language asks the factory again. As the answer is now held back, the test can
    // decide when it arrives; the picker shows it after the next drain.
    picker->changeLanguage("fr");
    factory_->heldSuggestions({"J'arrive"});
    drain();
    EXPECT_EQ(picker->messages(), (std::vector<std::string>{"J'arrive"}));

    // The alert lets go of the picker at once and tells the page, but the completion waits until
    // the picker has left the screen, 300 ms later. An action that answers the reply by dismissing
    // the alert thus does not run while the picker is still animating.
    picker->enterText("See you there");
    EXPECT_FALSE(vc->quickboardController());
    EXPECT_EQ(page_->quickboardDismissed, 1);
    EXPECT_TRUE(answers.empty()) << "answered once the picker is gone";
    advance(300ms);
    EXPECT_EQ(answers, (std::vector<std::string>{"1 See you there"}));

    // Without this the next request would wait for suggestions that the test does not deliver.
    factory_->holdSuggestions = false;
    vc->clientFactoryRequestsTextInputWithCompletion(*factory_, completion);
    drain();
    advance(300ms);
    auto first = vc->quickboardController();
    ASSERT_TRUE(first);
    // A second request replaces the picker shown once it has gone.
    vc->clientFactoryRequestsTextInputWithCompletion(*factory_, completion);
    drain();
    EXPECT_EQ(vc->presentedViewController(), first) << "the first one goes first";
    // Twice 300 ms: the first picker animates out, then the second one animates in.
    advance(600ms);
    ASSERT_TRUE(vc->quickboardController());
    EXPECT_NE(vc->quickboardController(), first);
    EXPECT_EQ(vc->presentedViewController(), vc->quickboardController());
    vc->quickboardController()->cancel();
    advance(300ms);
    // One cancel adds one "0 ". The request whose picker was replaced adds no entry of its own to
    // the list.
    EXPECT_EQ(answers, (std::vector<std::string>{"1 See you there", "0 "}));

    // The picker's own rows: a tap on a suggestion is the reply.
    vc->clientFactoryRequestsTextInputWithCompletion(*factory_, completion);
    drain();
    advance(300ms);
    ASSERT_TRUE(vc->quickboardController());
    auto rows = vc->quickboardController()->suggestionButtons();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0]->title(), "On my way");
    // Choosing a row goes the same way as typed text: the title of the row becomes the text of the
    // reply.
    rows[0]->sendActions();
    advance(300ms);
    EXPECT_EQ(answers, (std::vector<std::string>{"1 See you there", "0 ", "1 On my way"}));
    EXPECT_FALSE(vc->presentedViewController());
}

// A factory that brings its own menu presentation has its menu shown; the alert hears of its
// choices and of its dismissal; a rebuild asks the factory again.
TEST_F(BulletinAlertViewControllerTest, TheFactorysOwnMenuPresentationIsTheMenuTheAlertOffers) {
    std::vector<std::string> chosen;
    factory_->menuPresentation = WUISBulletinActionMenuPresentation::createPresentationWithActionItems(
        {VUKActionItem::actionItemWithImage(nullptr, "Archive", [&](const VUKActionItem& i) { chosen.push_back(i.title); }),
         VUKActionItem::actionItemWithImage(nullptr, "Reply", [&](const VUKActionItem& i) { chosen.push_back(i.title); })});
    // Kept separately because the presentation is replaced further down, and the test still has to
    // look at the old menu then.
    auto offered = factory_->menuPresentation->menu;
    auto vc = inLongLook();
    EXPECT_EQ(vc->actionMenu(), offered);
    EXPECT_EQ(page_->actionMenu(), offered);
    EXPECT_EQ(offered->delegate().get(), static_cast<WUISBulletinActionMenuDelegate*>(vc.get()));
    // The choice reaches the handler of the presentation's item at index 1, "Reply". The factory's
    // own record stays empty, so its plain items were not mixed in.
    offered->selectItemAtIndex(1);
    EXPECT_EQ(chosen, (std::vector<std::string>{"Reply"}));
    EXPECT_TRUE(factory_->calls.empty()) << "not the factory's plain items";

    // A presentation without a menu falls back to the factory's items.
    auto replacement = std::make_shared<WUISBulletinActionMenuPresentation>();
    factory_->menuPresentation = replacement;
    vc->clientFactoryRequestsInvalidateActionItems(*factory_);
    ASSERT_TRUE(vc->actionMenu());
    EXPECT_NE(vc->actionMenu(), offered);
    EXPECT_FALSE(offered->delegate());
    ASSERT_FALSE(vc->actionMenu()->actionItems().empty());
    EXPECT_EQ(vc->actionMenu()->actionItems()[0].title, "Mark as read");

    vc->actionMenu()->dismiss();
    EXPECT_EQ(vc->dismissReason(), kWLXBulletinDismissReasonActionMenuDismiss);
    EXPECT_EQ(provider_->calls, (std::vector<std::string>{"action 8"}));
    EXPECT_EQ(factory_->calls, (std::vector<std::string>{"activelyDismissed"}));
}

TEST_F(BulletinAlertViewControllerTest, ActivationRegistersTheAssistantContextAndDeactivationStopsEveryTimer) {
    auto vc = inLongLook();
    auto manager = WLXVeloraContextManager::sharedInstance();
    // The manager is shared, so a count of 1 means that this alert has registered and that nothing
    // was left over from before.
    EXPECT_EQ(manager->providerCount(), 1u);
    // Started so that there is a linger timer for deactivate() to stop.
    post(wlx::WLXPIBacklightDidTurnOff);
    ASSERT_TRUE(vc->isLingerTimerScheduled());
    vc->deactivate();
    EXPECT_EQ(manager->providerCount(), 0u);
    EXPECT_FALSE(vc->isLingerTimerScheduled());
    EXPECT_FALSE(vc->isDwellTimerRunning());
    EXPECT_FALSE(vc->isWakeToViewTimerRunning());
    // Longer than the wake-to-view wait of 20 s and the linger time of 30 s. A timer that survived
    // the deactivation would show up as a call after "deactivated".
    advance(60s);
    EXPECT_EQ(provider_->calls, (std::vector<std::string>{"deactivated"}));
}

TEST_F(BulletinAlertViewControllerTest, LightsAndSirensCountAsRecentForTheLingerTimeOut) {
    auto vc = make();
    EXPECT_FALSE(vc->lightsAndSirensPlayedRecently());
    vc->setLightsAndSirensPlayed(true);
    // The limit itself no longer counts as recent: 29 s is within it, 30 s is not. The plain flag
    // stays set, so whether they were played and whether that was recent are two separate answers.
    advance(29s);
    EXPECT_TRUE(vc->lightsAndSirensPlayedRecently());
    advance(1s);
    EXPECT_FALSE(vc->lightsAndSirensPlayedRecently());
    EXPECT_TRUE(vc->lightsAndSirensPlayed());
}

TEST_F(BulletinAlertViewControllerTest, HeaderInfoAnswersForSingleAndCoalescedItems) {
    auto single = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b-1"), std::nullopt, nullptr);
    auto merged = WLXBulletinAlertItem::itemWithSeedBulletin(
        bulletin("b-1"), WLXBulletinAlertItem::Bulletins{bulletin("b-2"), bulletin("b-3")}, nullptr);
    // A single item shows the bulletin's title, with the app's name below unless the page gives a
    // subtitle. A coalesced item shows the app's name as the title and builds the subtitle from
    // the format. In the last case the format is a number and no bundle offers another one, so the
    // subtitle is empty.
    struct Case {
        const char* name;
        WLXBulletinAlertItemPtr item;
        WUISCustomInfo info;
        std::string title, subtitle;
    } cases[] = {
        {"single, no custom subtitle", single, {}, "Lunch at noon", single->appName()},
        {"single, custom subtitle", single, {{WUISBulletinQuickLookSubtitleKey, std::string("From Ana")}}, "Lunch at noon", "From Ana"},
        {"coalesced counts", merged,
         {{WUISBulletinQuickLookSubtitleFormatForCoalescingKey, std::string("%d new, %U more, %I in all")}},
         merged->appName(), "3 new, 3 more, 3 in all"},
        {"coalesced, format not a string", merged, {{WUISBulletinQuickLookSubtitleFormatForCoalescingKey, int64_t(4)}},
         merged->appName(), ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WLXBulletinHeaderInfo h(c.item, c.info);
        EXPECT_EQ(h.titleForHeaderView(), c.title);
        EXPECT_EQ(h.subtitleForHeaderView(), c.subtitle);
        EXPECT_EQ(h.roundedCornersForHeaderView(), 3);
        EXPECT_EQ(h.longLookTitleForHeaderView(), c.item->appName());
    }
    // The page gives just a quick-look icon, a number of rounded corners and a colour here. The
    // corners replace the default of 3 that the cases above expect.
    auto icon = ui::Image::fromSurface(ui::Surface::make(4, 4));
    WUISCustomInfo info;
    info[WUISBulletinQuickLookIconKey] = icon;
    info[WUISBulletinLongLookHeaderRoundedCornersKey] = int64_t(1);
    info[WUISBulletinQuickLookSubtitleColorKey] = ui::Color::rgb(1, 0, 0);
    WLXBulletinHeaderInfo h(single, info);
    EXPECT_EQ(h.longLookIconForHeaderView(), icon) << "the quick-look icon stands in";
    EXPECT_EQ(h.roundedCornersForHeaderView(), 1);
    EXPECT_EQ(h.subtitleColorForHeaderView(), ui::Color::rgb(1, 0, 0));
}

// The subtitle's colour: the page's, else the colour the bulletin's app declares, else grey; the
// long look's icon: the page's own, else the quick look's.
TEST_F(BulletinAlertViewControllerTest, HeaderInfoColoursAndIconsFallBackInOrder) {
    // An installed app that declares its colour in its information dictionary. The bundle's
    // directory is created as well, so the path in the record leads to something that exists.
    auto app = std::make_shared<kestros::scene::ApplicationInfo>();
    app->bundleIdentifier = "com.example.mail";
    app->infoDictionary = kestros::plist::Value::dictionary({{kVUKApplicationPrimaryColorKey, kestros::plist::Value("#3366CC")}});
    app->extendedInfo = app->infoDictionary;
    app->bundlePath = kestros::root::path("/var/containers/Bundle/Application/mail/Mail.app");
    std::filesystem::create_directories(app->bundlePath);
    auto quick = ui::Image::fromSurface(ui::Surface::make(4, 4));
    auto longer = ui::Image::fromSurface(ui::Surface::make(8, 8));
    // Taken from the same text that the app declares, so the expected colour is read in the same
    // way and no rounding can make the two differ.
    const auto appColour = ui::Color::fromHex("#3366CC").value();
    struct Case {
        const char* name;
        bool appInstalled;
        WUISCustomInfo info;
        ui::Color subtitle;
        ui::ImagePtr longLookIcon;
    } cases[] = {
        {"the page's colour and icons", true,
         {{WUISBulletinQuickLookSubtitleColorKey, ui::Color::rgb(1, 0, 0)}, {WUISBulletinQuickLookIconKey, quick},
          {WUISBulletinLongLookIconKey, longer}},
         ui::Color::rgb(1, 0, 0), longer},
        {"the app's colour, the quick-look icon", true, {{WUISBulletinQuickLookIconKey, quick}}, appColour, quick},
        {"no app: grey, no icon", false, {}, ui::Color::white(0.5), nullptr},
    };
    // The app is added or removed for each case, so the order of the cases does not matter. The
    // removal goes through the instance only if there is one already, and the drain lets the
    // change take effect before the header asks for the colour.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.appInstalled)
            HDRSHLApplicationsManager::sharedInstance().applicationsAdded({app});
        else if (auto* apps = HDRSHLApplicationsManager::sharedInstanceIfExists())
            apps->applicationsRemoved({app});
        drain();
        WLXBulletinHeaderInfo h(item_, c.info);
        EXPECT_EQ(h.subtitleColorForHeaderView(), c.subtitle);
        EXPECT_EQ(h.longLookIconForHeaderView(), c.longLookIcon);
    }
}

// A coalesced item whose page gives no usable format takes the shell's own short format from its
// bundle, and says so when the page gave something else than a text.
TEST_F(BulletinAlertViewControllerTest, ACoalescedSubtitleWithoutAFormatTakesTheShellsOwn) {
    // A small bundle of the shell is laid out under the test's root, with an English strings table
    // that holds the short format and an information dictionary that names the bundle.
    auto b = std::filesystem::path(kestros::root::path("/System/Library/CoreServices/Whirlex.app"));
    std::filesystem::create_directories(b / "en.lproj");
    std::ofstream(b / "en.lproj" / "Postrel.strings") << "\"AWAY_ITEM_PENDED_DEFAULT_FORMAT_SHORT\" = \"%d more from Ana\";\n";
    std::ofstream(b / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                    << "<key>CFBundleIdentifier</key><string>com.quillon.whirlex</string></dict></plist>";
    // Points the shell's bundle lookup at that directory. The variable belongs to the whole
    // process, so it is removed at the end of the test; otherwise later tests would find this
    // format too.
    setenv("KESTROS_BUNDLE_PATH", b.c_str(), 1);
    auto merged = WLXBulletinAlertItem::itemWithSeedBulletin(
        bulletin("b-1"), WLXBulletinAlertItem::Bulletins{bulletin("b-2"), bulletin("b-3")}, nullptr);
    struct Case {
        const char* name;
        WUISCustomInfo info;
        // The text that the log must contain, or null when nothing may be logged: a page that
        // gives no format is normal, one that gives something other than a text is reported.
        const char* logged;
    } cases[] = {
        {"no format", {}, nullptr},
        {"a number for a format", {{WUISBulletinQuickLookSubtitleFormatForCoalescingKey, int64_t(4)}},
         "The value under WUISBulletinQuickLookSubtitleFormatForCoalescingKey is not a string: 4"},
        {"a colour for a format", {{WUISBulletinQuickLookSubtitleFormatForCoalescingKey, ui::Color::rgb(1, 0, 0)}},
         "is not a string: <color r=1 g=0 b=0 a=1>"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases look for the same words, so a line of an earlier case must not be left in the
        // log.
        logs().clear();
        // The fallback format gets the same count as a format from the page: the seed and two more
        // give 3.
        EXPECT_EQ(WLXBulletinHeaderInfo(merged, c.info).subtitleForHeaderView(), "3 more from Ana");
        EXPECT_EQ(logs().contains("is not a string"), c.logged != nullptr);
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged)) << "the log names the value";
        }
    }
    unsetenv("KESTROS_BUNDLE_PATH");
}

// The long look's title takes the custom colour, else the colour of the layout attributes' title.
TEST_F(BulletinAlertViewControllerTest, TheLongLookTitleColourFallsBackToTheLayoutAttributesTitle) {
    auto single = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b-1"), std::nullopt, nullptr);
    // Two sets of attributes, one whose title has a colour and one whose title has none. The
    // second shows that the fallback has a further step: custom colour, then the attributes'
    // colour, then white.
    const WUISBulletinLongLookLayoutAttributes amber(ui::TextAttributes{std::nullopt, ui::Color::rgb(1, 0.75, 0)});
    const WUISBulletinLongLookLayoutAttributes uncoloured(ui::TextAttributes{});
    const WUISCustomInfo custom{{WUISBulletinLongLookTitleColorKey, ui::Color::rgb(0, 0, 1)}};
    EXPECT_EQ(WUISBulletinLongLookLayoutAttributes::sharedAttributes().titleTextAttributes().color, ui::Color::whiteColor());
    // Without attributes of its own the header uses the shared ones, whose title is white.
    EXPECT_EQ(WLXBulletinHeaderInfo(single, {}).longLookTitleColorForHeaderView(), ui::Color::whiteColor());
    EXPECT_EQ(WLXBulletinHeaderInfo(single, {}, amber).longLookTitleColorForHeaderView(), ui::Color::rgb(1, 0.75, 0));
    EXPECT_EQ(WLXBulletinHeaderInfo(single, {}, uncoloured).longLookTitleColorForHeaderView(), ui::Color::whiteColor())
        << "attributes without a colour draw white";
    EXPECT_EQ(WLXBulletinHeaderInfo(single, custom, amber).longLookTitleColorForHeaderView(), ui::Color::rgb(0, 0, 1));
}

// Suggestions for a language the picker has already left are not shown.
TEST_F(BulletinAlertViewControllerTest, SuggestionsArriveOnlyForThePickersCurrentLanguage) {
    auto vc = inLongLook();
    auto window = ui::Window::create(ui::Rect{{0, 0}, {184, 224}});
    window->addSubview(vc->view());
    vc->clientFactoryRequestsTextInputWithCompletion(*factory_, [](int64_t, std::optional<std::string>) {});
    drain();
    auto picker = vc->quickboardController();
    ASSERT_TRUE(picker);
    factory_->holdSuggestions = true;
    picker->changeLanguage("fr");
    // Moved out before the next change of language, because the factory has room for a single held
    // completion and the second request would overwrite it.
    auto french = std::move(factory_->heldSuggestions);
    picker->changeLanguage("de");
    auto german = std::move(factory_->heldSuggestions);
    ASSERT_TRUE(french && german);
    EXPECT_EQ(factory_->calls.back(), "suggestions de");
    // French arrives when the picker is already set to German, so it is dropped. The list is not
    // emptied either: the suggestions loaded at the start stay until the German ones come.
    french({"J'arrive"});
    drain();
    EXPECT_EQ(picker->messages(), factory_->suggestions) << "the picker moved on to German";
    german({"Bin unterwegs"});
    drain();
    EXPECT_EQ(picker->messages(), (std::vector<std::string>{"Bin unterwegs"}));
    // Closes the picker and lets its animation end, so that nothing is left presented when the
    // test's objects are destroyed.
    picker->cancel();
    advance(300ms);
}

// The page asks for its header again: it gets a new one for this alert's item, from its own
// custom info, whichever look it is in; a new background reaches the page.
TEST_F(BulletinAlertViewControllerTest, AHeaderReloadRebuildsItFromThePageAndABackgroundChangeReachesThePage) {
    auto vc = make();
    (void)WLXBulletinUIBuilder::sharedInstance();
    for (bool longLook : {true, false}) {
        SCOPED_TRACE(longLook);
        // Clears the header so that the check below cannot be met by one from before, above all in
        // the second round. The custom info also changes its title in each round, to show that it
        // is read anew at the reload.
        page_->setHeaderInfo(nullptr);
        page_->setCustomInfo({{WUISBulletinLongLookTitleKey, std::string(longLook ? "Garden club" : "Allotments")},
                              {WUISBulletinQuickLookIconKey, ui::Image::fromSurface(ui::Surface::make(4, 4))}});
        int completions = 0;
        vc->requestReloadHeaderForQuickLongLookViewController(*page_, longLook, [&] { ++completions; });
        drain();
        // Counted, not just noted, because the completion must come exactly once.
        EXPECT_EQ(completions, 1);
        ASSERT_TRUE(page_->headerInfo());
        EXPECT_EQ(page_->headerInfo()->bulletin(), item_);
        EXPECT_EQ(page_->headerInfo()->longLookTitleForHeaderView(), longLook ? "Garden club" : "Allotments");
    }
    EXPECT_EQ(page_->backgroundChanges, 0);
    vc->backgroundDidChange();
    EXPECT_EQ(page_->backgroundChanges, 1);
    // A new provider on the alert's background is a change the page hears of.
    struct Behind : ui::WUISAlertBackgroundProvider {
        ui::ImagePtr image() override { return nullptr; }
        ui::ViewPtr view() override { return nullptr; }
    };
    // The alert observes its background object, so putting a provider into it has the same result
    // as calling backgroundDidChange() directly: the count goes from 1 to 2.
    vc->background()->setBackgroundProvider(std::make_shared<Behind>());
    EXPECT_EQ(page_->backgroundChanges, 2);
}

// A page that could take the crown itself but hands it to a view inside keeps it there: the alert
// makes the page first responder only when nothing of it is in the responder chain yet.
TEST_F(BulletinAlertViewControllerTest, AViewInsideThePageKeepsTheCrownWhenTheAlertAppears) {
    // A page that answers yes when asked whether it can be first responder, but passes that role
    // to a scroll view inside it. This is the case in which an alert that looked at the page alone
    // would take the crown away from the inner view.
    class CrownPage : public Page {
    public:
        std::shared_ptr<WUISCrownScrollView> inner;
        bool canBecomeFirstResponder() const override { return true; }
        void loadView() override {
            auto v = ui::View::create(ui::Rect{{0, 0}, {184, 224}});
            inner = WUISCrownScrollView::create(ui::Rect{{0, 0}, {184, 224}});
            v->addSubview(inner);
            setView(v);
        }
        // The inner view takes the role during the page's viewWillAppear, before the appearance is
        // over, so the alert finds a responder inside the page when it looks.
        void viewWillAppear(bool animated) override {
            Page::viewWillAppear(animated);
            inner->becomeFirstResponder();
        }
    };
    auto page = std::make_shared<CrownPage>();
    page_ = page;
    auto vc = make();
    auto window = ui::Window::create(ui::Rect{{0, 0}, {184, 224}});
    // The window is made key before the alert appears, since first responder status is tied to a
    // window that receives events.
    window->makeKeyAndVisible();
    vc->activate();
    ASSERT_TRUE(present(vc));
    window->addSubview(container_);
    appear(vc);
    ASSERT_TRUE(page->inner);
    EXPECT_TRUE(page->inner->isFirstResponder());
    EXPECT_FALSE(page->isFirstResponder());
    // Hides the key window so that it does not take part in the tests that follow.
    window->setHidden(true);
}

// What a factory's presentation says about its page (here the coalescing format) is what the
// page's header is built from.
TEST_F(BulletinAlertViewControllerTest, APresentationsCustomInfoReachesThePagesHeader) {
    item_ = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b-1"), WLXBulletinAlertItem::Bulletins{bulletin("b-2")}, nullptr);
    // The page starts with a title and a format of its own. The presentation's info is merged over
    // it: the format "old" is replaced because both have that key, the title stays because the
    // presentation does not mention it.
    page_->setCustomInfo({{WUISBulletinLongLookTitleKey, std::string("Garden club")},
                          {WUISBulletinQuickLookSubtitleFormatForCoalescingKey, std::string("old")}});
    auto presentation = WUISBulletinPrimaryPagePresentation::createPresentationWithClientViewController(
        page_, {{WUISBulletinQuickLookSubtitleFormatForCoalescingKey, std::string("%d messages from the club")}});
    auto vc = WLXBulletinAlertViewController::create(item_, factory_, presentation, kWLXBulletinAnimateInStyleQuickLook);
    (void)WLXBulletinUIBuilder::sharedInstance();
    // An empty completion is allowed. The header is built by the drain that follows.
    vc->requestReloadHeaderForQuickLongLookViewController(*page_, true, nullptr);
    drain();
    ASSERT_TRUE(page_->headerInfo());
    // The seed and one more bulletin make 2.
    EXPECT_EQ(page_->headerInfo()->subtitleForHeaderView(), "2 messages from the club");
    EXPECT_EQ(page_->headerInfo()->longLookTitleForHeaderView(), "Garden club") << "the page's own entries stay";
}

// The page of a bulletin no plug-in draws, in a real alert: the menu of the shell's default factory
// is shown below the text, the page keeps the crown, and its reply row brings up the picker.
TEST_F(BulletinAlertViewControllerTest, TheDefaultPageShowsTheMenuAndItsReplyRowOpensThePicker) {
    // A copy of the usual bulletin, changed to carry one action. The default factory makes the
    // menu from the item's actions, so the item has to be created after the action is in place.
    auto seed = std::make_shared<kestros::postrel::PSTBulletin>(*bulletin("b-1"));
    kestros::postrel::PSTAction reply;
    reply.identifier = "reply";
    reply.activationMode = 1;
    reply.behavior = 1;
    reply.appearance.title = "Reply";
    seed->supplementaryActions = {reply};
    item_ = WLXBulletinAlertItem::itemWithSeedBulletin(seed, std::nullopt, nullptr);
    auto factory = std::make_shared<WLXBulletinDefaultFactory>(item_);
    auto presentation = factory->primaryPagePresentation();
    // The test goes on only if the default factory chose the default page class, because the
    // scroll view and the content view are read from it.
    auto page = std::dynamic_pointer_cast<WUISBulletinDefaultClientViewController>(presentation->viewController);
    ASSERT_TRUE(page);
    auto vc = WLXBulletinAlertViewController::create(item_, factory, presentation, kWLXBulletinAnimateInStyleQuickLook);
    vc->setPresenterDelegate(provider_);
    auto window = ui::Window::create(ui::Rect{{0, 0}, {184, 224}});
    window->makeKeyAndVisible();
    vc->activate();
    ASSERT_TRUE(present(vc));
    window->addSubview(container_);
    appear(vc);
    ASSERT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
    EXPECT_TRUE(page->scrollView()->isFirstResponder()) << "the alert leaves the crown with the page's scroll view";

    ASSERT_TRUE(vc->actionMenu());
    auto table = vc->actionMenu()->tableView();
    ASSERT_EQ(page->actionMenu(), vc->actionMenu());
    ASSERT_EQ(table->superview(), page->scrollView()) << "the menu is in the page";
    // The positions below are results of the layout, so it is brought up to date before they are
    // read.
    page->scrollView()->layoutIfNeeded();
    const auto& layout = WUISBulletinLongLookLayoutAttributes::sharedAttributes();
    // The cast selects frame() as ui::View offers it.
    const ui::Rect menu = static_cast<ui::View&>(*table).frame();
    EXPECT_EQ(menu.minY(), page->contentView()->frame().maxY() + layout.actionMenuOffset());
    // One action, one row: the height equals kRowHeight. The menu lies below the text at the
    // offset of the layout attributes, and the scrollable height ends at the menu's lower edge.
    EXPECT_EQ(menu.height(), WUISBulletinActionMenu::kRowHeight);
    EXPECT_EQ(page->scrollView()->contentSize().height, menu.maxY()) << "the menu scrolls into view";

    // Scrolls just far enough to bring the lower edge of the menu to the lower edge of the view.
    // If the menu ends at 300 and the view is 224 high, the offset is 76; a page that fits gives a
    // negative difference, which max turns into 0.
    page->scrollView()->setContentOffset({0, std::max(0.0, menu.maxY() - page->scrollView()->bounds().height())});
    // The tap is given in window coordinates, so the row is converted after the scrolling; a
    // rectangle taken before would point to where the row used to be. The tap goes to its centre.
    const ui::Rect shown = table->convertRectTo(ui::Rect{{0, 0}, {menu.width(), WUISBulletinActionMenu::kRowHeight}}, nullptr);
    window->tap({shown.origin.x + shown.width() / 2, shown.origin.y + shown.height() / 2});
    drain();
    auto picker = vc->quickboardController();
    ASSERT_TRUE(picker) << "the reply row asked the alert for text";
    picker->cancel();
    advance(300ms);
    window->setHidden(true);
}

TEST_F(BulletinAlertViewControllerTest, AppearanceDrivesTheStatesAndTheBacklightObservers) {
    // Shown without animation with the screen about to be on: it animates in by itself.
    auto vc = make();
    vc->activate();
    // No present() came before this. With animated false the appearance itself starts the
    // animation in, since no transition is expected to do it.
    appear(vc, false);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
    EXPECT_EQ(page_->willAnimateToLongLookCalls, 0);

    // Shown animated: the page hears that the long look comes during the transition.
    page_ = std::make_shared<Page>();
    // A second alert with its own page; vc keeps the page it was made with, so the steps below on
    // vc are not affected.
    auto animated = make();
    appear(animated, true);
    EXPECT_EQ(page_->willAnimateToLongLookCalls, 1);

    // Gone and back: the observers went with it, and the dwell timer comes back in the long look.
    disappear(vc);
    EXPECT_EQ(vc->disappearance(), kWLXBulletinDisappearanceRemoved);
    EXPECT_FALSE(vc->isDwellTimerRunning());
    // Posted while the alert is gone. An alert that had kept its observers would move to the
    // screen-off state here.
    post(wlx::WLXPIBacklightDidTurnOff);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook) << "no longer observing";
    appear(vc);
    EXPECT_TRUE(vc->isDwellTimerRunning());
    post(wlx::WLXPIBacklightDidTurnOff);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLookScreenOff);
    // This time the alert goes while it is in the screen-off state. Screen itself was not switched
    // off, so on return the alert finds the screen on and goes back to the long look.
    disappear(vc);
    appear(vc);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook) << "back with the screen on";
}

TEST_F(BulletinAlertViewControllerTest, SmallAnswersComeFromTheFactoryPageAndProvider) {
    auto seed = std::make_shared<kestros::postrel::PSTBulletin>(*bulletin("b-1"));
    seed->alertSuppressionContexts = {"thread-7"};
    item_ = WLXBulletinAlertItem::itemWithSeedBulletin(seed, std::nullopt, nullptr);
    auto vc = make();
    // The number is passed through unchanged: the factory that asks gets the 5 the provider gives.
    provider_->audio = 5;
    EXPECT_EQ(vc->audioFeedbackAllowedForClientFactory(*factory_), 5u);
    // The alert narrows what the base class allows: a bit stays set only if the base class has it
    // and it is among the bits of 17. The base answer is read from a plain alert, so the check
    // does not depend on its value.
    EXPECT_EQ(vc->allowedAudioFeedbackByOtherAlerts(), ui::WUISAlertViewController("x", 1).allowedAudioFeedbackByOtherAlerts() & 17u);
    EXPECT_FALSE(vc->allowAutoDismissAfterBacklightOff());
    EXPECT_TRUE(vc->allowAutoDismissByCoverGesture());
    // The alert hands out itself and its views only to its own factory; null is treated like a
    // strange factory and gets null.
    EXPECT_EQ(vc->clientFactoryGetAlertViewController(nullptr), nullptr);
    EXPECT_EQ(vc->clientFactoryGetTimeLabel(nullptr), nullptr);
    EXPECT_EQ(vc->clientFactoryGetAlertViewController(factory_.get()), vc);
    EXPECT_EQ(vc->clientFactoryGetBackgroundView(factory_.get()), vc->backgroundView());
    EXPECT_NE(vc->description().find("; bulletinItem=<WLXBulletinAlertItem: "), std::string::npos);
    EXPECT_NE(vc->description().find("; sectionID=com.example.mail; matchID=match-b-1>>"), std::string::npos);

    // The bulletin carries "thread-7", but it is the page that is asked. With no answer from the
    // page the set is empty.
    EXPECT_TRUE(vc->alertSuppressionContexts().empty()) << "a page without a say keeps nothing back, whatever its bulletin's";
    page_->contexts = std::set<std::string>{"call-2"};
    EXPECT_EQ(vc->alertSuppressionContexts(), (std::set<std::string>{"call-2"}));

    bool done = false;
    vc->bulletinWillBeDismissedWithCompletion([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(page_->prepared, 1);
    EXPECT_EQ(vc->timeLabel()->alpha(), 0);
}

TEST_F(BulletinAlertViewControllerTest, WithoutFactoryOrPageItStillRunsItsLifeCycle) {
    // No item, no factory and no page. Every step that would call one of them has to check first,
    // and the provider must still get the same calls, so that the alert system can finish with the
    // alert.
    auto vc = WLXBulletinAlertViewController::create(nullptr, nullptr, nullptr, kWLXBulletinAnimateInStyleQuickLook);
    vc->setPresenterDelegate(provider_);
    vc->activate();
    EXPECT_TRUE(present(vc));
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateQuickLook) << "no page: nothing to move on to";
    vc->willBeDismissedByCrownPress();
    EXPECT_EQ(provider_->calls.back(), "dismiss animated");
    vc->deactivate();
    EXPECT_EQ(provider_->calls.back(), "deactivated");
    EXPECT_FALSE(vc->playClientFactorySound());
    // With no factory to ask, the answer is to clear the bulletins, while the sound and the
    // assistant's context are answered with no.
    EXPECT_TRUE(vc->shouldClearBulletinsAfterDismissal());
    EXPECT_FALSE(vc->createVeloraContext());
}

TEST_F(BulletinAlertViewControllerTest, TheDismissalTransitionTakesTheViewOutInItsStyle) {
    // atOnce says whether the transition is complete before the clock has moved, and
    // pageAnimations how often the page was asked for its own animation out. The way of dismissal
    // has fixed the style by the time the transition runs.
    struct Case {
        const char* name;
        std::function<void(WLXBulletinAlertViewController&)> dismiss;
        bool atOnce;
        int pageAnimations;
    } cases[] = {
        {"crown press slides it down", [](auto& vc) { vc.willBeDismissedByCrownPress(); }, false, 0},
        {"a linger dismissal has no animation",
         [this](auto&) {
             // The linger timer dismisses the alert while the screen is off, so its style has no
             // animation and the transition completes within the call.
             post(wlx::WLXPIBacklightDidTurnOff);
             advance(30s);
         },
         true, 0},
        {"the menu's dismiss runs the page's own animation, then the fade", [](auto& vc) { vc.actionMenu()->dismiss(); },
         false, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_ = std::make_shared<Page>();
        auto vc = inLongLook();
        c.dismiss(*vc);
        auto context = std::make_shared<ui::WUISAlertAnimatedTransitionContext>();
        context->setAction(ui::WUISAlertTransitionActionDismiss);
        bool completed = false;
        context->setDidCompleteHandler([&](bool) { completed = true; });
        vc->animateAlertTransition(context);
        // Looked at before the clock moves. A slide or a fade must not report completion yet, or
        // the alert system would take the alert for finished while it is still visible.
        EXPECT_EQ(completed, c.atOnce);
        EXPECT_EQ(page_->dismissAnimations, c.pageAnimations);
        // More than the animations need. Whatever the style, the view has then been taken out of
        // its container.
        advance(2s);
        EXPECT_TRUE(completed);
        EXPECT_FALSE(vc->view()->superview());
        if (!c.atOnce) {
            EXPECT_EQ(vc->backgroundView()->alpha(), 0) << "the background fades with the alert";
            EXPECT_EQ(vc->timeLabel()->alpha(), 0);
        }
    }
}

TEST_F(BulletinAlertViewControllerTest, ItIsANotificationStyleAlertWithBackgroundTimeLabelAndIdleTime) {
    auto vc = make();
    auto v = vc->view();
    // The order of the subviews is the order of drawing: background at the back, then the time
    // label, then the page on top.
    ASSERT_EQ(v->subviews().size(), 3u);
    EXPECT_EQ(v->subviews()[0], vc->backgroundView());
    EXPECT_EQ(v->subviews()[1], vc->timeLabel());
    EXPECT_EQ(v->subviews()[2], page_->view());
    EXPECT_EQ(page_->parentViewController(), vc);
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::VFKDigitalTimeLabel>(vc->clientFactoryGetTimeLabel(factory_.get())));
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::WUISAlertBackgroundView>(vc->clientFactoryGetBackgroundView(factory_.get())));
    EXPECT_EQ(vc->timeLabel()->alpha(), 0);
    appear(vc);
    // The alert sets the idle time when it is about to appear; 15 s is then the time after which
    // the backlight goes off.
    EXPECT_TRUE(logs().contains("Change idle timer with seconds: 15 because viewWillAppear for <WLXBulletinAlertViewController"));
    EXPECT_TRUE(logs().contains("off when idle for 15 s (WLXUIBacklightOffReason)"));
}

TEST_F(BulletinAlertViewControllerTest, TheTimeLabelShowsOnlyAtTheTopOfTheLongLook) {
    // Privacy keeps the alert in the quick look, so that the label can be checked there before the
    // tap moves on.
    kestros::prefs::UserDefaults::standard().setBool(true, kWLXNotificationPrivacyKey);
    auto vc = make();
    present(vc);
    ASSERT_EQ(vc->state(), kWLXBulletinAlertStateQuickLook);
    EXPECT_EQ(vc->timeLabel()->alpha(), 0) << "hidden in the quick look";
    vc->didTapQuickLookInQuickLongLook(*page_);
    ASSERT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
    // The label fades, so its alpha is final only after the animation's time has passed. The same
    // wait follows each change below.
    advance(300ms);
    EXPECT_EQ(vc->timeLabel()->alpha(), 1);

    // The page scrolls its content away from the top and back: the label fades out and in.
    vc->willBeginDraggingInQuickLongLook(*page_);
    EXPECT_TRUE(vc->timeLabel()->isPaused());
    // 30 points away from the top is enough to hide the label; ending at 0 brings it back.
    vc->quickLongLookDidScrollToContentOffset(*page_, {0, 30});
    advance(300ms);
    EXPECT_EQ(vc->timeLabel()->alpha(), 0);
    vc->quickLongLookDidEndScrollingAtContentOffset(*page_, {0, 0});
    EXPECT_FALSE(vc->timeLabel()->isPaused());
    advance(300ms);
    EXPECT_EQ(vc->timeLabel()->alpha(), 1);
    EXPECT_EQ(vc->contentOffset().y, 0);
}

// The states that keep their state when the screen goes off or comes on, or when the icon is
// tapped: the quick look and the dwelt long look linger with the screen off and are dismissed as
// displayed when they linger too long; the dwelt long look launches.
TEST_F(BulletinAlertViewControllerTest, TheQuickLookAndTheDweltLongLookKeepTheirStateAcrossTheScreenAndLaunches) {
    // Each case starts either in the quick look, held there by privacy, or in the dwelt long look,
    // then runs its steps and compares the state, the provider's calls and the reason. An empty
    // list of calls with the reason Other means that the alert was not dismissed.
    struct Case {
        const char* name;
        bool privacy;  // stays in the quick look
        std::function<void(WLXBulletinAlertViewController&, Page&)> act;
        uint32_t state;
        std::vector<std::string> calls;
        uint32_t reason;
    } cases[] = {
        {"quick look, screen off until the linger timer fires", true,
         [this](auto& vc, auto&) {
             post(wlx::WLXPIBacklightDidTurnOff);
             EXPECT_EQ(vc.state(), kWLXBulletinAlertStateQuickLook);
             // An ASSERT inside the lambda leaves the lambda only; the checks after act still run.
             ASSERT_TRUE(vc.isLingerTimerScheduled());
             EXPECT_EQ(vc.lingerTimerFireDate(), std::floor(kestros::time::wallSeconds() + 30));
             // One second short of the time-out nothing may be recorded; the second that follows
             // brings the dismissal.
             advance(29s);
             EXPECT_TRUE(provider_->calls.empty());
             advance(1s);
         },
         kWLXBulletinAlertStateQuickLook, {"autoDismiss displayed"}, kWLXBulletinDismissReasonAutoLinger},
        {"quick look, screen back after the time-out", true,
         [this](auto&, auto&) {
             post(wlx::WLXPIBacklightDidTurnOff);
             // The wall clock jumps past the 30 s while the timer has not run, so the check made
             // on WillTurnOn has to find the time-out.
             clock().setWall(clock().wallNanoseconds() + 31'000'000'000);
             post(wlx::WLXPIBacklightWillTurnOn);
         },
         kWLXBulletinAlertStateQuickLook, {"autoDismiss displayed"}, kWLXBulletinDismissReasonAutoLinger},
        {"dwelt long look, screen back in time", false,
         [this](auto& vc, auto&) {
             post(wlx::WLXPIBacklightDidTurnOff);
             EXPECT_EQ(vc.state(), kWLXBulletinAlertStateLongLookDwelt);
             EXPECT_TRUE(vc.isLingerTimerScheduled());
             advance(10s);
             post(wlx::WLXPIBacklightWillTurnOn);
             EXPECT_FALSE(vc.isLingerTimerScheduled());
             // Twice the linger time, so a timer that was only forgotten and not stopped would
             // record a dismissal.
             advance(60s);
         },
         kWLXBulletinAlertStateLongLookDwelt, {}, kWLXBulletinDismissReasonOther},
        {"dwelt long look, icon tap", false, [](auto& vc, auto& page) { vc.didTapIconInQuickLongLook(page); },
         kWLXBulletinAlertStateLongLookDwelt, {"action 1"}, kWLXBulletinDismissReasonOther},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::prefs::UserDefaults::standard().setBool(c.privacy, kWLXNotificationPrivacyKey);
        page_ = std::make_shared<Page>();
        auto vc = make();
        vc->activate();
        ASSERT_TRUE(present(vc));
        appear(vc);
        if (!c.privacy) {
            // Ends the dwelling at once, which takes the alert from the long look to the dwelt
            // state that the case expects to start from.
            vc->setLLDwellTimerDuration(0);
            drain();
        }
        ASSERT_EQ(vc->state(), c.privacy ? kWLXBulletinAlertStateQuickLook : kWLXBulletinAlertStateLongLookDwelt);
        // Removes the calls made on the way in, so c.calls lists what act alone caused.
        provider_->calls.clear();
        c.act(*vc, *page_);
        EXPECT_EQ(vc->state(), c.state);
        EXPECT_EQ(provider_->calls, c.calls);
        EXPECT_EQ(vc->dismissReason(), c.reason);
        // Stops the timers of this alert. Without it, one of them could fire while the next case
        // moves the clock and write into the same provider.
        vc->deactivate();
    }
}

// Shown before the alert system ran its transition: the appearance puts it in the quick look (and
// ends the wake-to-view wait); the transition that follows finds it under way and completes at
// once, leaving the state as it is.
TEST_F(BulletinAlertViewControllerTest, AppearingBeforeTheTransitionShowsTheQuickLookAndTheTransitionCompletesAtOnce) {
    auto vc = make();
    vc->activate();
    ASSERT_TRUE(vc->isWakeToViewTimerRunning());
    appear(vc, true);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateQuickLook);
    EXPECT_FALSE(vc->isWakeToViewTimerRunning());
    // Empties the record after the appearance, so the check after present() covers the transition
    // alone.
    provider_->calls.clear();
    EXPECT_TRUE(present(vc));
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateQuickLook);
    EXPECT_TRUE(provider_->calls.empty()) << "nothing animated in";
    // Although nothing is animated, the transition still puts the view into the container, as the
    // alert system relies on it to do.
    EXPECT_EQ(vc->view()->superview(), container_);
    // Past the 20 s of the wake-to-view wait, which the appearance has ended.
    advance(30s);
    EXPECT_TRUE(provider_->calls.empty()) << "seen: not dismissed as never displayed";
}

// A page that shows something over itself (a menu, a reply) takes the time label with it when
// the alert is about to go; otherwise the label stays.
TEST_F(BulletinAlertViewControllerTest, ADismissalHidesTheTimeLabelOnlyUnderWhatThePagePresents) {
    for (bool covered : {false, true}) {
        SCOPED_TRACE(covered ? "the page presents a controller" : "nothing over the page");
        page_ = std::make_shared<Page>();
        auto vc = inLongLook();
        auto window = ui::Window::create(ui::Rect{{0, 0}, {184, 224}});
        // The alert's view lies in the container after present(), so putting the container into
        // the window brings the whole alert on screen and the page can present something over
        // itself.
        window->addSubview(container_);
        // Lets the label fade in. It has to be fully visible first, or an alpha of 0 at the end
        // would prove nothing.
        advance(300ms);
        ASSERT_EQ(vc->timeLabel()->alpha(), 1);
        if (covered) page_->presentViewController(ui::makeViewController<ui::ViewController>(), false);
        ASSERT_EQ(bool(page_->presentedViewController()), covered);
        bool done = false;
        vc->bulletinWillBeDismissedWithCompletion([&] { done = true; });
        EXPECT_TRUE(done);
        EXPECT_EQ(page_->prepared, 1);
        EXPECT_EQ(vc->timeLabel()->alpha(), covered ? 0 : 1);
        // Takes the presented controller away again before the next round replaces the page.
        if (covered) page_->dismissViewController(false);
        window->setHidden(true);
    }
}

// Covered by what its page presents, the alert has not gone: its dwell timer runs on and it keeps
// observing the backlight, with the same observations when it shows again.
TEST_F(BulletinAlertViewControllerTest, CoveredByItsPagesControllerItKeepsItsDwellTimerAndBacklightObservers) {
    auto vc = inLongLook();
    auto window = ui::Window::create(ui::Rect{{0, 0}, {184, 224}});
    window->addSubview(container_);
    // A copy of the list taken before the alert is covered. Comparing it later shows that the very
    // same observations are still there, which a count of 3 alone would not.
    const auto observations = vc->backlightObservations();
    ASSERT_EQ(observations.size(), 3u);
    // The alert tells being covered from being removed by looking at what its page presents, so
    // this has to happen before the view disappears.
    page_->presentViewController(ui::makeViewController<ui::ViewController>(), false);
    disappear(vc);
    EXPECT_EQ(vc->disappearance(), kWLXBulletinDisappearanceCovered);
    EXPECT_TRUE(vc->isDwellTimerRunning());
    EXPECT_EQ(vc->backlightObservations(), observations);
    post(wlx::WLXPIBacklightDidTurnOff);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLookScreenOff) << "still observing";
    page_->dismissViewController(false);
    appear(vc);
    EXPECT_EQ(vc->backlightObservations(), observations) << "not observed anew";
    post(wlx::WLXPIBacklightDidTurnOn);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
    window->setHidden(true);
}

// The assistant's context: the page's, else the factory's, else none.
TEST_F(BulletinAlertViewControllerTest, TheAssistantContextIsThePagesThenTheFactorysThenNone) {
    // A page and a factory that also offer a context. The plain Page and Factory do not have this
    // interface, so the alert has to find out at run time whether it is there.
    struct ContextPage : Page, WUISVeloraContextProvider {
        std::optional<std::string> context;
        std::optional<std::string> createVeloraContext() override { return context; }
    };
    struct ContextFactory : Factory, WUISVeloraContextProvider {
        std::optional<std::string> context;
        std::optional<std::string> createVeloraContext() override { return context; }
    };
    // There are two ways to have no context: not being a provider at all, and being one that
    // answers with none. Both must pass the question on to the next in line.
    struct Case {
        const char* name;
        bool pageProvides;
        std::optional<std::string> page;
        bool factoryProvides;
        std::optional<std::string> factory;
        std::optional<std::string> expected;
    } cases[] = {
        {"both give one", true, "page: lunch", true, "factory: mail", "page: lunch"},
        {"the page gives none", true, std::nullopt, true, "factory: mail", "factory: mail"},
        {"the page is no provider", false, std::nullopt, true, "factory: mail", "factory: mail"},
        {"neither gives one", true, std::nullopt, true, std::nullopt, std::nullopt},
        {"neither is a provider", false, std::nullopt, false, std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pageProvides) {
            // Set through a pointer of the derived type, because page_ knows it only as a Page.
            auto p = std::make_shared<ContextPage>();
            p->context = c.page;
            page_ = p;
        } else {
            page_ = std::make_shared<Page>();
        }
        if (c.factoryProvides) {
            auto f = std::make_shared<ContextFactory>();
            f->context = c.factory;
            factory_ = f;
        } else {
            factory_ = std::make_shared<Factory>();
        }
        EXPECT_EQ(make()->createVeloraContext(), c.expected);
    }
}

// What the provider asks and what the page reports, passed through to the factory or turned into
// the alert's own answer.
TEST_F(BulletinAlertViewControllerTest, FactoryAnswersAndPageReportsPassThrough) {
    // The steps return their result as a string so that booleans and numbers fit into one table:
    // true becomes "1", and a style or a reason becomes its number.
    struct Case {
        const char* name;
        std::function<std::string(WLXBulletinAlertViewController&, Page&, Factory&)> act;
        std::string answer;
        std::vector<std::string> providerCalls;
        std::vector<std::string> factoryCalls;
    } cases[] = {
        {"dismiss on modify: the factory says no",
         [](auto& vc, auto&, auto& f) {
             f.dismissOnModify = false;
             return std::to_string(vc.shouldDismissOnModifyBulletin(bulletin("b-1")));
         },
         "0", {}, {}},
        {"the factory played its own sound",
         [](auto& vc, auto&, auto& f) {
             f.customSound = true;
             return std::to_string(vc.playClientFactorySound());
         },
         "1", {}, {"sound"}},
        {"the factory builds asynchronously",
         [](auto& vc, auto&, auto& f) {
             // The fields of the factory are changed after the alert was made, so these answers
             // must be asked for each time and not remembered from the creation.
             f.async = true;
             return std::to_string(vc.factorySupportsAsync());
         },
         "1", {}, {}},
        {"the long look was presented",
         [](auto& vc, auto&, auto&) { return std::to_string(vc.didPresentLongLook()); }, "1", {}, {}},
        {"the page asks for the plain animation",
         [](auto& vc, auto& page, auto&) {
             vc.usePlainAnimationOnDismissalForQuickLongLook(page);
             return std::to_string(vc.animateOutStyle());
         },
         std::to_string(kWLXAlertAnimateOutStylePlain), {}, {}},
        {"the page performed an action",
         [](auto& vc, auto& page, auto&) {
             vc.didPerformActionInQuickLongLook(page);
             return std::to_string(vc.dismissReason());
         },
         std::to_string(kWLXBulletinDismissReasonActionPerformed), {"performed"}, {}},
        {"the page's menu was dismissed",
         [](auto& vc, auto& page, auto&) {
             vc.didDismissActionMenuInQuickLongLook(page);
             return std::to_string(vc.dismissReason());
         },
         std::to_string(kWLXBulletinDismissReasonActionMenuDismiss), {"action 8"}, {"activelyDismissed"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_ = std::make_shared<Page>();
        factory_ = std::make_shared<Factory>();
        auto vc = inLongLook();
        // Clears what the factory recorded on the way into the long look; inLongLook() has already
        // done the same for the provider.
        factory_->calls.clear();
        EXPECT_EQ(c.act(*vc, *page_, *factory_), c.answer);
        EXPECT_EQ(provider_->calls, c.providerCalls);
        EXPECT_EQ(factory_->calls, c.factoryCalls);
    }
    // In the quick look the long look has not been presented.
    kestros::prefs::UserDefaults::standard().setBool(true, kWLXNotificationPrivacyKey);
    // A fresh page and an alert held in the quick look by privacy, as the counterpart to the case
    // above that answers "1".
    page_ = std::make_shared<Page>();
    auto vc = make();
    present(vc);
    EXPECT_FALSE(vc->didPresentLongLook());
}

// Gone while the screen was off in the long look, the alert no longer hears the backlight; when it
// shows again with the screen on it checks how long it lingered, as the screen coming on would
// have: in time it stops the linger timer and returns to the long look, too late it is dismissed
// as displayed.
TEST_F(BulletinAlertViewControllerTest, ReappearingAfterGoingWithTheScreenOffChecksTheLingerFirst) {
    struct Case {
        const char* name;
        bool tooLate;
    } cases[] = {{"back in time", false}, {"back after the time-out", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_ = std::make_shared<Page>();
        auto vc = inLongLook();
        post(wlx::WLXPIBacklightDidTurnOff);
        ASSERT_EQ(vc->state(), kWLXBulletinAlertStateLongLookScreenOff);
        // The linger timer has been started by now and the alert's observers are removed, so no
        // notification will tell it when the screen is on again.
        disappear(vc);
        ASSERT_TRUE(vc->backlightObservations().empty());
        if (c.tooLate)
            clock().setWall(clock().wallNanoseconds() + 31'000'000'000);
        else
            advance(10s);
        // Only the state changes and nothing is posted. The alert has to ask for the screen itself
        // when it appears.
        screen_->set(true);
        appear(vc);
        // Holds in both cases: in time the timer is stopped, too late the dismissal ends it.
        EXPECT_FALSE(vc->isLingerTimerScheduled());
        if (c.tooLate) {
            EXPECT_EQ(provider_->calls, (std::vector<std::string>{"autoDismiss displayed"}));
            EXPECT_EQ(vc->dismissReason(), kWLXBulletinDismissReasonAutoLinger);
        } else {
            EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
            EXPECT_TRUE(vc->isDwellTimerRunning());
            // The first start would have run out 30 s after the screen went off, which lies within
            // this minute.
            advance(60s);
            EXPECT_TRUE(provider_->calls.empty()) << "the old linger timer does not dismiss the alert on screen";
        }
        vc->deactivate();
    }
}

}  // namespace
}  // namespace whirlex
