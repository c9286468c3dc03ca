// Hosting: which requester's wrapper holds a glance's view controller, the bridge the UI
// services hand out, display assertions and the installing placeholder.

#include <gtest/gtest.h>

#include <filesystem>

#include "Whirlex/Glances/WLXGlanceHostManager.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceViewControllerFactory.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace whirlex::testing;

// Exercises who holds one glance's view controller. A host manager keeps one wrapper per requester
// and puts the controller into the wrapper of the requester in front, so an expectation on one
// wrapper usually has a counterpart on another. A bridge ties a requester to a display assertion:
// asking it for its wrapper brings that requester forward, and deactivating or releasing it gives
// the controller back and ends the assertion. The second fixture writes bundles under the device
// root and tells the factory's lookups apart by the log, since the error code alone is the same in
// every case it tries.
struct CountingDelegate : WLXGlanceDisplayAssertionDelegate {
    std::vector<std::string> invalid;
    // Keeps a list instead of a flag, so that a second report for the same assertion shows up as
    // an extra entry.
    void glanceDisplayAssertionDidBecomeInvalid(const WLXGlanceDisplayAssertion& a) override { invalid.push_back(a.glanceID()); }
};

class GlanceHostingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The glance already has its controller when the host manager is created; later changes go
        // through setVC().
        glance = builtInGlance("com.example.weather");
        vc = makeTestVC();
        setVC(vc);
        host = WLXGlanceHostManager::create(glance);
    }
    // The lambda holds its own pointers to the glance and the controller. The drain lets work that
    // the change has queued finish, so callers can check wrappers right after this returns.
    void setVC(WUISGlanceServiceViewControllerPtr c) {
        onMain([g = glance, c] { g->setViewController(c); });
        drain();
    }
    WLXGlancePtr glance;
    std::shared_ptr<TestGlanceViewController> vc;
    WLXGlanceHostManagerPtr host;
};

TEST_F(GlanceHostingTest, TheFrontmostRequestersWrapperHoldsTheControllerAndGivesItBack) {
    // Asked with false, so it is not ordered front, yet it still gets the controller because no
    // other requester is ahead of it.
    auto switcher = host->hostViewControllerForRequester(kWLXGlanceSwitcherRequester, false);
    EXPECT_EQ(switcher->glanceViewController(), vc);
    // Wrappers embed the controller only once they show.
    switcher->beginAppearanceTransition(true, false);
    switcher->endAppearanceTransition();
    auto delegate = std::make_shared<CountingDelegate>();
    auto assertion = std::make_shared<WLXGlanceDisplayAssertion>("test", glance->glanceID(), delegate);
    auto bridge = std::make_shared<WLXGlanceHostBridge>(host, assertion, kWLXGlanceAlertRequester);
    auto alert = std::dynamic_pointer_cast<WLXGlanceHostViewController>(bridge->viewController());
    ASSERT_TRUE(alert);
    alert->beginAppearanceTransition(true, false);
    alert->endAppearanceTransition();
    // Asking the bridge again returns the wrapper it gave before, even after that wrapper has
    // appeared.
    EXPECT_EQ(bridge->viewController(), alert);
    EXPECT_EQ(alert->glanceViewController(), vc);
    // A view controller has one parent at a time, so giving it to the alert must empty the
    // switcher's wrapper.
    EXPECT_EQ(switcher->glanceViewController(), nullptr);
    EXPECT_EQ(vc->parentViewController(), alert);
    // Front first: the switcher asked before the alert did, and the alert now leads the list.
    EXPECT_EQ(host->requesters(), (std::vector<std::string>{kWLXGlanceAlertRequester, kWLXGlanceSwitcherRequester}));
    // Removes the alert from the order. The switcher is next in line and gets the controller back
    // without asking for it.
    bridge->deactivate();
    EXPECT_FALSE(bridge->isActivated());
    EXPECT_EQ(switcher->glanceViewController(), vc);
    EXPECT_EQ(vc->parentViewController(), switcher);
    EXPECT_TRUE(alert->isInvalidated());
    EXPECT_EQ(delegate->invalid, std::vector<std::string>{"com.example.weather"});
    // A repeated deactivate must have no effect, or the assertion's delegate would hear of the
    // same end twice.
    bridge->deactivate();
    EXPECT_EQ(delegate->invalid.size(), 1u);
}

TEST_F(GlanceHostingTest, AWrapperAskedWithoutOrderingFrontStaysEmpty) {
    // Passing true orders the alert front. The switcher then asks with false and queues behind it,
    // so its wrapper exists but is empty.
    auto front = host->hostViewControllerForRequester(kWLXGlanceAlertRequester, true);
    auto back = host->hostViewControllerForRequester(kWLXGlanceSwitcherRequester, false);
    EXPECT_EQ(front->glanceViewController(), vc);
    EXPECT_EQ(back->glanceViewController(), nullptr);
    // The same requester keeps its one wrapper.
    EXPECT_EQ(host->hostViewControllerForRequester(kWLXGlanceSwitcherRequester, false), back);
    // Moves the controller between two existing wrappers: the back one fills and the front one
    // empties in the same step.
    host->orderRequesterFront(kWLXGlanceSwitcherRequester);
    EXPECT_EQ(back->glanceViewController(), vc);
    EXPECT_EQ(front->glanceViewController(), nullptr);
    // A name that never asked for a wrapper has none to bring forward, so the order stays and the
    // switcher's wrapper remains active.
    host->orderRequesterFront("never asked");
    EXPECT_EQ(host->activeWrapperViewController(), back);
}

// The wrapper is asked for once and then left alone. It must follow the glance both to another
// controller and to none, so callers need not ask again after a reload.
TEST_F(GlanceHostingTest, TheActiveWrapperFollowsTheGlancesNewController) {
    auto w = host->hostViewControllerForRequester(kWLXGlanceSwitcherRequester, true);
    auto other = makeTestVC();
    setVC(other);
    EXPECT_EQ(w->glanceViewController(), other);
    setVC(nullptr);
    EXPECT_EQ(w->glanceViewController(), nullptr);
}

TEST_F(GlanceHostingTest, AfterInvalidationNoWrapperGetsTheController) {
    auto w = host->hostViewControllerForRequester(kWLXGlanceSwitcherRequester, true);
    // Invalidation takes the controller out of the wrapper the test still holds and forgets its
    // requester.
    host->invalidate();
    EXPECT_TRUE(host->isInvalidated());
    EXPECT_EQ(w->glanceViewController(), nullptr);
    EXPECT_TRUE(host->requesters().empty());
    // A later request still returns a wrapper, so callers get no null here, but the wrapper stays
    // empty.
    auto again = host->hostViewControllerForRequester(kWLXGlanceSwitcherRequester, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->glanceViewController(), nullptr);
    // On a live host manager this change would reach the active wrapper, as the test before this
    // one shows; after invalidation it must not.
    setVC(makeTestVC());
    EXPECT_EQ(again->glanceViewController(), nullptr);
}

TEST_F(GlanceHostingTest, ReleasingABridgeOrAnAssertionEndsIt) {
    auto switcher = host->hostViewControllerForRequester(kWLXGlanceSwitcherRequester, true);
    auto delegate = std::make_shared<CountingDelegate>();
    {
        // The test keeps no pointer to the assertion made here, so leaving the scope releases the
        // bridge and, with it, the assertion.
        auto bridge = std::make_shared<WLXGlanceHostBridge>(
            host, std::make_shared<WLXGlanceDisplayAssertion>("test", "com.example.weather", delegate), kWLXGlanceAlertRequester);
        // The result is dropped on purpose. What counts is that the alert takes the controller,
        // which the next check reads from the switcher's side.
        bridge->viewController();
        EXPECT_EQ(switcher->glanceViewController(), nullptr);
    }
    EXPECT_EQ(switcher->glanceViewController(), vc);
    EXPECT_EQ(delegate->invalid.size(), 1u);
    {
        // This assertion has three chances to report its end: two invalidate calls and its
        // release. The total may rise only from 1 to 2.
        auto a = std::make_shared<WLXGlanceDisplayAssertion>("x", "g", delegate);
        EXPECT_TRUE(a->isValid());
        a->invalidate();
        EXPECT_FALSE(a->isValid());
        a->invalidate();
    }
    EXPECT_EQ(delegate->invalid.size(), 2u);
    { auto b = std::make_shared<WLXGlanceDisplayAssertion>("y", "h", delegate); }
    // The entries stand for the three ways to end: through a released bridge, by an explicit
    // invalidate, and by plain release with no invalidate call.
    EXPECT_EQ(delegate->invalid, (std::vector<std::string>{"com.example.weather", "g", "h"}));
}

TEST_F(GlanceHostingTest, TheInstallingPlaceholderShowsTheNameWhileItAppears) {
    auto p = kestros::ui::makeViewController<WLXGlanceInstallingViewController>("Lunchbox");
    EXPECT_EQ(p->briselIdentifier(), "com.quillon.glances.installing");
    EXPECT_FALSE(p->prelaunchBundleID());
    // Loads the view first, because the spinner is checked as part of it.
    p->view();
    ASSERT_TRUE(p->spinnerView());
    EXPECT_EQ(p->spinnerView()->appName(), "Lunchbox");
    EXPECT_TRUE(p->spinnerView()->activityIndicatorEnabled);
    p->beginAppearanceTransition(true, false);
    p->endAppearanceTransition();
    EXPECT_TRUE(p->spinnerView()->isAnimating());
    // The first argument tells appearing (true) from disappearing (false), and the animation has
    // to stop once the second transition ends.
    p->beginAppearanceTransition(false, false);
    p->endAppearanceTransition();
    EXPECT_FALSE(p->spinnerView()->isAnimating());
}

}  // namespace
}  // namespace whirlex

namespace whirlex {
namespace {

namespace fs = std::filesystem;

// Glance bundles are looked for only where the shell may load code from.
class GlanceFactoryTest : public kestros::testing::DeviceTest {
protected:
    // Removes device answers such as the InternalBuild one, so the next test does not start as an
    // internal build.
    void TearDown() override {
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }
    // Writes a folder with an Info.plist that holds an identifier and nothing else. That is enough
    // for a lookup to find the bundle, but not enough to create a controller from it.
    static fs::path writeBundle(const char* root, const std::string& id) {
        auto dir = kestros::root::path(root) / (id + ".bundle");
        fs::create_directories(dir);
        EXPECT_TRUE(kestros::plist::writeFile(dir / "Info.plist",
                                              kestros::plist::Value::dictionary({{"CFBundleIdentifier", kestros::plist::Value(id)}}),
                                              kestros::plist::Format::Xml));
        // Sets the root to exactly owner all, others read and enter, whatever the process's umask
        // left. A root that others could write to would be refused, as the end of the test shows.
        fs::permissions(kestros::root::path(root), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                       fs::perms::others_read | fs::perms::others_exec);
        return dir;
    }
    // Folds the outcome into one number: 0 for a controller, the error's code for a failure, -2
    // for neither, and -1 when the completion never ran. The lambda writes to a local by
    // reference, so the drain has to come before the return.
    int64_t answer(const std::string& id) {
        // Both roots are passed every time; whether the internal one is read is the factory's
        // decision, not the test's.
        WLXGlanceViewControllerFactory f({kestros::root::path(kWLXGlanceBundleRoot), kestros::root::path(kWLXInternalGlanceBundleRoot)});
        int64_t code = -1;
        f.glanceViewControllerWithBundleID(id, std::nullopt, [&](WUISGlanceServiceViewControllerPtr vc, std::optional<kestros::Error> e) {
            code = vc ? 0 : (e ? e->code() : -2);
        });
        drain();
        return code;
    }
};

// Every lookup here ends in bundleNotFound, so the code cannot show which folder was read. The log
// can: it names a bundle that was found and then left out.
TEST_F(GlanceFactoryTest, BundlesComeOnlyFromFoldersTheShellMayLoadFrom) {
    writeBundle(kWLXGlanceBundleRoot, "com.example.sys");
    writeBundle(kWLXInternalGlanceBundleRoot, "com.example.internal");
    // Found, but it has no code to make a glance with: left out when loading, and logged.
    EXPECT_EQ(answer("com.example.sys"), kWLXGlanceFactoryErrorBundleNotFound);
    EXPECT_TRUE(logs().contains("com.example.sys.bundle"));
    EXPECT_EQ(answer("com.example.none"), kWLXGlanceFactoryErrorBundleNotFound);
    // Starts from an empty log, so the check for the absent bundle name covers this lookup alone.
    logs().clear();
    EXPECT_EQ(answer("com.example.internal"), kWLXGlanceFactoryErrorBundleNotFound);
    EXPECT_FALSE(logs().contains("com.example.internal.bundle")) << "the internal folder is not read";
    // The same lookup with the same files on disk now reaches the internal folder; the device
    // answer is the one thing that changed.
    kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(true));
    EXPECT_EQ(answer("com.example.internal"), kWLXGlanceFactoryErrorBundleNotFound);
    EXPECT_TRUE(logs().contains("com.example.internal.bundle")) << "read on an internal build";
    // Gives group and others write permission. The whole folder is then passed over: the log gives
    // the reason, and the bundle inside, which was named earlier, is no longer mentioned.
    fs::permissions(kestros::root::path(kWLXGlanceBundleRoot), fs::perms::all);
    logs().clear();
    EXPECT_EQ(answer("com.example.sys"), kWLXGlanceFactoryErrorBundleNotFound);
    EXPECT_TRUE(logs().contains("writable by others"));
    EXPECT_FALSE(logs().contains("com.example.sys.bundle"));
}

}  // namespace
}  // namespace whirlex
