/*
 * Puts scenes into the shared scene::SceneManager and checks what the shell's own manager makes of
 * them: its foreground and external sets, the display layouts it causes, the snapshots it queues
 * and its answers to clients. Most tests go through the fixture, which creates a scene, changes
 * its settings and then runs the queues with drain(), because much of the result arrives
 * asynchronously. Where a test reads without draining first, the immediate effect is itself what
 * is being checked. The last test calls a static function and needs neither the fixture nor a
 * shell.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "HandrosSystemShell/Workspace/HDRSHLSceneManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "WorkspaceTestSupport.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/scene/DisplayLayoutMonitor.h"
#include "kestros/scene/SceneManager.h"

namespace {

namespace scene = kestros::scene;

// Order plays no part, so callers do not depend on how the manager arranges its scenes.
bool has(const std::vector<scene::ScenePtr>& set, const scene::ScenePtr& s) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

class SceneManagerTest : public WorkspaceTest {
protected:
    // The base set-up goes first, so the shared manager is obtained inside the environment it
    // prepares; TearDown lets go in the reverse order.
    void SetUp() override {
        WorkspaceTest::SetUp();
        manager = HDRSHLSceneManager::sharedInstance();
    }
    void TearDown() override {
        manager.reset();
        WorkspaceTest::TearDown();
    }
    // The external flag picks the bundle as well as the scene's kind: "maps" becomes
    // com.example.maps, while an internal scene gets the shell's own bundle. The frame starts away
    // from the origin so that a test can see it being moved to 0,0. Nothing is drained here; the
    // caller must do that before relying on the manager's sets.
    scene::ScenePtr create(const std::string& id, bool external, bool backgrounded = false) {
        scene::SceneSettings s;
        s.backgrounded = backgrounded;
        s.frame = {10, 20, 198, 242};
        return sm().createSceneWithIdentifier(id, external ? "com.example." + id : "com.quillon.whirlex", 100, s, external);
    }
    // Works on a copy of the current settings and sends the whole copy back, so fields the change
    // leaves alone keep their values. It drains too, so expectations can follow directly.
    void update(const scene::ScenePtr& s, const std::function<void(scene::SceneSettings&)>& change) {
        auto settings = s->settings();
        change(settings);
        sm().updateSceneWithIdentifier(s->identifier(), settings);
        drain();
    }
    scene::SceneManager& sm() { return scene::SceneManager::sharedInstance(); }
    std::shared_ptr<HDRSHLSceneManager> manager;
};

TEST_F(SceneManagerTest, TheShellsOwnSceneIsNeverExternalAndHeldScenesLeaveTheFrontUntilEveryHolderEnds) {
    auto own = create("own", false);
    auto other = create("other", true);
    drain();
    EXPECT_TRUE(has(manager->applicationScenes(), own));
    EXPECT_TRUE(has(manager->foregroundApplicationScenes(), own));
    EXPECT_FALSE(has(manager->externalApplicationScenes(), own));
    EXPECT_FALSE(has(manager->externalForegroundApplicationScenes(), own));
    EXPECT_TRUE(has(manager->externalForegroundApplicationScenes(), other));

    // An empty list gives no assertion at all, so callers have to allow for a null result.
    EXPECT_EQ(manager->assertBackgroundedStatusForScenes({}), nullptr);
    // Two holders of one scene are counted: ending the first leaves one hold and the scene stays
    // out of the front, and only the end of the second brings it back. No drain() comes between,
    // so each step must take effect before the call returns.
    auto first = manager->assertBackgroundedStatusForScenes({other});
    auto second = manager->assertBackgroundedStatusForScenes({other});
    EXPECT_FALSE(has(manager->foregroundApplicationScenes(), other));
    EXPECT_NE(manager->description().find("assertedBackgroundScenes = {other}"), std::string::npos) << manager->description();
    first->invalidate();
    EXPECT_FALSE(has(manager->externalForegroundApplicationScenes(), other)) << "still held by the second";
    second->invalidate();
    EXPECT_TRUE(has(manager->externalForegroundApplicationScenes(), other));
    auto text = manager->description();
    // Each key includes both braces, so an extra scene in a set fails the match just as a missing
    // one does.
    for (const char* key : {"internalAppScenes = {own}", "externalAppScenes = {other}", "internalForegroundAppScenes = {own}",
                            "externalForegroundAppScenes = {other}", "assertedBackgroundScenes = {}"})
        EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;

    // Both the full list and the external one must let go of a destroyed scene.
    sm().destroyScene("other");
    drain();
    EXPECT_FALSE(has(manager->applicationScenes(), other));
    EXPECT_FALSE(has(manager->externalApplicationScenes(), other));
}

TEST_F(SceneManagerTest, EachChangeOfTheAppsInFrontPublishesTheDisplayLayout) {
    // One entry is added per publication: size() counts how often a layout was published, and
    // back() is the latest.
    std::vector<std::vector<std::string>> layouts;
    auto monitor = scene::DisplayLayoutMonitor::create(scene::Display::Main, [&](const scene::DisplayLayout& l) {
        std::vector<std::string> ids;
        // An element turns into its identifier, then "(overlay)" if it is no application, then "*"
        // if it has the keyboard. Elements stay in published order, so the comparisons check
        // stacking as well as membership.
        for (auto& e : l.elements)
            ids.push_back(e.identifier + (e.isApplication ? "" : "(overlay)") + (e.hasKeyboardFocus ? "*" : ""));
        layouts.push_back(ids);
    });
    using L = std::vector<std::vector<std::string>>;
    auto own = create("own", false);
    drain();
    EXPECT_TRUE(layouts.empty()) << "the shell alone in front is the layout already published";

    // The third argument creates the scene already backgrounded, which makes the update below the
    // first moment it comes to the front.
    auto maps = create("maps", true, true);
    drain();
    EXPECT_TRUE(layouts.empty()) << "a backgrounded app is not in front";
    update(maps, [](scene::SceneSettings& s) { s.backgrounded = false; });
    // The shell's own scene is in the foreground too, but at its initial level it is not listed
    // beside an application.
    EXPECT_EQ(layouts, (L{{"com.example.maps*"}}));
    auto published = monitor->currentLayout();
    ASSERT_TRUE(published);
    const auto& front = published->elements.at(0);
    EXPECT_EQ(front.bundleIdentifier, "com.example.maps");
    EXPECT_EQ(front.layoutRole, scene::kDisplayLayoutRolePrimary);

    // The shell's own scene over the app is an overlay; a change of nothing in front publishes nothing.
    update(own, [](scene::SceneSettings& s) { s.level = 5; });
    update(own, [](scene::SceneSettings& s) { s.frame.x = 1; });
    EXPECT_EQ(layouts.back(), (std::vector<std::string>{"own(overlay)", "com.example.maps*"}));
    EXPECT_EQ(layouts.size(), 2u);

    auto notes = create("notes", true);
    // Level 2 puts notes below the shell's scene at 5 and above maps, and the keyboard moves to
    // notes as the topmost application.
    update(notes, [](scene::SceneSettings& s) { s.level = 2; });
    EXPECT_EQ(layouts.back(), (std::vector<std::string>{"own(overlay)", "com.example.notes*", "com.example.maps"}));
    // The hold takes notes out of the layout without touching its own settings, so its level
    // survives and ending the hold restores the same order.
    auto held = manager->assertBackgroundedStatusForScenes({notes});
    drain();
    EXPECT_EQ(layouts.back(), (std::vector<std::string>{"own(overlay)", "com.example.maps*"}));
    held->invalidate();
    drain();
    EXPECT_EQ(layouts.back(), (std::vector<std::string>{"own(overlay)", "com.example.notes*", "com.example.maps"}));

    // With no application left in front the layout is empty, although the shell's scene is still
    // in the foreground at level 5. The drain inside update() also delivers the destruction of
    // notes.
    sm().destroyScene("notes");
    update(maps, [](scene::SceneSettings& s) { s.backgrounded = true; });
    EXPECT_EQ(layouts.back(), std::vector<std::string>{});
}

TEST_F(SceneManagerTest, ABackgroundedStatusEndsOnItsOwnQueueWhenInvalidatedAndOnTheMainQueueWhenDropped) {
    std::vector<std::string> ranOn;
    // Names the queue the callback runs on. "own" stands for a queue that is not main and has no
    // label, and "none" for running outside a queue.
    auto where = [&] {
        auto q = kestros::dispatch::Queue::current();
        ranOn.push_back(!q ? "none" : q == kestros::dispatch::Queue::main() ? "main" : q->label().empty() ? "own" : q->label());
    };
    bool onOwnQueue = false;
    // Declared before it is made because the callback needs the assertion itself to ask for its
    // queue; the pointer is filled in by the time the callback runs.
    std::shared_ptr<HDRSHLSceneBackgroundedStatusAssertion> a;
    a = std::make_shared<HDRSHLSceneBackgroundedStatusAssertion>(std::vector<scene::ScenePtr>{}, [&] {
        where();
        onOwnQueue = kestros::dispatch::Queue::current() == a->synchronizingQueue();
    });
    auto own = a->synchronizingQueue();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->kind(), kestros::dispatch::QueueKind::Serial);
    EXPECT_NE(own, kestros::dispatch::Queue::main());
    // Invalidating from the main queue makes the two possibilities distinct: a callback run on the
    // caller's queue would be recorded as "main".
    kestros::dispatch::Queue::main()->async([&] { a->invalidate(); });
    drain();
    EXPECT_TRUE(onOwnQueue) << "invalidate runs the callback on the assertion's queue, not the caller's";
    EXPECT_EQ(ranOn, (std::vector<std::string>{"own"}));
    // Dropping an assertion that was already invalidated must not run the callback a second time.
    a.reset();
    drain();
    EXPECT_EQ(ranOn.size(), 1u);

    a = std::make_shared<HDRSHLSceneBackgroundedStatusAssertion>(std::vector<scene::ScenePtr>{}, where);
    // Dropping the last reference without invalidating only queues the callback on main: the count
    // is still 1 right after reset() and becomes 2 after drain().
    a.reset();
    EXPECT_EQ(ranOn.size(), 1u);
    drain();
    EXPECT_EQ(ranOn, (std::vector<std::string>{"own", "main"}));

    // Through the scene manager: the invalidating main queue waits while the counts change.
    auto other = create("held", true);
    drain();
    auto held = manager->assertBackgroundedStatusForScenes({other});
    EXPECT_FALSE(has(manager->foregroundApplicationScenes(), other));
    // The check sits in the same block as invalidate(), so no other main-queue work can run
    // between them and the scene has to be back by then.
    kestros::dispatch::Queue::main()->async([&] {
        held->invalidate();
        EXPECT_TRUE(has(manager->foregroundApplicationScenes(), other)) << "back in front before invalidate returns";
    });
    drain();
}

TEST_F(SceneManagerTest, LeavingTheFrontOrGoingUnderTheLockAsksForOneSnapshotThatTheReturnWithdraws) {
    auto s = create("snap", true);
    auto own = create("own", false);
    drain();
    update(s, [](auto& x) { x.backgrounded = true; });
    // The returned list is kept so that the request can still be inspected after the manager has
    // withdrawn it.
    auto pending = manager->pendingSnapshots();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]->sceneIdentifier, "snap");
    EXPECT_DOUBLE_EQ(pending[0]->expiration, 5.0);
    update(s, [](auto& x) { x.backgrounded = false; });
    EXPECT_TRUE(manager->pendingSnapshots().empty());
    EXPECT_TRUE(pending[0]->invalidated);

    update(s, [](auto& x) { x.underLock = true; });  // still in front
    EXPECT_EQ(manager->pendingSnapshots().size(), 1u);
    // The count stays at 1 because of the entry left for "snap"; the shell's scene adds none.
    update(own, [](auto& x) { x.backgrounded = true; });
    EXPECT_EQ(manager->pendingSnapshots().size(), 1u) << "the shell's own scenes are not snapshotted";
}

TEST_F(SceneManagerTest, ClientSettingsReachOrientationBacklightAndOrientationEvents) {
    auto& services = HDRSHLShellServices::shared();
    std::vector<int64_t> backlight;
    int orientationUpdates = 0;
    // The two hooks only record, so the test can tell which client setting reaches which service.
    services.backlightOnForReason = [&](int64_t r) { backlight.push_back(r); };
    services.updateOrientationDetectionSettings = [&] { ++orientationUpdates; };
    auto s = create("client", true);
    drain();

    auto client = s->clientSettings();
    client.preferredInterfaceOrientation = 3;  // portrait (1) to landscape-left
    sm().updateClientSettings("client", client);
    drain();
    EXPECT_EQ(s->settings().interfaceOrientation, 3);
    // The frame was created at 10,20: the turn resets the origin to 0,0 but leaves 198 by 242 as
    // it was, without swapping width and height.
    EXPECT_EQ(s->settings().frame.x, 0);
    EXPECT_EQ(s->settings().frame.y, 0);
    EXPECT_EQ(s->settings().frame.width, 198);
    EXPECT_EQ(s->settings().frame.height, 242);
    EXPECT_EQ(orientationUpdates, 0);

    // The same client settings object is reused throughout, so each step changes one field and
    // carries the earlier ones along. The orientation change alone did not refresh the detection
    // settings; this field does.
    client.wantsOrientationEvents = true;
    sm().updateClientSettings("client", client);
    drain();
    EXPECT_EQ(orientationUpdates, 1);

    client.idleTimerDisabled = true;  // no application object: the backlight comes on instead
    sm().updateClientSettings("client", client);
    drain();
    EXPECT_EQ(backlight, (std::vector<int64_t>{41}));
    // Allowing the idle timer again makes no second backlight call.
    client.idleTimerDisabled = false;
    sm().updateClientSettings("client", client);
    drain();
    EXPECT_EQ(backlight.size(), 1u);
}

TEST_F(SceneManagerTest, SnapshotRequestsFromAClientAreAnsweredAndOtherActionsAreLoggedAsIgnored) {
    installApp("com.example.known");
    startShell(true);
    // Fetched again because the pointer from SetUp was obtained before the shell started.
    manager = HDRSHLSceneManager::sharedInstance();
    scene::SceneSettings settings;
    settings.backgrounded = false;
    settings.frame = {0, 0, 198, 242};
    sm().createSceneWithIdentifier("known", "com.example.known", 100, settings, true);
    sm().createSceneWithIdentifier("stranger", "com.example.stranger", 101, settings, true);
    drain();
    struct Case {
        const char* scene;
        scene::SceneAction::Kind kind;
        int64_t type;
        std::optional<int64_t> answer;  // none: not answered at all
    };
    using K = scene::SceneAction::Kind;
    Case cases[] = {
        {"stranger", K::SnapshotRequest, 1, 4},  // no application record
        {"known", K::SnapshotRequest, 9, 1},     // no such request type
        {"known", K::OpenURL, 0, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.scene + std::string(" ") + std::to_string(c.type));
        auto a = std::make_shared<scene::SceneAction>();
        a->kind = c.kind;
        a->snapshotType = c.type;
        a->url = "example:x";
        // A list rather than a single value, so that no answer and a double answer both show.
        std::vector<int64_t> answers;
        a->response = [&](int64_t code) { answers.push_back(code); };
        // The action is accepted for delivery in all three cases, even the one that ends up
        // ignored.
        ASSERT_TRUE(sm().receiveActionsFromClient(c.scene, {a}));
        drain();
        EXPECT_EQ(answers, c.answer ? std::vector<int64_t>{*c.answer} : std::vector<int64_t>{});
    }
    EXPECT_TRUE(logs().contains("Ignoring unhandled action directed at scene known: OpenURL example:x"));

    // Save and delete go to the application's record, which answers once each.
    for (int64_t type : {1, 2}) {
        auto a = std::make_shared<scene::SceneAction>();
        a->kind = scene::SceneAction::Kind::SnapshotRequest;
        a->snapshotType = type;
        a->info = kestros::plist::Value::dictionary({{"name", kestros::plist::Value("Custom")}});
        // Only the number of answers is checked here, not the code given.
        int answered = 0;
        a->response = [&](int64_t) { ++answered; };
        sm().receiveActionsFromClient("known", {a});
        drain();
        EXPECT_EQ(answered, 1) << "type " << type;
    }
}

TEST(SceneSnapshotContextTest, AClientsContextGivesADrawableRequestForTheScenesFrame) {
    using kestros::plist::Value;
    const scene::SceneRect frame{1, 2, 198, 242};
    struct Case {
        Value context;
        std::string name;
        double scale;
        bool expires;
    };
    // The first row is well formed. A number as the name gives an empty name; a negative or
    // enormous scale falls back to 2; a date that is text gives no expiration; and a context that
    // is no dictionary gives all the defaults. The frame is the scene's in each case.
    Case cases[] = {
        {Value::dictionary({{"name", Value("Custom")}, {"scale", Value(3.0)}, {"expirationDate", Value(10.0)}}), "Custom", 3, true},
        {Value::dictionary({{"name", Value(int64_t(3))}, {"scale", Value(-1.0)}}), "", 2, false},
        {Value::dictionary({{"scale", Value(1e308)}, {"expirationDate", Value("soon")}}), "", 2, false},
        {Value::array({Value("x")}), "", 2, false},
    };
    for (auto& c : cases) {
        auto r = HDRSHLSceneManager::snapshotRequestFromContext(c.context, frame);
        EXPECT_EQ(r.name, c.name);
        EXPECT_DOUBLE_EQ(r.scale, c.scale);
        EXPECT_EQ(r.expirationDate.has_value(), c.expires);
        EXPECT_EQ(r.frame, frame);
    }
}

}  // namespace
