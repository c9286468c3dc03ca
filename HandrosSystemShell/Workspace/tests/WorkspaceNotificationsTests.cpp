// How scene changes become activation steps of the records and workspace notifications, and the
// occlusion scene that covers applications under lock.

#include <gtest/gtest.h>

#include "WorkspaceTestSupport.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/EventFocus.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/ui/Screen.h"

namespace {

namespace scene = kestros::scene;
namespace notify = kestros::notify;

class WorkspaceNotificationsTest : public WorkspaceTest {
protected:
    // The observers go before the base class tears down, because their handlers capture this
    // fixture and append to posted. A notice sent during or after teardown must not reach them.
    void TearDown() override {
        for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
        WorkspaceTest::TearDown();
    }
    // Records "<short name> <bundle identifier>" for every workspace notification from now on.
    void listen() {
        // Registers four more observers on each call, so a second call in one test would record
        // every notice twice.
        for (auto* name : {kHDRSHLWorkspaceApplicationWillBecomeReceiverNotification, kHDRSHLWorkspaceApplicationDidBecomeReceiverNotification,
                           kHDRSHLWorkspaceApplicationActivatedNotification, kHDRSHLWorkspaceApplicationSuspendedNotification}) {
            // Cuts by length without comparing the text: the prefix has 27 characters, so
            // "kHDRSHLWorkspaceApplicationActivatedNotification" becomes "ActivatedNotification".
            // The names must therefore begin with that prefix for the expected strings to match.
            std::string shortName = std::string(name).substr(std::string("kHDRSHLWorkspaceApplication").size());
            // Filters on the workspace object, so the tests start the shell before they listen. A
            // notice without a bundle identifier is recorded with "?", which shows up as a
            // mismatch instead of being lost.
            tokens_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
                name, workspace.get(), [this, shortName](const notify::Notification& n) {
                    posted.push_back(shortName + " " + n.userInfo.getString(kHDRSHLWorkspaceApplicationToKey).value_or("?"));
                }));
        }
    }
    scene::ScenePtr sceneOf(const HDRSHLApplicationPtr& a) {
        return scene::SceneManager::sharedInstance().sceneWithIdentifier(a->mainSceneID());
    }
    // Changes a copy of the current settings and submits the whole of it, so everything the
    // callback leaves alone carries over from earlier updates. The drain lets callers check posted
    // and the activation state as soon as this returns.
    void update(const HDRSHLApplicationPtr& a, const std::function<void(scene::SceneSettings&)>& change) {
        auto s = sceneOf(a)->settings();
        change(s);
        scene::SceneManager::sharedInstance().updateSceneWithIdentifier(a->mainSceneID(), s);
        drain();
    }
    std::vector<std::string> posted;

private:
    std::vector<notify::ObserverToken> tokens_;
};

TEST_F(WorkspaceNotificationsTest, AnActivationIsAnnouncedInOrderAndADestroyedSceneAsSuspension) {
    installApp("com.example.n");
    startShell(true);
    listen();
    auto a = app("com.example.n");
    ASSERT_EQ(activate(a), 0);
    EXPECT_EQ(posted, (std::vector<std::string>{"WillBecomeReceiverNotification com.example.n",
                                                "DidBecomeReceiverNotification com.example.n",
                                                "ActivatedNotification com.example.n"}));
    // Clearing leaves only what the destroyed scene causes, so the next comparison also shows that
    // no receiver notice accompanies the suspension.
    posted.clear();
    scene::SceneManager::sharedInstance().destroyScene(a->mainSceneID());
    drain();
    EXPECT_EQ(posted, std::vector<std::string>{"SuspendedNotification com.example.n"});
}

TEST_F(WorkspaceNotificationsTest, SceneUpdatesActivateOnlyWhenTheAppComesForwardOrLosesItsLastOcclusion) {
    installApp("com.example.u");
    startShell(true);
    auto a = app("com.example.u");
    ASSERT_EQ(activate(a), 0);
    // Listening starts after the activation, which keeps its own three notices out of the record.
    listen();
    // The rows build on one another and must stay in this order: "loses its last occlusion" needs
    // the rectangle set by the row before it, and "stays in the background" needs backgrounded
    // still set. A stateAfter of -1 means the state is not checked for that row.
    struct Case {
        const char* name;
        std::function<void(scene::SceneSettings&)> change;
        std::vector<std::string> expected;
        int64_t stateAfter;
    } cases[] = {
        {"gains an occlusion", [](scene::SceneSettings& s) { s.occlusions = {{0, 0, 10, 10}}; }, {}, kHDRSHLActivationStateActivated},
        {"loses its last occlusion", [](scene::SceneSettings& s) { s.occlusions.clear(); },
         {"WillBecomeReceiverNotification com.example.u"}, -1},
        {"to the background", [](scene::SceneSettings& s) { s.backgrounded = true; }, {}, kHDRSHLActivationStateDeactivated},
        {"stays in the background", [](scene::SceneSettings& s) { s.frame.width = 100; }, {}, kHDRSHLActivationStateDeactivated},
        {"back to the front", [](scene::SceneSettings& s) { s.backgrounded = false; },
         {"WillBecomeReceiverNotification com.example.u"}, -1},
    };
    for (auto& c : cases) {
        posted.clear();
        update(a, c.change);
        // Compares the whole list, so it also catches extra notices. Clearing the occlusion must
        // give WillBecomeReceiver alone, without the DidBecomeReceiver and Activated that follow
        // in a full activation.
        EXPECT_EQ(posted, c.expected) << c.name;
        if (c.stateAfter >= 0) {
            EXPECT_EQ(a->activationState(), c.stateAfter) << c.name;
        }
    }
}

TEST_F(WorkspaceNotificationsTest, ACommitOfAnotherTransactionAnnouncesNothing) {
    installApp("com.example.c");
    startShell(true);
    auto a = app("com.example.c");
    ASSERT_EQ(activate(a), 0);
    listen();
    // Calls the commit callback directly, with no change to the scene beforehand, so a recorded
    // notice could only come from the callback accepting this identifier.
    workspace->sceneManagerDidCommitUpdateForScene(sceneOf(a), 987654);
    EXPECT_TRUE(posted.empty());
}

TEST_F(WorkspaceNotificationsTest, UnderLockTheOcclusionSceneComesForwardAndTheScenesInFrontCarryTheLock) {
    installApp("com.example.l");
    startShell(true);
    auto a = app("com.example.l");
    ASSERT_EQ(activate(a), 0);
    scene::ScenePtr occlusion;
    // The scene is found by the start of its identifier because the rest depends on the screen
    // size. rfind with position 0 tests for a prefix only.
    for (auto& s : scene::SceneManager::sharedInstance().scenes())
        if (s->identifier().rfind("com.quillon.systemapp.occlusionscene-", 0) == 0) occlusion = s;
    ASSERT_TRUE(occlusion);
    // Before any lock the scene already exists but waits in the background, which is the starting
    // point for the loop below.
    EXPECT_TRUE(occlusion->settings().backgrounded);
    EXPECT_EQ(occlusion->settings().level, 5000.0);
    auto screen = kestros::ui::Screen::main().bounds();
    EXPECT_EQ(occlusion->settings().frame, (scene::SceneRect{0, 0, screen.size.width, screen.size.height}));
    EXPECT_EQ(occlusion->clientSettings().occlusions,
              (std::vector<scene::SceneRect>{{0, 0, screen.size.width, screen.size.height}}))
        << "one full occlusion, in the shell's client settings";
    EXPECT_TRUE(occlusion->settings().occlusions.empty()) << "the scene settings occlude nothing";
    // Doubled braces print as single ones in fmt, so a screen of width W and height H gives "-1{W,
    // H}-" to look for.
    EXPECT_NE(occlusion->identifier().find(fmt::format("-1{{{}, {}}}-", screen.size.width, screen.size.height)), std::string::npos)
        << occlusion->identifier();
    // Locks first and then unlocks, so the second pass proves that both effects are undone. Locked
    // expects the occlusion scene with backgrounded false and the application's scene with
    // underLock true; unlocked expects the reverse.
    for (bool locked : {true, false}) {
        workspace->setUnderLock(locked);
        drain();
        EXPECT_EQ(workspace->isUnderLock(), locked);
        EXPECT_EQ(occlusion->settings().backgrounded, !locked);
        EXPECT_EQ(sceneOf(a)->settings().underLock, locked);
    }
}

}  // namespace

namespace {

// Checks the focus before and after the shell starts: the first is the baseline, and the second
// shows that starting the workspace did not take control of the main display.
TEST_F(WorkspaceNotificationsTest, TheWorkspaceLeavesEventFocusOnTheMainDisplayToTheDisplayServer) {
    EXPECT_FALSE(kestros::scene::EventFocusManager::sharedInstance().systemAppControlsFocusOnDisplay(kestros::scene::kMainDisplayID));
    startShell(true);
    EXPECT_EQ(kestros::scene::EventFocusManager::sharedInstance().systemAppControlsFocusOnDisplay(kestros::scene::kMainDisplayID),
              false);
}

}  // namespace
