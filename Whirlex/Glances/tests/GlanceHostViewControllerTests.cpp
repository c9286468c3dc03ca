// The wrapper a requester shows a glance in: appearance driven by hand, the glance's operations
// answered only as its capability bits allow, relayed delegate calls, taps and reloads.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Whirlex/Glances/WLXGlanceHostViewController.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace whirlex::testing;
namespace ui = kestros::ui;

// Answers every operation it is told to, and records its appearance callbacks and what it is given.
class RecordingGlanceViewController : public WUISGlanceServiceViewController {
public:
    explicit RecordingGlanceViewController(uint32_t ops) : ops_(ops) {}
    // Only this answer depends on the bits; the overrides below work regardless. A value missing
    // at the host therefore means that the host withheld it.
    uint32_t answeredOperations() const override { return ops_; }
    std::optional<std::string> launchBundleID() const override { return launchBundle; }
    std::optional<std::string> launchURL() const override { return std::string("lunch://today"); }
    std::optional<std::string> briselIdentifier() const override { return std::string("brisel.lunch"); }
    std::optional<std::string> prelaunchBundleID() const override { return std::string("com.example.lunch.app"); }
    WUISGlanceTrailmark glanceTrailmark() const override { return activity; }
    void glanceDidSettle() override { log.push_back("settle"); }
    void preheat() override { log.push_back("preheat"); }
    void setRequester(const std::string& r) override { requester = r; }
    // The log uses short codes: wa and da for will and did appear, wd and dd for will and did
    // disappear.
    void viewWillAppear(bool) override { log.push_back("wa"); }
    void viewDidAppear(bool) override { log.push_back("da"); }
    void viewWillDisappear(bool) override { log.push_back("wd"); }
    void viewDidDisappear(bool) override { log.push_back("dd"); }
    std::string className() const override { return "RecordingGlanceViewController"; }
    std::vector<std::string> log;
    // Starts as "unset" so that a requester never given can be told from one cleared to an empty
    // string.
    std::string requester = "unset";
    // Public and changeable, so a test can alter the answer after the host has taken the
    // controller.
    std::optional<std::string> launchBundle = std::string("com.example.lunch.app");
    WUISGlanceTrailmark activity =
        kestros::activity::UserActivity::initWithTypeIdentifier("activity.lunch", 0, kestros::plist::Value());

private:
    uint32_t ops_;
};

struct RecordingDelegate : WUISGlanceServiceViewControllerDelegate {
    // Each callback adds one entry here and one to senders, so the two lists match by index. A
    // missing optional is written as "-".
    std::vector<std::string> calls;
    // Kept only to compare identities; these pointers own nothing and are not to be followed.
    std::vector<const ui::ViewController*> senders;
    void glanceDidRequestAppLaunch(const ui::ViewControllerPtr& s, const std::optional<std::string>& id,
                                   const std::optional<std::string>& url) override {
        calls.push_back("launch " + id.value_or("-") + " " + url.value_or("-"));
        senders.push_back(s.get());
    }
    void glanceDidRaiseAugurelEvent(const ui::ViewControllerPtr& s, const std::optional<kestros::plist::Value>& e,
                                    const std::string& type) override {
        calls.push_back("event " + (e ? e->stringValue() : std::string("-")) + " " + type);
        senders.push_back(s.get());
    }
    void glanceDidUpdateTrailmark(const ui::ViewControllerPtr& s, const WUISGlanceTrailmark& a) override {
        calls.push_back("trailmark " + (a ? a->activityType() : std::string("-")));
        senders.push_back(s.get());
    }
    void glanceDidUpdatePrelaunchBundleID(const ui::ViewControllerPtr& s, const std::optional<std::string>& id) override {
        calls.push_back("prelaunch " + id.value_or("-"));
        senders.push_back(s.get());
    }
};

constexpr uint32_t kEverything = WLXGlance::kAllFlags;

class GlanceHostViewControllerTest : public kestros::testing::DeviceTest {
protected:
    // The glance gets the controller on the main queue, and the drain makes sure that has happened
    // before the host is given the same one. It uses whichever host the member holds, so tests
    // that replace the host must do so first.
    std::shared_ptr<RecordingGlanceViewController> install(uint32_t ops) {
        auto vc = ui::makeViewController<RecordingGlanceViewController>(ops);
        onMain([g = glance, vc] { g->setViewController(vc); });
        drain();
        host->setGlanceViewController(vc);
        return vc;
    }
    // Runs a whole unanimated appearance, from disappeared through appearing to appeared;
    // disappear() does the reverse.
    static void appear(const ui::ViewControllerPtr& vc) {
        vc->beginAppearanceTransition(true, false);
        vc->endAppearanceTransition();
    }
    static void disappear(const ui::ViewControllerPtr& vc) {
        vc->beginAppearanceTransition(false, false);
        vc->endAppearanceTransition();
    }
    // The glance must stay declared before the host, since members are initialised in declaration
    // order and the host is created from it.
    WLXGlancePtr glance = builtInGlance("com.example.lunch");
    WLXGlanceHostViewControllerPtr host = WLXGlanceHostViewController::create(glance, "GlanceSwitcher");
};

TEST_F(GlanceHostViewControllerTest, TheGlanceViewWaitsUntilTheHostStartsAppearing) {
    auto vc = install(kEverything);
    EXPECT_EQ(vc->parentViewController(), nullptr) << "a host that has not appeared yet";
    // Handing over a controller must not load its view; that cost waits until the host begins to
    // appear.
    EXPECT_FALSE(vc->isViewLoaded());
    host->beginAppearanceTransition(true, false);
    EXPECT_EQ(vc->parentViewController(), host);
    EXPECT_EQ(vc->view()->superview(), host->view());
    // The child is attached and brought to the host's state in the same step, so it is already
    // appearing before the host's transition ends.
    EXPECT_EQ(vc->appearanceState(), ui::AppearanceState::Appearing);
    host->endAppearanceTransition();
    EXPECT_EQ(vc->log, (std::vector<std::string>{"wa", "da"}));
    EXPECT_EQ(vc->requester, "GlanceSwitcher") << "bit 0x400 gives the requester";
}

// Each row: the child's state, the host's next step (which sets the child's target) and the
// callbacks the child receives.
struct AppearanceRow {
    // States are numbered 0 disappeared, 1 appearing, 2 appeared and 3 disappearing.
    int childState;
    int target;
    std::vector<std::string> callbacks;
};

// The child may be out of step with the host, and the host has to bring it to the target without
// skipping a callback. For child 2 and target 1, an appeared child must first finish disappearing,
// so it gets wd and dd before wa. For child 1 and target 3 it finishes appearing and then starts
// to leave: da, wd.
TEST_F(GlanceHostViewControllerTest, AppearanceIsForwardedByTheTable) {
    const std::vector<AppearanceRow> rows = {
        {1, 0, {"wd", "dd"}}, {2, 0, {"wd", "dd"}}, {3, 0, {"dd"}},
        {0, 1, {"wa"}},       {2, 1, {"wd", "dd", "wa"}}, {3, 1, {"dd", "wa"}},
        {0, 2, {"wa", "da"}}, {1, 2, {"da"}},       {3, 2, {"wa", "da"}},
        {0, 3, {"wa", "da", "wd"}}, {1, 3, {"da", "wd"}}, {2, 3, {"wd"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("child " + std::to_string(row.childState) + " to " + std::to_string(row.target));
        host = WLXGlanceHostViewController::create(glance, "GlanceSwitcher");
        auto vc = install(kEverything);
        // One full round attaches the child and leaves the host disappeared, so the callbacks
        // recorded later come from a plain step and not from the first attachment.
        appear(host);
        disappear(host);
        ASSERT_EQ(vc->parentViewController(), host);
        // The host one step before the step that sets the target.
        if (row.target >= 2) host->beginAppearanceTransition(true, false);
        if (row.target >= 3) host->endAppearanceTransition();
        // To reach target 0 the host has to be disappearing already, so that its next step is the
        // end of that transition.
        if (row.target == 0) {
            appear(host);
            host->beginAppearanceTransition(false, false);
        }
        // The child where the row starts, from disappeared.
        disappear(vc);
        // The child is moved directly, without the host, which is how the two get out of step. The
        // steps build on each other: state 3 needs all three of these lines.
        if (row.childState >= 1) vc->beginAppearanceTransition(true, false);
        if (row.childState >= 2) vc->endAppearanceTransition();
        if (row.childState == 3) vc->beginAppearanceTransition(false, false);
        ASSERT_EQ(int(vc->appearanceState()), row.childState);
        // Drops the callbacks caused by the preparation, so that only the host's one step is
        // compared.
        vc->log.clear();
        // Targets 1 and 3 are reached by beginning a transition, 2 and 0 by ending one. Which of
        // the two an end leads to depends on the transition the host was prepared in.
        if (row.target == 1) host->beginAppearanceTransition(true, false);
        else if (row.target == 2 || row.target == 0) host->endAppearanceTransition();
        else host->beginAppearanceTransition(false, false);
        EXPECT_EQ(vc->log, row.callbacks);
        EXPECT_EQ(int(vc->appearanceState()), row.target);
    }
}

TEST_F(GlanceHostViewControllerTest, OperationsAreAnsweredOnlyWhenTheGlanceHasTheirBit) {
    // The two extremes, all bits and none, run through the same checks; single bits are not tried
    // one by one.
    for (uint32_t ops : {kEverything, uint32_t(0)}) {
        SCOPED_TRACE(ops);
        host = WLXGlanceHostViewController::create(glance, "GlanceSwitcher");
        auto vc = install(ops);
        bool on = ops != 0;
        // With no bits the host must return nothing, even though the controller itself would still
        // give the value.
        auto expect = [&](std::optional<std::string> got, const char* value) {
            EXPECT_EQ(got, on ? std::optional<std::string>(value) : std::nullopt);
        };
        expect(host->launchBundleID(), "com.example.lunch.app");
        expect(host->launchURL(), "lunch://today");
        expect(host->briselIdentifier(), "brisel.lunch");
        expect(host->prelaunchBundleID(), "com.example.lunch.app");
        // Compares the activity object itself, so the host has to hand on the controller's own and
        // not an equal one.
        EXPECT_EQ(host->glanceTrailmark(), on ? vc->activity : nullptr);
        host->glanceDidSettle();
        host->preheat();
        host->setRequester("SampleGlanceAlert");
        // The calls are made in both passes; without the bits they have to end at the host and
        // leave the controller's log empty.
        const std::vector<std::string> passed = on ? std::vector<std::string>{"settle", "preheat"} : std::vector<std::string>();
        EXPECT_EQ(vc->log, passed);
        EXPECT_EQ(vc->requester, on ? "SampleGlanceAlert" : "unset");
        EXPECT_EQ(vc->delegate().lock() != nullptr, on) << "bit 0x2 makes the host the controller's delegate";
    }
}

TEST_F(GlanceHostViewControllerTest, DelegateCallsAndTapsAreRelayedWithTheHostAsSender) {
    auto vc = install(kEverything);
    auto delegate = std::make_shared<RecordingDelegate>();
    host->setDelegate(delegate);
    // The controller's delegate is the host, held weakly. Calls made on it here stand for those a
    // glance would make itself.
    auto toHost = vc->delegate().lock();
    ASSERT_TRUE(toHost);
    // The controller names itself as sender in these four calls, while the outer delegate has to
    // see the host.
    toHost->glanceDidRequestAppLaunch(vc, "com.example.lunch.app", std::nullopt);
    toHost->glanceDidRaiseAugurelEvent(vc, kestros::plist::Value("opened"), "expert.menu");
    toHost->glanceDidUpdateTrailmark(vc, kestros::activity::UserActivity::initWithTypeIdentifier("activity.menu", 0, {}));
    toHost->glanceDidUpdatePrelaunchBundleID(vc, std::string("com.example.lunch.app"));
    // A tap asks the controller for the app at tap time.
    vc->launchBundle = "com.example.lunch.menu";
    ASSERT_TRUE(host->glanceLaunchBehavior());
    // The bundle was changed after the host took the controller, so a host that had kept the
    // earlier answer would report the old app here.
    host->glanceLaunchBehavior()->handleTap();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch com.example.lunch.app -", "event opened expert.menu",
                                                         "trailmark activity.menu", "prelaunch com.example.lunch.app",
                                                         "launch com.example.lunch.menu lunch://today"}));
    // Covers the four relayed calls and the tap; the later tap is checked separately below.
    for (auto* s : delegate->senders) EXPECT_EQ(s, host.get());
    // No app, only a URL: the request still goes on, for the launcher to decide.
    vc->launchBundle.reset();
    host->glanceLaunchBehavior()->handleTap();
    // Stops the test if no sixth call came, since the checks of the last entries would otherwise
    // look at the fifth.
    ASSERT_EQ(delegate->calls.size(), 6u);
    EXPECT_EQ(delegate->calls.back(), "launch - lunch://today");
    EXPECT_EQ(delegate->senders.back(), host.get());
}

TEST_F(GlanceHostViewControllerTest, ReplacingTheControllerDetachesTheOldOneAndTheSameOneChangesNothing) {
    auto first = install(kEverything);
    // The host has fully appeared before the swap, so the old controller has to be taken through
    // its disappearance and the new one through its appearance.
    appear(host);
    auto behaviour = host->glanceLaunchBehavior();
    host->setGlanceViewController(first);
    EXPECT_EQ(host->glanceLaunchBehavior(), behaviour) << "the same controller again does nothing";
    // Leaves only the callbacks that the replacement causes.
    first->log.clear();
    auto second = ui::makeViewController<RecordingGlanceViewController>(kEverything);
    host->setGlanceViewController(second);
    EXPECT_EQ(first->parentViewController(), nullptr);
    EXPECT_EQ(first->view()->superview(), nullptr);
    EXPECT_EQ(first->log, (std::vector<std::string>{"wd", "dd"}));
    EXPECT_EQ(first->delegate().lock(), nullptr);
    // The old controller is given an empty requester when it is detached; "unset" here would mean
    // that it was never given one.
    EXPECT_EQ(first->requester, "");
    EXPECT_EQ(second->parentViewController(), host);
    EXPECT_EQ(second->appearanceState(), ui::AppearanceState::Appeared) << "it takes the host's own state";
    EXPECT_NE(host->glanceLaunchBehavior(), behaviour);
    // Invalidating gives up the controller and detaches it, but the host still knows its glance:
    // the description keeps the glance ID and leaves out the controller entry.
    host->invalidate();
    EXPECT_EQ(host->glanceViewController(), nullptr);
    EXPECT_EQ(second->parentViewController(), nullptr);
    EXPECT_NE(host->description().find("glanceID = com.example.lunch"), std::string::npos);
    EXPECT_EQ(host->description().find("glanceViewController"), std::string::npos);
}

TEST_F(GlanceHostViewControllerTest, AReloadRequestMarksTheGlanceOnTheMainQueue) {
    install(kEverything);
    // The request only queues work, so the glance is still unmarked until the drain runs the main
    // queue.
    host->reloadGlance(host);
    EXPECT_FALSE(glance->needsReload()) << "handled on the main queue";
    drain();
    EXPECT_TRUE(glance->needsReload());
    // Without a glance manager the reload cannot succeed: the mark stays for the next appearance.
    appear(host);
    drain();
    EXPECT_TRUE(glance->needsReload());
}

}  // namespace
}  // namespace whirlex
