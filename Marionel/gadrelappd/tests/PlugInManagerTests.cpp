/*
 * Drives the shared plug-in manager of the daemon against a simulated extension host and
 * application workspace, and checks how app calls are held, loaded for, delivered or dropped. A
 * test calls the manager, runs the queued work with drain(), moves simulated time with advance(),
 * then compares what the fake extension recorded, what the host was asked and what was logged. The
 * manager and the host are process-wide singletons, so the fixtures reset them around each test
 * and a new manager is fetched only after the preferences and the workspace are in place. The
 * fixture's begin-use responder decides whether a load succeeds, is retried or fails for good. A
 * second fixture repeats the delivery check with real worker threads and a locking extension.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNGadrelPlugInManager.h"
#include "Marionel/gadrelappd/MRNPlugInDebugLogging.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/ExtensionHost.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

using kestros::bundle::ExtensionHost;
using kestros::bundle::PlugIn;
using kestros::plist::Value;
using namespace std::chrono_literals;

constexpr const char* kApp = "com.example.sundial";
constexpr const char* kExt = "com.example.sundial.wristextension";
// Registered with a foreign extension point, so the manager must take it for an app without a
// native plug-in. Tests use it to show that calls for such an app leave no mark.
constexpr const char* kPlainApp = "com.example.lantern";
constexpr const char* kClient = "C1";
// Far above any pid the kernel hands out: a process that is not there.
constexpr int32_t kGonePid = 0x7ffffff0;

// The running extension's principal object: writes down what the daemon told it.
using kestros::plist::Bytes;

// Turns each received call into one short line, a tag plus the client or value, such as
// "reset:C1", so that a test can compare order and content in a single vector. Notification
// payloads and proto data are left out of the lines. There is no lock here: reading seen relies on
// the calls having run inside drain(); LockedExtension below adds the lock for worker threads.
class FakeExtension : public kestros::Object, public MRNRemoteInterfaceProtocol {
public:
    std::vector<std::string> seen;
    // Completions are kept instead of called, so that a test chooses when the extension answers
    // and can count the answers apart from the requests.
    std::vector<std::function<void(const Value&)>> complicationCompletions;

    void receiveData(const Bytes& data, const std::string& from) override {
        seen.push_back("data:" + std::string(data.begin(), data.end()) + ":" + from);
    }
    void receiveProtoData(const Bytes&, const std::string&) override { seen.push_back("proto"); }
    void applicationDidTerminate(const std::string&) override { seen.push_back("terminate"); }
    void applicationContentsDidReset(const std::string& c) override { seen.push_back("reset:" + c); }
    void applicationDidFinishConnecting(const std::string& c) override { seen.push_back("connected:" + c); }
    void applicationDidBecomeActive(const std::string& c) override { seen.push_back("active:" + c); }
    void applicationWillResignActive(const std::string& c) override { seen.push_back("resign:" + c); }
    void applicationIsStillActive() override { seen.push_back("still"); }
    void applicationDidReceiveRemoteNotification(const Value&, const std::string& c) override { seen.push_back("remote:" + c); }
    void applicationDidReceiveLocalNotification(const Value&, const std::string& c) override { seen.push_back("local:" + c); }
    void dataInterfaceDidBecomeActive(const std::string& c) override { seen.push_back("dataActive:" + c); }
    void dataInterfaceWillResignActive(const std::string& c) override { seen.push_back("dataResign:" + c); }
    void preferredContentSizeCategory(const std::string& category) override { seen.push_back("size:" + category); }
    void layoutDirection(int64_t direction) override { seen.push_back("direction:" + std::to_string(direction)); }
    bool respondsToReceiveNativeComplicationRequest() const override { return true; }
    // A request without a string under "3c", or one that is no dictionary at all, is recorded as
    // "complication:?" instead of failing.
    void receiveNativeComplicationRequest(const Value& request, std::function<void(const Value&)> completion) override {
        seen.push_back("complication:" + request.getString("3c").value_or("?"));
        complicationCompletions.push_back(std::move(completion));
    }
    bool respondsToExtensionDidBeginUsing() const override { return true; }
    // The ":args" suffix tells only that an argument list was passed, not what it held; an empty
    // but present list would give "began:args" too.
    void extensionDidBeginUsingWithLaunchEnv(const std::optional<Value>&,
                                             const std::optional<std::vector<std::string>>& args) override {
        seen.push_back("began" + std::string(args ? ":args" : ""));
    }
    bool respondsToExtensionWillEndUsing() const override { return true; }
    void extensionWillEndUsing() override { seen.push_back("willEnd"); }
};

class PlugInManagerTest : public kestros::testing::DeviceTest {
protected:
    // Order matters here. The log level is set before the manager exists because the manager takes
    // its debug switch from the log's debug flag when it is created. The old singletons are
    // dropped before the new workspace and plug-in are put in place, so that nothing from an
    // earlier test is found.
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::prefs::setAppValue("ConsoleLoggingLevel", Value(7), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
        drain();
        ExtensionHost::resetForTesting();
        MRNGadrelPlugInManager::resetForTesting();
        workspace_ = std::make_shared<kestros::install::SimulatedApplicationWorkspace>();
        kestros::install::ApplicationWorkspace::setShared(workspace_);
        // bundle_ has to be set before registerApp(), which puts it into the proxy. The en.lproj
        // folder gives the app a left-to-right localization, which is why most tests expect
        // "direction:0" as interface info.
        bundle_ = root() / "Applications/Sundial.app";
        std::filesystem::create_directories(bundle_ / "en.lproj");
        registerApp(kApp, true);
        registerApp(kPlainApp, false);
        extension_ = std::make_shared<FakeExtension>();
        // Reset by hand although the members have initializers: some tests call TearDown() and
        // SetUp() again on the same fixture object, and initializers do not run a second time.
        beginUses_ = 0;
        beginUseTimes_.clear();
        refusals_ = 0;
        refusalCode_ = kestros::bundle::kExtensionErrorCouldNotActivate;
        activeUIPosts_ = 0;
        plugIn_ = publish();
        // Begin-use brings the extension up in this process, so that the assertion service finds it.
        host().setBeginUseResponder([this](const kestros::bundle::PlugInPtr& p) -> std::optional<kestros::Error> {
            ++beginUses_;
            beginUseTimes_.push_back(clock().monotonicNanoseconds());
            // refusals_ is used up one begin-use at a time: with 1 the first attempt is refused
            // and the next one launches, with 100 every attempt a test makes is refused. A refused
            // attempt is still counted and timed above, but the process is not started.
            if (refusals_ > 0) {
                --refusals_;
                return kestros::Error(kestros::bundle::kExtensionErrorDomain, refusalCode_, "refused");
            }
            // Whichever plug-in is launched, the same extension_ object becomes its principal.
            // When one plug-in replaces another, the lines of both therefore end up in one list,
            // in order.
            p->simulateLaunch(static_cast<int32_t>(::getpid()), nullptr, extension_);
            return std::nullopt;
        });
        manager_ = MRNGadrelPlugInManager::sharedPlugInManager();
        kestros::notify::SystemCenter::shared().addObserver(this, kMRNExtensionActiveUIStateDidChangeNotification,
                                                            [this](const std::string&) { ++activeUIPosts_; });
    }
    // The observer goes first because its callback writes to this fixture. The fixture then gives
    // up its own reference to the manager before the singleton is reset, so that it does not keep
    // the old manager alive into the next SetUp().
    void TearDown() override {
        kestros::notify::SystemCenter::shared().removeEveryObserver(this);
        manager_ = nullptr;
        MRNGadrelPlugInManager::resetForTesting();
        ExtensionHost::resetForTesting();
        kestros::install::ApplicationWorkspace::setShared(nullptr);
        MRNLogs::resetForTesting();
        DeviceTest::TearDown();
    }

    static ExtensionHost& host() { return ExtensionHost::defaultHost(); }
    // The plug-in entry made here only answers whether the app is native; its identifier, such as
    // "com.example.sundial.ext", differs from kExt. What gets loaded is the plug-in that publish()
    // hands to the host, so a test can change one without the other. The registered apps share one
    // bundle folder.
    void registerApp(const std::string& id, bool native) {
        kestros::install::ApplicationProxy proxy;
        proxy.bundleIdentifier = id;
        proxy.wristKitApp = true;
        proxy.bundlePath = bundle_;
        proxy.plugIns.push_back({id + ".ext", native ? kMRNNativeExtensionPoint : "com.example.other", {}, {}});
        workspace_->registerApplication(proxy);
    }
    // The app is named in an attribute, since the plug-in's own identifier is kExt. Publishing is
    // kept apart from SetUp() only in code: tests withdraw the plug-in and publish it again to
    // play a missing, late or replaced extension.
    kestros::bundle::PlugInPtr publish() {
        auto p = PlugIn::create(kExt, Value::dictionary({{kMRNAppBundleIdentifierAttribute, Value(kApp)}}));
        host().publish(p);
        return p;
    }
    // Counts over everything the host was asked since its last reset, by adding the comparison as
    // 0 or 1. The totals are cumulative: a second load in the same test makes "beginUsing" 2, not
    // 1 again.
    size_t hostRequests(const std::string& operation) const {
        size_t n = 0;
        for (const auto& r : host().requests()) n += r.operation == operation;
        return n;
    }
    MRNGadrelPlugInManagerConcurrencyManager& cm() { return manager_->concurrencyManager(); }
    // Starts the extension through one hand-over and clears what it saw.
    void startExtension() {
        // Afterwards kClient counts as one active client of the record, which the tests on the
        // last client going rely on. The helper has to return void because ASSERT_TRUE returns
        // from it on failure; the calling test goes on in that case.
        manager_->appDidFinishLaunching(kApp, kClient);
        drain();
        ASSERT_TRUE(plugIn_->isActive());
        extension_->seen.clear();
    }

    std::shared_ptr<kestros::install::SimulatedApplicationWorkspace> workspace_;
    std::filesystem::path bundle_;
    std::shared_ptr<FakeExtension> extension_;
    kestros::bundle::PlugInPtr plugIn_;
    std::shared_ptr<MRNGadrelPlugInManager> manager_;
    int beginUses_ = 0;
    std::vector<int64_t> beginUseTimes_;
    // Number of begin-uses still to be refused. Set it before the drain() that runs the load, as
    // the responder reads it at the moment it answers.
    int refusals_ = 0;
    // The code decides what a refusal leads to: could-not-activate makes the manager wait and
    // retry, while the other codes used here, 1 and 3, end the load at once.
    int64_t refusalCode_ = kestros::bundle::kExtensionErrorCouldNotActivate;
    int activeUIPosts_ = 0;
};

// A "no" is remembered just like a "yes". The log tells the two sources apart: "lookup" for an
// answer from the workspace, "known" for one from the cache.
TEST_F(PlugInManagerTest, TheNativeTestAsksTheWorkspaceOnceUntilTheCacheIsCleared) {
    MRNPlugInDebugLogging::setEnabled(true);
    EXPECT_TRUE(manager_->isNativePlugin(kApp));
    EXPECT_FALSE(manager_->isNativePlugin(kPlainApp));
    EXPECT_FALSE(manager_->isNativePlugin("com.example.unknown"));
    EXPECT_TRUE(logs().contains("### isNativePlugin:com.example.sundial - lookup YES"));
    EXPECT_TRUE(logs().contains("### isNativePlugin:com.example.lantern - lookup NO"));

    // From here the workspace would answer the opposite for both apps, so an unchanged result can
    // only come from the cache.
    workspace_->unregisterApplication(kApp);
    registerApp(kPlainApp, true);
    EXPECT_TRUE(manager_->isNativePlugin(kApp));  // from the cache
    EXPECT_FALSE(manager_->isNativePlugin(kPlainApp));
    EXPECT_TRUE(logs().contains("### isNativePlugin:com.example.sundial - known YES"));
    EXPECT_TRUE(logs().contains("### isNativePlugin:com.example.lantern - known NO"));

    // Clearing one identifier leaves the others: the lantern app is looked up again and is now
    // native, while the sundial app still gets its remembered "yes" although it is no longer
    // registered. Only the purge below makes that one disappear.
    manager_->clearPluginCacheForIdentifier(kPlainApp);
    EXPECT_TRUE(manager_->isNativePlugin(kPlainApp));
    EXPECT_TRUE(manager_->isNativePlugin(kApp));
    manager_->purgePlugInCache();
    EXPECT_FALSE(manager_->isNativePlugin(kApp));
}

TEST_F(PlugInManagerTest, CallsPendedWhileTheExtensionStartsArriveInOrderTheFirstFollowedByTheInterfaceInfo) {
    // The size line depends on this preference. Tests that leave it unset see "direction:0" as the
    // whole interface info.
    kestros::prefs::setAppValue(kMRNPreferredContentSizeCategoryKey, Value("large"), kMRNToolkitPreferencesDomain);
    manager_->appDidFinishLaunching(kApp, kClient);
    manager_->sendDataToCompanion(kestros::plist::Bytes{'h', 'i'}, kApp, kClient);
    manager_->didActivateDataConnection(kApp, kClient);
    EXPECT_TRUE(extension_->seen.empty());  // nothing runs before the send queue does
    drain();
    // Three hand-overs made one begin-use: the calls that come while a load is under way join its
    // pending list instead of starting another load.
    EXPECT_EQ(hostRequests("beginUsing"), 1u);
    EXPECT_EQ(extension_->seen, (std::vector<std::string>{"began", "connected:C1", "size:large", "direction:0", "data:hi:C1",
                                                           "dataActive:C1"}));
    EXPECT_FALSE(cm().callsArePendedForServerIdentifier(kApp));
    EXPECT_FALSE(cm().extensionForAppIdentifierIsBeingLoaded(kApp));
    auto record = cm().extensionForAppIdentifier(kApp);
    ASSERT_NE(record, nullptr);
    // The three calls came from the same client and count once. The later call from C2 raises the
    // count to 2, and a client is taken off again when its connection is removed.
    EXPECT_EQ(record->activeClientIdentifierCount(), 1u);
    EXPECT_NE(record->processAssertion(), nullptr);

    // Running: straight through, no interface info, no second begin-use.
    extension_->seen.clear();
    manager_->appDidResetContents(kApp, "C2");
    drain();
    EXPECT_EQ(extension_->seen, std::vector<std::string>{"reset:C2"});
    EXPECT_EQ(record->activeClientIdentifierCount(), 2u);
    EXPECT_EQ(hostRequests("beginUsing"), 1u);
}

// A load counts as stuck when a new call finds sixteen calls already held, or a first held call
// older than 30 seconds. In the first case the launch call plus 15 resets make 16, and the call
// after them forces the quit. A debugged app is exempt, since a debugger may hold its start for as
// long as it likes.
TEST_F(PlugInManagerTest, AStuckLoadIsForcedToQuitBySixteenPendingCallsOrAnOldFirstCallUnlessDebugged) {
    struct Case {
        const char* name;
        bool debugged;
        bool byAge;
        const char* reason;
    };
    const Case cases[] = {
        {"sixteen pending", false, false,
         "We had more than 15 pended calls for com.example.sundial (16 total), so will attempt to force a load of the plugin"},
        {"first call over 30 s old", false, true,
         "The first pended call for com.example.sundial was more than 30 seconds ago, so will attempt to force a load of the plugin"},
        {"debugged", true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new manager, host and log, because the checks below look for lines
        // that an earlier case has logged.
        TearDown();
        SetUp();
        refusals_ = 1;  // the first begin-use is refused: the load waits 10 s for its retry
        if (c.debugged) manager_->appRemoteLaunchWithIdentifier(kApp, Value::dictionary({}), Value::array({}));
        manager_->appDidFinishLaunching(kApp, kClient);
        drain();
        ASSERT_TRUE(cm().extensionForAppIdentifierIsBeingLoaded(kApp));
        // With one more call the age case holds just two, far below sixteen, so that only the age
        // can be what forces the quit.
        const int calls = c.byAge ? 1 : 15;
        for (int i = 0; i < calls; ++i) manager_->appDidResetContents(kApp, kClient);
        drain();
        // Only the wall clock jumps, by 31 seconds. The age of a held call follows it, while the
        // retry timer does not come due, so the load is still waiting when the next call arrives.
        if (c.byAge) clock().setWall(clock().wallNanoseconds() + int64_t(31e9));
        EXPECT_FALSE(logs().contains("appears to be stuck loading"));

        const int64_t before = clock().monotonicNanoseconds();
        manager_->appDidBecomeActive(kApp, kClient);
        drain();
        if (!c.reason) {
            EXPECT_FALSE(logs().contains("appears to be stuck loading"));
            // 17 is the launch call, 15 resets and the last call: past the limit, yet they all
            // stay held and the load goes on waiting for its retry.
            EXPECT_EQ(cm().pendingCallsForServerIdentifier(kApp)->size(), 17u);
            continue;
        }
        EXPECT_TRUE(logs().contains(c.reason));
        EXPECT_TRUE(logs().contains("plugin com.example.sundial appears to be stuck loading. trying to force it to quit"));
        EXPECT_TRUE(logs().contains("got plugInExited: callback for com.example.sundial"));
        // The exit answered within the wait: the hand-over did not sit out the whole second.
        EXPECT_FALSE(logs().contains("never fired"));
        EXPECT_LT(clock().monotonicNanoseconds() - before, int64_t(1e9));
        // Nothing pended was lost: the forcing hand-over loaded again and delivered everything.
        EXPECT_TRUE(plugIn_->isActive());
        // began, the first call and its interface info, the calls, the forcing call and its interface info.
        ASSERT_EQ(extension_->seen.size(), size_t(calls + 5));
        EXPECT_EQ(extension_->seen.back(), "direction:0");
        EXPECT_FALSE(cm().callsArePendedForServerIdentifier(kApp));
    }
}

TEST_F(PlugInManagerTest, CallsHeldForARecordThatDoesNotRunGoBeforeTheNextCallOnceItRuns) {
    // A record whose extension is not running, with no load under way: calls are held, nothing starts.
    cm().setExtension(MRNPlugInExtension::create(plugIn_, kApp), kApp);
    manager_->appDidResetContents(kApp, "A");
    manager_->appDidResetContents(kApp, "B");
    drain();
    EXPECT_EQ(hostRequests("beginUsing"), 0u);
    EXPECT_TRUE(logs().contains("calls for extension com.example.sundial are pended, but it's not currently being loaded"));
    // Without a load under way the calls only pile up. The manager logs this state and leaves the
    // existing record as it is.
    EXPECT_EQ(cm().pendingCallsForServerIdentifier(kApp)->size(), 2u);

    plugIn_->simulateLaunch(static_cast<int32_t>(::getpid()), nullptr, extension_);
    manager_->appDidResetContents(kApp, "C");
    drain();
    // Each held call is followed by interface info of its own here, unlike calls held during a
    // load, where only the first one is. The call that found the extension running goes out last
    // and without it. There is no "began" line because the process was launched by the test and
    // not through a begin-use.
    EXPECT_EQ(extension_->seen,
              (std::vector<std::string>{"reset:A", "direction:0", "reset:B", "direction:0", "reset:C"}));
    EXPECT_FALSE(cm().callsArePendedForServerIdentifier(kApp));
}

TEST_F(PlugInManagerTest, ARetryOfALoadThatWasForcedToQuitLeavesTheNewLoadAlone) {
    refusals_ = 1;  // the first load waits for its retry; the load after the forced exit succeeds
    manager_->appDidFinishLaunching(kApp, kClient);
    drain();
    // Held on to so that the replaced record can still be inspected after the manager has put
    // another one in its place.
    auto stuck = cm().extensionForAppIdentifier(kApp);
    // The launch call and the first 15 resets are held; the sixteenth reset finds 16 waiting and
    // forces the quit.
    for (int i = 0; i < 16; ++i) manager_->appDidResetContents(kApp, kClient);
    drain();
    ASSERT_TRUE(logs().contains("appears to be stuck loading"));
    auto current = cm().extensionForAppIdentifier(kApp);
    ASSERT_NE(current, nullptr);
    ASSERT_NE(current, stuck);
    ASSERT_TRUE(plugIn_->isActive());

    // Retries come at most 11.98 seconds after a refusal, so 12 seconds are enough for the old one
    // to fire. If it went on with its load, the old record would gain an assertion and a client,
    // and could displace the current one.
    advance(12s);  // the stuck load's retry comes due: it must not take up the running extension
    EXPECT_EQ(stuck->processAssertion(), nullptr);
    EXPECT_EQ(stuck->activeClientIdentifierCount(), 0u);
    EXPECT_EQ(cm().extensionForAppIdentifier(kApp), current);
    EXPECT_TRUE(logs().contains("begin-use retry of"));
}

// Calls taken over from a load that was forced to quit must not count towards the limit of the new
// load. If they did, the seventeen inherited calls would force it to quit at the next call, and so
// on without an end.
TEST_F(PlugInManagerTest, CallsHeldAcrossAForcedQuitGoToTheNewLoadWhichTheyDoNotForceToQuitAgain) {
    refusals_ = 2;  // the first load and the one after the forced quit both wait for a retry
    manager_->appDidFinishLaunching(kApp, kClient);
    for (int i = 0; i < 16; ++i) manager_->appDidResetContents(kApp, kClient);
    drain();
    ASSERT_TRUE(logs().contains("appears to be stuck loading"));
    ASSERT_TRUE(cm().extensionForAppIdentifierIsBeingLoaded(kApp));
    ASSERT_EQ(cm().pendingCallsForServerIdentifier(kApp)->size(), 17u);

    // Calls keep coming while the new load waits: the seventeen it took over do not count against it.
    logs().clear();
    // These sixteen are the new load's own calls. Together with the inherited 17 they make 33, but
    // the last of them finds only 15 of its own waiting, so nothing is forced yet.
    for (int i = 0; i < 16; ++i) manager_->didActivateDataConnection(kApp, kClient);
    drain();
    EXPECT_FALSE(logs().contains("appears to be stuck loading"));
    EXPECT_EQ(cm().pendingCallsForServerIdentifier(kApp)->size(), 33u);
    // Sixteen of its own held, the next call forces it.
    manager_->didActivateDataConnection(kApp, kClient);
    drain();
    // The decision goes by the load's own sixteen calls, while the total in the line includes the
    // inherited ones: 17 + 16 = 33.
    EXPECT_TRUE(logs().contains("We had more than 15 pended calls for com.example.sundial (33 total)"));

    // The load after that one runs and gets every call, in order of arrival.
    advance(12s);
    ASSERT_TRUE(plugIn_->isActive());
    // "began" and the interface info depend on how often a load was repeated, which is not the
    // point here. Leaving them out compares only the hand-overs: 1 + 16 + 17 = 34 calls.
    std::vector<std::string> calls;
    for (const auto& seen : extension_->seen)
        if (seen != "began" && seen != "direction:0") calls.push_back(seen);
    std::vector<std::string> expected{"connected:C1"};
    expected.insert(expected.end(), 16, "reset:C1");
    expected.insert(expected.end(), 17, "dataActive:C1");
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(cm().callsArePendedForServerIdentifier(kApp));
    // Both replaced loads had the same calls in their care at some time. A drop by either of them
    // would have lost calls that now belong to their successor.
    EXPECT_FALSE(logs().contains("Just dropping"));
}

TEST_F(PlugInManagerTest, AStuckLoadAnsweringAfterItsForcedQuitLeavesTheCallsToTheLoadThatReplacedIt) {
    // The host answers nothing for now: the first begin-use and the forced quit's end of use wait.
    host().setHoldsAnswers(true);
    // Together with the code below this makes the first answer a final refusal, so that the old
    // load ends with a failure instead of waiting for a retry.
    refusals_ = 1;
    refusalCode_ = 1;  // the stuck begin-use fails for good once it answers
    manager_->appDidFinishLaunching(kApp, kClient);
    drain();
    ASSERT_EQ(hostRequests("beginUsing"), 1u);
    for (int i = 0; i < 16; ++i) manager_->appDidResetContents(kApp, kClient);
    drain();
    // The exit could not end its use within the wait; the hand-over went on and loaded again.
    EXPECT_TRUE(logs().contains("after waiting for 1.0 secs, endUsing: callback for com.example.sundial never fired. "
                                "Giving up and hoping the next load attempt works"));
    // The second begin-use was requested while the first was still unanswered. This is the state
    // the test needs: two loads for one app, of which only the newer may decide over the pending
    // calls.
    EXPECT_EQ(hostRequests("beginUsing"), 2u);
    ASSERT_EQ(cm().pendingCallsForServerIdentifier(kApp)->size(), 17u);

    // The stuck begin-use fails now: its load was replaced and the calls are not its to drop.
    ASSERT_TRUE(host().releaseHeldAnswer());
    drain();
    EXPECT_TRUE(logs().contains("could not activate plugin com.example.sundial.wristextension (error:"));
    // The empty fallback makes a missing list show up as size 0 in the comparison, where reading
    // an empty optional directly would not be allowed.
    EXPECT_EQ(cm().pendingCallsForServerIdentifier(kApp).value_or(std::vector<MRNPlugInCall>{}).size(), 17u);
    ASSERT_NE(cm().extensionForAppIdentifier(kApp), nullptr);
    // The other held answers now come through: the late end of use, whose callback is logged after
    // the wait for it was given up, and the second begin-use, which launches the extension.
    host().setHoldsAnswers(false);
    drain();
    EXPECT_TRUE(logs().contains("got plugInExited: callback for com.example.sundial"));
    EXPECT_FALSE(logs().contains("Just dropping"));
    ASSERT_TRUE(plugIn_->isActive());
    std::vector<std::string> calls;
    for (const auto& seen : extension_->seen)
        if (seen != "began" && seen != "direction:0") calls.push_back(seen);
    std::vector<std::string> expected{"connected:C1"};
    expected.insert(expected.end(), 16, "reset:C1");
    EXPECT_EQ(calls, expected);
}

// An error from the host must not cost the app its discovery, because later calls depend on that
// entry to find an extension that turns up afterwards.
TEST_F(PlugInManagerTest, ADiscoveryErrorOtherThanCancellationIsLoggedAndTheDiscoveryGoesOn) {
    host().withdraw(plugIn_);
    manager_->appDidFinishLaunching(kApp, kClient);
    drain();
    host().reportErrorToDiscoveries(kestros::Error("com.example.hosterror", 5, "host busy"));
    drain();
    EXPECT_TRUE(logs().contains("Got error from continuous discovery for com.example.sundial:"));
    EXPECT_TRUE(logs().contains("Got non-cancel error from continuous discovery for com.example.sundial:"));
    EXPECT_TRUE(manager_->hasDiscoveryForTesting(kApp));
    // It still finds the extension once there is one.
    host().publish(plugIn_);
    // The launch call cannot be expected here: a discovery that finds nothing drops the calls held
    // at that moment. A new call shows that the surviving discovery picks up the plug-in.
    manager_->appDidResetContents(kApp, kClient);
    drain();
    EXPECT_TRUE(plugIn_->isActive());
}

// With no record there is no client list to empty, so the removal of the connection itself has to
// stop the watch.
TEST_F(PlugInManagerTest, TheLastConnectionGoingBeforeAnyRecordStopsTheDiscovery) {
    host().withdraw(plugIn_);  // the discovery finds nothing yet and keeps watching
    manager_->appDidFinishLaunching(kApp, kClient);
    drain();
    ASSERT_EQ(cm().extensionForAppIdentifier(kApp), nullptr);
    ASSERT_TRUE(manager_->hasDiscoveryForTesting(kApp));
    ASSERT_EQ(host().runningDiscoveryCount(), 1u);

    manager_->removeLocalConnectionWithIdentifier(kApp, kClient);
    drain();
    // Both sides are checked: the manager's entry and the host's count. Forgetting the entry alone
    // would leave the host watching, and a later publish would start an extension nobody asked
    // for.
    EXPECT_FALSE(manager_->hasDiscoveryForTesting(kApp));
    EXPECT_EQ(host().runningDiscoveryCount(), 0u);
    // An extension installed now starts nothing.
    host().publish(plugIn_);
    drain();
    EXPECT_EQ(hostRequests("beginUsing"), 0u);
}

// One first attempt and five retries make six begin-uses. The first advance stops 10 ms short of
// the shortest delay, and ten steps of 12 seconds then leave more than enough time for five delays
// of at most 11.98 seconds.
TEST_F(PlugInManagerTest, BeginUseRefusedWithCouldNotActivateIsRetriedFiveTimesTenToTwelveSecondsApart) {
    refusals_ = 100;
    manager_->appDidFinishLaunching(kApp, kClient);
    drain();
    EXPECT_EQ(beginUses_, 1);
    advance(9990ms);
    EXPECT_EQ(beginUses_, 1);
    for (int i = 0; i < 10; ++i) advance(12s);
    ASSERT_EQ(beginUses_, 6);
    // The gaps are measured from one attempt to the next on the monotonic clock, so the size of
    // the advance steps does not enter into them.
    for (size_t i = 1; i < beginUseTimes_.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(beginUseTimes_[i] - beginUseTimes_[i - 1], int64_t(10e9));
        EXPECT_LE(beginUseTimes_[i] - beginUseTimes_[i - 1], int64_t(11.98e9));
    }
    // Five refusals announce a retry. The sixth logs the error form of the line instead, and the
    // call held since the start is dropped and the record removed.
    EXPECT_EQ(logs().count("could not activate plugin com.example.sundial.wristextension. Retry in "), 5u);
    EXPECT_TRUE(logs().contains("could not activate plugin com.example.sundial.wristextension (error:"));
    EXPECT_TRUE(logs().contains("Got nil extension for com.example.sundial. Just dropping 1 pended calls"));
    EXPECT_EQ(cm().extensionForAppIdentifier(kApp), nullptr);
    EXPECT_FALSE(cm().callsArePendedForServerIdentifier(kApp));
    // Long enough for several more delays, so a seventh attempt would show.
    advance(60s);
    EXPECT_EQ(beginUses_, 6);
    EXPECT_TRUE(extension_->seen.empty());
}

TEST_F(PlugInManagerTest, AnotherRefusalOrNoExtensionAtAllDropsThePendingCallsAtOnce) {
    refusals_ = 1;
    // Any code other than could-not-activate serves here; the load must end without a retry.
    refusalCode_ = 3;
    manager_->appDidFinishLaunching(kApp, kClient);
    drain();
    EXPECT_EQ(beginUses_, 1);
    EXPECT_TRUE(logs().contains("Got nil extension for com.example.sundial. Just dropping 1 pended calls"));
    // Longer than the longest retry delay, so a retry that had been scheduled would have been
    // counted by now.
    advance(20s);
    EXPECT_EQ(beginUses_, 1);

    TearDown();
    SetUp();
    MRNPlugInDebugLogging::setEnabled(true);
    host().withdraw(plugIn_);
    manager_->appDidFinishLaunching(kApp, kClient);
    drain();
    EXPECT_TRUE(logs().contains("### No plugin found for com.example.sundial"));
    EXPECT_TRUE(logs().contains("Got nil extension for com.example.sundial. Just dropping 1 pended calls"));
    EXPECT_EQ(beginUses_, 0);
}

TEST_F(PlugInManagerTest, ANewVersionEndsTheRunningExtensionAndTheFirstLoadCompletionDeliversToTheNewOne) {
    // The old process exits when its use ends: its exit must not end the new version's use.
    host().setEndUsingEndsProcesses(true);
    startExtension();
    auto old = plugIn_;
    auto newer = PlugIn::create(kExt, Value::dictionary({{kMRNAppBundleIdentifierAttribute, Value(kApp)}}));
    // The old plug-in is withdrawn and the new one published before the queues run, so the running
    // discovery meets the exchange as an update and not as an extension that is gone.
    host().withdraw(old);
    host().publish(newer);
    drain();
    EXPECT_FALSE(old->isActive());
    EXPECT_TRUE(newer->isActive());
    // One end of use for two begin-uses. A second one would mean that the exit of the old process,
    // noticed through its change callback, had been taken for an exit of the new extension.
    EXPECT_EQ(hostRequests("endUsing"), 1u);
    EXPECT_EQ(hostRequests("beginUsing"), 2u);
    auto record = cm().extensionForAppIdentifier(kApp);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->plugin(), newer);
    EXPECT_TRUE(manager_->hasDiscoveryForTesting(kApp));
    // "willEnd" comes from the old plug-in and "began" from the new one. The launch call is not
    // repeated, since it had already been delivered.
    EXPECT_EQ(extension_->seen, (std::vector<std::string>{"willEnd", "began"}));

    // What is pended from now on reaches the new version.
    extension_->seen.clear();
    manager_->appDidResetContents(kApp, kClient);
    drain();
    EXPECT_EQ(extension_->seen, std::vector<std::string>{"reset:C1"});
}

TEST_F(PlugInManagerTest, TheLastClientGoingEndsTheExtensionAndAnExitOfItsOwnForgetsIt) {
    MRNPlugInDebugLogging::setEnabled(true);
    startExtension();
    manager_->appDidResetContents(kApp, "C2");
    drain();
    // C2 is still connected, so the record and the process stay. The extension is given up only
    // when the last client goes.
    manager_->removeLocalConnectionWithIdentifier(kApp, kClient);
    drain();
    EXPECT_NE(cm().extensionForAppIdentifier(kApp), nullptr);
    EXPECT_TRUE(plugIn_->isActive());
    manager_->removeLocalConnectionWithIdentifier(kApp, "C2");
    drain();
    EXPECT_EQ(cm().extensionForAppIdentifier(kApp), nullptr);
    EXPECT_FALSE(manager_->hasDiscoveryForTesting(kApp));
    EXPECT_TRUE(plugIn_->isActive());  // left to the platform
    EXPECT_EQ(hostRequests("endUsing"), 1u);
    EXPECT_EQ(hostRequests("signal"), 0u);  // the kill switch is off
    EXPECT_TRUE(logs().contains(
        "Not killing extension com.example.sundial because \"MRNKillExtensionsAfterEndUsing\" default is set to NO"));
    EXPECT_EQ(extension_->seen.back(), "willEnd");

    // An extension that exits by itself: its change callback ends use.
    plugIn_->simulateExit();
    // The exit just above stops the process that the platform had kept running. The manager had
    // already forgotten that extension, so the exit adds no end of use: the total of 2 further
    // down is one for each of the two starts.
    startExtension();
    auto record = cm().extensionForAppIdentifier(kApp);
    ASSERT_NE(record, nullptr);
    plugIn_->simulateExit();
    drain();
    EXPECT_EQ(cm().extensionForAppIdentifier(kApp), nullptr);
    EXPECT_TRUE(logs().contains("plugin com.example.sundial, notificationBlock: active=0"));
    EXPECT_EQ(hostRequests("endUsing"), 2u);
    EXPECT_TRUE(logs().contains("### plugInExited - endUsing:com.example.sundial, error:(null)"));
    EXPECT_EQ(extension_->seen, std::vector<std::string>{});  // no longer running: nothing sent
}

TEST_F(PlugInManagerTest, EndingAnExtensionThatDoesNotRunSendsAndKillsNothing) {
    refusals_ = 1;
    refusalCode_ = 3;
    manager_->appDidFinishLaunching(kApp, kClient);
    drain();
    // The refused load left no record behind. This one is put in by hand, with a client, so that
    // removing the connection takes the path for the last client while the process is not running.
    auto record = MRNPlugInExtension::create(plugIn_, kApp);
    cm().setExtension(record, kApp);
    record->addActiveClientIdentifier(kClient);
    manager_->removeLocalConnectionWithIdentifier(kApp, kClient);
    drain();
    EXPECT_EQ(hostRequests("endUsing"), 0u);
    EXPECT_EQ(hostRequests("signal"), 0u);
    EXPECT_TRUE(extension_->seen.empty());
}

TEST_F(PlugInManagerTest, TheKillSwitchDecidesAfterAnEndOfUseWhileAnExplicitKillAlwaysKills) {
    // Switch on: the exit kills the extension's process.
    kestros::prefs::setAppValue(kMRNKillExtensionsAfterEndUsingKey, Value(true), kMRNDaemonDomain);
    startExtension();
    // Read before the exit, because the log line is checked against it afterwards. The pid is that
    // of the test process itself, as the responder launches the extension under getpid().
    const int32_t pid = plugIn_->pid();
    manager_->plugInExited(kApp, nullptr);
    drain();
    EXPECT_TRUE(logs().contains(fmt::format("Successfully killed extension with pid {} for {}", pid, kApp)));
    // 0 stands for no known pid. A remembered pid would let a later bring-up take an assertion on
    // a process that has been killed.
    EXPECT_EQ(cm().lastKnownPidForExtensionWithIdentifier(kApp), 0);

    // Switch off (read once per process: a new manager): no kill, the refusal line.
    TearDown();
    SetUp();
    startExtension();
    manager_->plugInExited(kApp, nullptr);
    drain();
    EXPECT_EQ(hostRequests("signal"), 0u);
    EXPECT_TRUE(logs().contains(fmt::format("Not killing extension {} with pid {} because \"MRNKillExtensionsAfterEndUsing\" "
                                            "default is set to NO",
                                            kApp, ::getpid())));

    // An explicit kill ignores the switch; a process the kernel refuses goes through the host.
    startExtension();
    manager_->killExtensionProcessForApplicationWithIdentifier(kApp);
    EXPECT_FALSE(plugIn_->isActive());
    EXPECT_EQ(hostRequests("signal"), 1u);
    // This plug-in claims a pid that does not exist, so the direct signal fails and the manager
    // has to fall back to the host's "kill" request. It needs no app attribute because its record
    // is put in by hand and no discovery has to find it.
    auto gone = PlugIn::create(kExt);
    gone->simulateLaunch(kGonePid, nullptr, extension_);
    cm().removeExtensionForAppIdentifier(kApp);
    cm().setExtension(MRNPlugInExtension::create(gone, kApp), kApp);
    manager_->killExtensionProcessForApplicationWithIdentifier(kApp);
    EXPECT_TRUE(logs().contains(fmt::format("Tried to kill extension with pid {} for {}, but got error", kGonePid, kApp)));
    EXPECT_EQ(hostRequests("kill"), 1u);
    EXPECT_FALSE(gone->isActive());
}

// The localization chosen for the app comes first: fa, he and ar give 1 whatever the arguments
// say. For en the value after the force flag decides, and a flag that is repeated or has no value
// is tolerated. If the localization is not recognised, no direction is sent, not even a forced
// one.
TEST_F(PlugInManagerTest, InterfaceInfoSendsTheLayoutDirectionOfTheLocalizationOrOfTheLaunchArguments) {
    struct Case {
        const char* name;
        const char* localization;
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {"Farsi ignores the arguments", "fa", {kMRNForceRightToLeftArgument, "NO"}, "direction:1"},
        {"Hebrew", "he", {}, "direction:1"},
        {"Arabic ignores the arguments", "ar", {kMRNForceRightToLeftArgument, "NO"}, "direction:1"},
        {"forced right to left", "en", {"-x", kMRNForceRightToLeftArgument, "YES"}, "direction:1"},
        {"flag repeated before its value", "en", {kMRNForceRightToLeftArgument, kMRNForceRightToLeftArgument, "YES"}, "direction:1"},
        {"forced off", "en", {kMRNForceRightToLeftArgument, "NO"}, "direction:0"},
        {"flag without value", "en", {kMRNForceRightToLeftArgument}, "direction:0"},
        {"no arguments", "en", {}, "direction:0"},
        {"encoding unknown: nothing", "xx", {kMRNForceRightToLeftArgument, "YES"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt so that the bundle holds just the case's localization and de. With
        // de also present and preferred second, the result shows that the first preference is
        // followed.
        std::filesystem::remove_all(bundle_);
        std::filesystem::create_directories(bundle_ / (std::string(c.localization) + ".lproj"));
        std::filesystem::create_directories(bundle_ / "de.lproj");
        kestros::bundle::setPreferredLanguages({c.localization, "de"});
        // Set anew in each round, as the arguments stay with the app identifier and would
        // otherwise carry over from the case before.
        cm().setExtensionForAppIdentifierLaunchArgs(kApp, c.args);
        extension_->seen.clear();
        // Called directly, without the send queue, so the result is there without a drain().
        manager_->sendInterfaceInfo(extension_, kApp);
        if (c.expected)
            EXPECT_EQ(extension_->seen, std::vector<std::string>{c.expected});
        else
            EXPECT_TRUE(extension_->seen.empty());
    }
    // The preferred languages are a process-wide setting and would reach the tests that follow.
    kestros::bundle::setPreferredLanguages({});
    extension_->seen.clear();
    manager_->sendInterfaceInfo(extension_, "com.example.missing");
    EXPECT_TRUE(extension_->seen.empty());
    EXPECT_TRUE(logs().contains(
        "Unable to locate app bundle for com.example.missing to determine layout direction. (installed:0)"));
}

TEST_F(PlugInManagerTest, ARemoteDebugLaunchMarksANativeAppAndAnExtensionStartedLaterGetsItsArguments) {
    manager_->appRemoteLaunchWithIdentifier(kPlainApp, Value::dictionary({}), Value::array({}));
    EXPECT_TRUE(logs().contains("Unable to find a native plugin for identifier com.example.lantern"));
    EXPECT_FALSE(cm().extensionForAppIdentifierIsDebugging(kPlainApp));

    // The remote launch itself starts nothing; it only stores the mark and the arguments under the
    // app identifier. They have to be there before the hand-over below, which passes them on at
    // begin-use and marks the new record as debugged.
    manager_->appRemoteLaunchWithIdentifier(kApp, Value::dictionary({{"K", Value("v")}}), Value::array({Value("-a")}));
    EXPECT_TRUE(cm().extensionForAppIdentifierIsDebugging(kApp));
    EXPECT_EQ(cm().extensionForAppIdentifierLaunchArgs(kApp), (std::vector<std::string>{"-a"}));
    manager_->appDidFinishLaunching(kApp, kClient);
    drain();
    ASSERT_FALSE(extension_->seen.empty());
    EXPECT_EQ(extension_->seen.front(), "began:args");
    EXPECT_TRUE(cm().extensionForAppIdentifier(kApp)->applicationDebugging());

    // Only the debugging mark is taken back. An extension started after this would still get the
    // stored arguments.
    manager_->appRemoteTerminateWithIdentifier(kApp);
    EXPECT_FALSE(cm().extensionForAppIdentifierIsDebugging(kApp));
    EXPECT_EQ(cm().extensionForAppIdentifierLaunchArgs(kApp), (std::vector<std::string>{"-a"}));  // kept
}

// --- Relays -------------------------------------------------------------------------------------

TEST_F(PlugInManagerTest, TwoActiveClientsKeepTheRecordActiveUntilBothResignThenTheAssertionGoesASecondLater) {
    startExtension();
    manager_->appDidBecomeActive(kApp, "A");
    manager_->appDidBecomeActive(kApp, "B");
    drain();
    auto record = cm().extensionForAppIdentifier(kApp);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->applicationIsActive());
    // One post for each hand-over, even where the overall state stays the same: B becoming active
    // changes nothing for the record, and A resigning does not either, yet both are counted.
    EXPECT_EQ(activeUIPosts_, 2);
    manager_->appWillResignActive(kApp, "A");
    drain();
    EXPECT_TRUE(record->applicationIsActive());
    manager_->appWillResignActive(kApp, "B");
    drain();
    EXPECT_FALSE(record->applicationIsActive());
    EXPECT_EQ(activeUIPosts_, 4);
    EXPECT_EQ(extension_->seen, (std::vector<std::string>{"active:A", "active:B", "resign:A", "resign:B"}));
    EXPECT_TRUE(logs().contains("Posting com.quillon.marionel.extensionActiveUIStateDidChange"));
    // The assertion is released by a check one second after the last resignation: still held at
    // 900 ms, gone at 1100 ms.
    advance(900ms);
    EXPECT_NE(record->processAssertion(), nullptr);
    advance(200ms);
    EXPECT_EQ(record->processAssertion(), nullptr);

    // A glance in progress keeps it.
    manager_->appDidBecomeActive(kApp, "A");
    drain();
    // The glance has to begin before the resignation, so that the check a second later finds it
    // under way.
    manager_->appDidBeginBackgroundGlanceUpdate(kApp, "A");
    manager_->appWillResignActive(kApp, "A");
    drain();
    advance(2s);
    EXPECT_NE(record->processAssertion(), nullptr);
}

TEST_F(PlugInManagerTest, AResignationForAnExtensionThatDoesNotRunChangesNothing) {
    // The active flag is set by hand, without an extension running. A resignation that cleared it
    // would also have to post, so the flag and the post count are checked together.
    cm().setExtensionForAppIdentifierClientIdentifierAppIsActive(kApp, kClient, true);
    manager_->appWillResignActive(kApp, kClient);
    drain();
    EXPECT_TRUE(cm().extensionForAppIdentifierIsAppActive(kApp));
    EXPECT_EQ(hostRequests("beginUsing"), 0u);
    EXPECT_EQ(activeUIPosts_, 0);
}

TEST_F(PlugInManagerTest, AGlanceUpdateMarksAndPostsButStartsNothing) {
    manager_->appDidBeginBackgroundGlanceUpdate(kApp, kClient);
    drain();
    EXPECT_TRUE(cm().extensionForAppIdentifierIsGlanceBackgroundLoading(kApp));
    EXPECT_EQ(activeUIPosts_, 1);
    EXPECT_EQ(hostRequests("beginUsing"), 0u);
    // Each variable starts with the opposite of the value expected, so that an output the call
    // does not write fails the test.
    bool active = true, glance = false, notificationUI = true;
    manager_->fetchExtensionUIActiveStateForBundleID(kApp, &active, &glance, &notificationUI);
    EXPECT_FALSE(active);
    EXPECT_TRUE(glance);
    EXPECT_FALSE(notificationUI);
    manager_->fetchExtensionUIActiveStateForBundleID(kApp, nullptr, nullptr, nullptr);  // reads, writes nothing
    // The end takes effect and is posted within the call; no drain() is needed before the two
    // checks.
    manager_->appDidEndBackgroundGlanceUpdate(kApp, kClient);
    EXPECT_FALSE(cm().extensionForAppIdentifierIsGlanceBackgroundLoading(kApp));
    EXPECT_EQ(activeUIPosts_, 2);

    manager_->appDidBeginBackgroundGlanceUpdate(kPlainApp, kClient);
    EXPECT_TRUE(logs().contains("Unable to find a native plugin for identifier com.example.lantern"));
    EXPECT_FALSE(cm().extensionForAppIdentifierIsGlanceBackgroundLoading(kPlainApp));
    EXPECT_EQ(activeUIPosts_, 2);
}

// The request's "3c" entry tells the kind: "3b" begins a wake and "3e" ends it. The begin and any
// other kind go to the extension together with the caller's completion. The end is handled by the
// manager alone, so a caller must not wait for its completion.
TEST_F(PlugInManagerTest, ComplicationRequestsWakeRelayAndEndWakeNeverAnswers) {
    startExtension();
    auto record = cm().extensionForAppIdentifier(kApp);
    int answered = 0;
    auto completion = [&](const Value&) { ++answered; };
    manager_->sendNativeComplicationRequest(Value::dictionary({{"3c", Value("3b")}}), kApp, kClient, completion);
    drain();
    EXPECT_TRUE(record->keepComplicationExtensionAwake());
    EXPECT_TRUE(logs().contains("NativeComplications Received MRNNativeComplicationBeginWake  com.example.sundial pluginIdentifier C1"));
    manager_->sendNativeComplicationRequest(Value::dictionary({{"3c", Value("3x")}}), kApp, kClient, completion);
    manager_->sendNativeComplicationRequest(Value::dictionary({{"3c", Value("3e")}}), kApp, kClient, completion);
    drain();
    EXPECT_FALSE(record->keepComplicationExtensionAwake());
    EXPECT_EQ(extension_->seen, (std::vector<std::string>{"complication:3b", "complication:3x"}));
    for (auto& f : extension_->complicationCompletions) f(Value());
    EXPECT_EQ(answered, 2);  // the extension's two answers, none for the end-wake

    manager_->sendNativeComplicationRequest(Value("not a dictionary"), kApp, kClient, completion);
    drain();
    EXPECT_EQ(extension_->seen.back(), "complication:?");
}

// The debug line is written during the call itself, while the hand-over to the extension waits for
// the send queue; the drain() sits between the two checks for that reason. C2 is not the client
// that started the extension, so the suffix shows that the caller's identifier is passed through.
TEST_F(PlugInManagerTest, EachRelayHandsItsCallToTheRunningExtensionAfterItsDebugLine) {
    startExtension();
    struct Case {
        const char* name;
        std::function<void()> relay;
        const char* debugLine;
        const char* sent;
    };
    const Value note = Value::dictionary({{"aps", Value("alert")}});
    const Case cases[] = {
        {"remote notification", [&] { manager_->appDidReceiveRemoteNotification(kApp, note, "C2"); },
         "### app:com.example.sundial didReceiveRemoteNotification:, client:C2", "remote:C2"},
        {"local notification", [&] { manager_->appDidReceiveLocalNotification(kApp, note, "C2"); },
         "### app:com.example.sundial didReceiveLocalNotification:, client:C2", "local:C2"},
        {"data connection up", [&] { manager_->didActivateDataConnection(kApp, "C2"); },
         "### didActivateDataConnection:com.example.sundial, client:C2", "dataActive:C2"},
        {"data connection going", [&] { manager_->willDeactivateDataConnection(kApp, "C2"); },
         "### willDeactivateDataConnection:com.example.sundial, client:C2", "dataResign:C2"},
        {"data", [&] { manager_->sendDataToCompanion(Bytes{'o', 'k'}, kApp, "C2"); },
         "### sendDataToCompanion:com.example.sundial, client:C2, data:2", "data:ok:C2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        extension_->seen.clear();
        c.relay();
        EXPECT_TRUE(logs().contains(c.debugLine));
        drain();
        EXPECT_EQ(extension_->seen, std::vector<std::string>{c.sent});
    }
}

TEST_F(PlugInManagerTest, AnExtensionsDataForItsAppGoesToTheAppServerWithItsDebugLine) {
    startExtension();
    // The host principal is the object through which the extension talks back to the daemon. The
    // cast checks that it offers the protocol an extension expects.
    auto host = std::dynamic_pointer_cast<MRNCompanionAppServerProtocol>(plugIn_->hostPrincipal());
    ASSERT_NE(host, nullptr);
    host->sendData(Bytes{1, 2, 3}, kApp, {"C1", "C2"});
    EXPECT_TRUE(logs().contains("### extension -> app sendData:3, identifier:com.example.sundial clientIdentifiers:C1"));
    // Without an app server in this process the data goes nowhere, and nothing breaks.
    host->sendData(Bytes{}, kApp, {});
    EXPECT_TRUE(logs().contains("### extension -> app sendData:0, identifier:com.example.sundial clientIdentifiers:(null)"));
}

TEST_F(PlugInManagerTest, AGlanceEndingForARunningExtensionReleasesItsAssertionASecondLater) {
    startExtension();
    auto record = cm().extensionForAppIdentifier(kApp);
    ASSERT_NE(record, nullptr);
    manager_->appDidBeginBackgroundGlanceUpdate(kApp, kClient);
    drain();
    auto glance = record->processAssertion();
    ASSERT_NE(glance, nullptr);
    // An extension that already runs has its process assertion exchanged for one of the glance
    // kind, recognised by its flags and reason.
    EXPECT_EQ((MRNAssertionKind{glance->flags(), glance->reason()}), kMRNGlanceAssertion);
    manager_->appDidEndBackgroundGlanceUpdate(kApp, kClient);
    drain();
    EXPECT_NE(record->processAssertion(), nullptr);
    advance(900ms);
    EXPECT_NE(record->processAssertion(), nullptr);  // the glance kind lasts far longer than this
    // 900 + 100 ms reach exactly one second, and the release is due at that moment, not after it.
    advance(100ms);
    EXPECT_EQ(record->processAssertion(), nullptr);
}

TEST_F(PlugInManagerTest, ABeginWakeTakesTheComplicationAssertionsAndAnEndWakeReleasesThem) {
    startExtension();
    auto record = cm().extensionForAppIdentifier(kApp);
    ASSERT_NE(record, nullptr);
    manager_->sendNativeComplicationRequest(Value::dictionary({{"3c", Value("3b")}}), kApp, kClient, nullptr);
    drain();
    auto process = record->processAssertion();
    // A wake takes two separate assertions, one for the process and one for the complication. The
    // local pointer keeps the second object alive after the record has let go of it, so that
    // isValid() below can show it was ended and not merely forgotten.
    auto complication = record->complicationAssertion();
    ASSERT_NE(process, nullptr);
    ASSERT_NE(complication, nullptr);
    EXPECT_EQ((MRNAssertionKind{process->flags(), process->reason()}), kMRNComplicationProcessAssertion);
    EXPECT_EQ((MRNAssertionKind{complication->flags(), complication->reason()}), kMRNComplicationAssertion);
    manager_->sendNativeComplicationRequest(Value::dictionary({{"3c", Value("3e")}}), kApp, kClient, nullptr);
    drain();
    EXPECT_TRUE(logs().contains("NativeComplications Received MRNNativeComplicationEndWake  com.example.sundial pluginIdentifier C1"));
    EXPECT_EQ(record->complicationAssertion(), nullptr);
    EXPECT_FALSE(complication->isValid());
}

// The 1-second release check is not scheduled while a complication is kept awake: neither the
// resignation of the last active client nor the end of a glance ends the process assertion then.
// (The app is debugged, so that the assertion taken has no short limit of its own.)
TEST_F(PlugInManagerTest, AnAwakeComplicationKeepsTheAssertionThroughAResignationAndAGlancesEnd) {
    // This has to come before the start, since the record takes over the debugging mark when the
    // extension is loaded.
    manager_->appRemoteLaunchWithIdentifier(kApp, Value::dictionary({}), Value::array({}));
    startExtension();
    auto record = cm().extensionForAppIdentifier(kApp);
    ASSERT_NE(record, nullptr);
    manager_->appDidBecomeActive(kApp, "A");
    manager_->sendNativeComplicationRequest(Value::dictionary({{"3c", Value("3b")}}), kApp, kClient, nullptr);
    drain();
    ASSERT_TRUE(record->keepComplicationExtensionAwake());

    manager_->appWillResignActive(kApp, "A");
    drain();
    EXPECT_FALSE(record->applicationIsActive());
    // Twice the delay of the release check, so a check that had been scheduled would have run.
    advance(2s);
    EXPECT_NE(record->processAssertion(), nullptr) << "after the resignation";

    manager_->appDidBeginBackgroundGlanceUpdate(kApp, kClient);
    manager_->appDidEndBackgroundGlanceUpdate(kApp, kClient);
    drain();
    advance(2s);
    EXPECT_NE(record->processAssertion(), nullptr) << "after the glance";

    // With the complication asleep again the same glance end releases it a second later.
    manager_->sendNativeComplicationRequest(Value::dictionary({{"3c", Value("3e")}}), kApp, kClient, nullptr);
    manager_->appDidBeginBackgroundGlanceUpdate(kApp, kClient);
    manager_->appDidEndBackgroundGlanceUpdate(kApp, kClient);
    drain();
    advance(1100ms);
    EXPECT_EQ(record->processAssertion(), nullptr);
}

// A hand-over without an app is logged as an error and goes on: nothing can be found for it, so
// its call is dropped with the others of that load.
TEST_F(PlugInManagerTest, AHandOverWithoutAServerIdentifierIsLoggedAndGoesOn) {
    bool ran = false;
    // The empty identifier is carried along as a key like any other. The load for it finds
    // nothing, its one call is dropped without being run, and no list may stay behind under the
    // empty key.
    manager_->sendToPlugin("", "C9", [&](const std::shared_ptr<MRNRemoteInterfaceProtocol>&) { ran = true; });
    drain();
    EXPECT_TRUE(logs().contains("serverIdentifier should not be nil here! clientIdentifier=C9"));
    EXPECT_TRUE(logs().contains("Got nil extension for . Just dropping 1 pended calls"));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(cm().callsArePendedForServerIdentifier(""));
}

TEST_F(PlugInManagerTest, DiscoveryBeginsUsingTheRecordsOwnPlugInWithABringUpAssertionAndASecondLoadBails) {
    // A record of this very plug-in is kept, and its process ran before as this pid.
    auto record = MRNPlugInExtension::create(plugIn_, kApp);
    cm().setExtension(record, kApp);
    // The extension is not running yet, so its plug-in has no pid to offer. The last known one,
    // here the test process, is what the bring-up assertion can be taken on before the launch.
    cm().setLastKnownPid(static_cast<int32_t>(::getpid()), kApp);
    std::vector<MRNPlugInExtensionPtr> completed;
    manager_->loadAndBeginUsingPlugIn(kApp, [&](const MRNPlugInExtensionPtr& e) { completed.push_back(e); });
    drain();
    EXPECT_TRUE(logs().contains("### existing plugin com.example.sundial, plugin:"));
    EXPECT_NE(record->bringupAssertion(), nullptr);
    ASSERT_EQ(completed.size(), 1u);
    // The completion gets the record that was already stored. Since the discovery found the very
    // same plug-in, a second record for it would split its clients and assertions.
    EXPECT_EQ(completed[0], record);
    EXPECT_TRUE(plugIn_->isActive());

    // The entry of the first load is still there, so this one ends early and its completion is not
    // called. It would add a null pointer, and the size staying at 1 shows that it did not.
    manager_->loadAndBeginUsingPlugIn(kApp, [&](const MRNPlugInExtensionPtr&) { completed.push_back(nullptr); });
    drain();
    EXPECT_TRUE(logs().contains("_discovery already has an entry for com.example.sundial, but we got here somehow. this "
                                "shouldn't have happened. bailing"));
    EXPECT_EQ(completed.size(), 1u);
    EXPECT_TRUE(manager_->hasDiscoveryForTesting(kApp));
}

TEST_F(PlugInManagerTest, AnExtensionReachesItsHostOnlyForItsOwnApp) {
    startExtension();
    auto host = std::dynamic_pointer_cast<MRNCompanionAppServerProtocol>(plugIn_->hostPrincipal());
    ASSERT_NE(host, nullptr);
    // The host principal belongs to the extension of one app and compares the identifier it is
    // given. A call for another app is logged and dropped before it can set a mark or post a
    // change.
    host->extensionDidBeginNotificationUICreation(kPlainApp);
    EXPECT_FALSE(cm().extensionForAppIdentifierIsCreatingNotificationUI(kPlainApp));
    EXPECT_TRUE(logs().contains(
        "extension of com.example.sundial called extensionDidBeginNotificationUICreation for com.example.lantern; dropped"));
    EXPECT_EQ(activeUIPosts_, 0);
    host->extensionDidBeginNotificationUICreation(kApp);
    EXPECT_TRUE(cm().extensionForAppIdentifierIsCreatingNotificationUI(kApp));
    EXPECT_EQ(activeUIPosts_, 1);
}

TEST_F(PlugInManagerTest, TheExtensionsOwnCallsMarkNotificationUIAndANotificationFetchAlwaysFails) {
    manager_->extensionDidBeginNotificationUICreation(kApp);
    EXPECT_TRUE(cm().extensionForAppIdentifierIsCreatingNotificationUI(kApp));
    manager_->extensionDidEndNotificationUICreation(kApp);
    EXPECT_FALSE(cm().extensionForAppIdentifierIsCreatingNotificationUI(kApp));
    EXPECT_EQ(activeUIPosts_, 2);

    std::optional<kestros::Error> error;
    bool called = false;
    // The two results must both be empty and the error set. They are stored and checked after the
    // drain() because the completion runs later, on another queue.
    manager_->fetchNotificationForNotificationID("N1", [&](const auto& a, const auto& b, const auto& e) {
        called = !a && !b;
        error = e;
    });
    EXPECT_FALSE(called);  // on a background queue
    drain();
    EXPECT_TRUE(called);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), MRNError::errorWithCode(1).domain());
    EXPECT_EQ(error->code(), 1);
    EXPECT_TRUE(logs().contains(
        "We were asked for notification N1 for a VNK2 app, but this should only ever be called for VNK1 apps"));
}

TEST_F(PlugInManagerTest, TheDebugSwitchFollowsTheLogsDebugFlagAtCreationAndOnSIGUSR2) {
    EXPECT_TRUE(MRNLogs::debugLogLevel());  // console level 7
    EXPECT_TRUE(MRNPlugInDebugLogging::enabled());
    // Switched off by hand while the log's flag still says debug, so the signal has something to
    // change. SIGUSR2 ends a process by default, so raising it relies on the manager from SetUp()
    // handling it.
    MRNPlugInDebugLogging::setEnabled(false);
    ::raise(SIGUSR2);
    drain();
    EXPECT_TRUE(MRNPlugInDebugLogging::enabled());
    EXPECT_TRUE(logs().contains("### gadrelappd logging enabled"));

    // Debugging turned off in the preferences: the next signal turns the lines off.
    kestros::prefs::setAppValue("ConsoleLoggingLevel", Value(5), kMRNDaemonDomain);
    // Both levels are lowered, so that neither the console nor the file still asks for debug
    // lines.
    kestros::prefs::setAppValue("FileLoggingLevel", Value(5), kMRNDaemonDomain);
    MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
    ASSERT_FALSE(MRNLogs::debugLogLevel());
    ::raise(SIGUSR2);
    drain();
    EXPECT_FALSE(MRNPlugInDebugLogging::enabled());
    EXPECT_TRUE(logs().contains("### gadrelappd logging disabled"));
    // Earlier lines are removed first; otherwise the check below could not tell an old debug line
    // from a new one.
    logs().clear();
    manager_->appDidResetContents(kApp, kClient);
    drain();
    EXPECT_FALSE(logs().contains("### appDidResetContents"));
}

// With real worker threads: apps' calls come from several queues at once while the extension starts.
class LockedExtension : public FakeExtension {
public:
    // Worker threads append while the main thread polls count(), so writing, counting and the
    // final read of seen all take the same mutex.
    void receiveData(const Bytes& data, const std::string& from) override {
        std::lock_guard l(m);
        FakeExtension::receiveData(data, from);
    }
    // No "began" line, and the layout direction below is ignored too. seen then holds nothing but
    // data lines, and count() can be compared directly with the number of calls sent.
    bool respondsToExtensionDidBeginUsing() const override { return false; }
    void layoutDirection(int64_t) override {}
    size_t count() {
        std::lock_guard l(m);
        return seen.size();
    }
    std::mutex m;
};

class ThreadedPlugInManagerTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Same order as in the other fixture, but without the log set-up or a bundle folder, and with
    // a responder that accepts every begin-use. The extension is created by its member
    // initializer, which is enough as long as SetUp() runs once per object.
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ExtensionHost::resetForTesting();
        MRNGadrelPlugInManager::resetForTesting();
        workspace_ = std::make_shared<kestros::install::SimulatedApplicationWorkspace>();
        kestros::install::ApplicationWorkspace::setShared(workspace_);
        kestros::install::ApplicationProxy proxy;
        proxy.bundleIdentifier = kApp;
        proxy.wristKitApp = true;
        proxy.plugIns.push_back({kExt, kMRNNativeExtensionPoint, {}, {}});
        workspace_->registerApplication(proxy);
        auto p = PlugIn::create(kExt, Value::dictionary({{kMRNAppBundleIdentifierAttribute, Value(kApp)}}));
        ExtensionHost::defaultHost().publish(p);
        ExtensionHost::defaultHost().setBeginUseResponder([this](const kestros::bundle::PlugInPtr& plugIn) {
            plugIn->simulateLaunch(static_cast<int32_t>(::getpid()), nullptr, extension_);
            return std::optional<kestros::Error>();
        });
        manager_ = MRNGadrelPlugInManager::sharedPlugInManager();
    }
    void TearDown() override {
        manager_ = nullptr;
        MRNGadrelPlugInManager::resetForTesting();
        ExtensionHost::resetForTesting();
        kestros::install::ApplicationWorkspace::setShared(nullptr);
        ThreadedDeviceTest::TearDown();
    }
    std::shared_ptr<kestros::install::SimulatedApplicationWorkspace> workspace_;
    std::shared_ptr<LockedExtension> extension_ = std::make_shared<LockedExtension>();
    std::shared_ptr<MRNGadrelPlugInManager> manager_;
};

TEST_F(ThreadedPlugInManagerTest, CallsFromSeveralThreadsAllArriveEachThreadsInItsOrder) {
    // Fewer than the held calls that force a stuck start to quit: how long the start takes is up to
    // the machine, and a forced quit is another test's subject.
    constexpr int kThreads = 3, kEach = 5;
    // 3 x 5 = 15 calls, the most that can be held without the next call forcing a quit. Raising
    // either number beyond that stops the build here.
    static_assert(size_t(kThreads * kEach) <= kMRNMaxPendedCalls);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string text = std::to_string(t) + "." + std::to_string(i);
                manager_->sendDataToCompanion(Bytes(text.begin(), text.end()), kApp, "T" + std::to_string(t));
            }
        });
    for (auto& t : threads) t.join();
    // The calls may still be under way after the join, so the main queue is run until they have
    // arrived. The 20 seconds are only a limit for a failing run.
    ASSERT_TRUE(kestros::dispatch::runMainQueueUntil([&] { return extension_->count() == size_t(kThreads * kEach); }, 20s));
    std::lock_guard l(extension_->m);
    // Holds the next index expected from each thread. Lines of different threads may mix freely,
    // but a gap, a repeat or a swap within one thread fails the comparison.
    std::vector<int> next(kThreads, 0);
    for (const auto& line : extension_->seen) {
        // The character after "data:" is the thread number: "data:1.3:T1" gives 1, and the text
        // must then carry index next[1]. This reads a single digit, so it holds for at most ten
        // threads.
        const int t = line[5] - '0';
        EXPECT_EQ(line, "data:" + std::to_string(t) + "." + std::to_string(next[t]) + ":T" + std::to_string(t));
        ++next[t];
    }
}

}  // namespace
}  // namespace marionel
