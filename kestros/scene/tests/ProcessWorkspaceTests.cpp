// The workspace of an application process: actions reach a process that checked in (those sent
// before wait for it), a check-in counts only from a process the manager launched, and nothing is
// sent to a process that has ended. Actions sent to a scene reach its client's process, and each
// one that wants an answer gets exactly one: the client's, or the error that kept it from it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ProcessWorkspace.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

using namespace std::chrono_literals;

// The action carries no response handler, so nothing is owed to the sender if it is dropped. Tests
// that mix it with a snapshot action therefore count one answer, not two.
SceneActionPtr remoteNotification(const std::string& alert) {
    auto a = std::make_shared<SceneAction>();
    a->kind = SceneAction::Kind::RemoteNotification;
    a->info = plist::Value::dictionary({{"alert", plist::Value(alert)}});
    return a;
}

// The answers an action got, in order (none: success).
struct Answers {
    std::vector<std::optional<Error>> got;
    // The handler keeps a bare pointer to this object, so the Answers must outlive any action that
    // may still be answered, including one answered late by the end of its process.
    std::function<void(const std::optional<Error>&)> handler() {
        return [this](const std::optional<Error>& e) { got.push_back(e); };
    }
};

// Unlike the notification, this action wants an answer, which lands in the given Answers. Its one
// snapshot has a 156 by 195 frame and an expiration interval of 60.
SceneActionPtr snapshotAction(Answers& answers) {
    SceneSettings settings;
    settings.frame = {0, 0, 156, 195};
    return makeSnapshotAction({{settings, 60}}, answers.handler());
}

class ProcessWorkspaceTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        // The service is shared by the whole test program, so it is stopped after each test, also
        // after those that never started it, and before the base fixture takes the device down.
        ProcessWorkspace::stopService();
        DeviceTest::TearDown();
    }
    // Reads the whole log the fake app writes under the device root. A log that does not exist yet
    // reads as an empty string, so callers can poll it from the moment of launch.
    std::string fakeAppLog(const std::string& bundle) {
        std::ifstream in(root::path("/tmp/kestros-fakeapp/" + bundle + ".log"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Runs the queues until the condition holds; real processes answer in their own time.
    bool waitUntil(const std::function<bool()>& condition) {
        // Up to 4000 rounds with a 5 ms sleep give at least 20 seconds before giving up. The
        // queues are drained before each look, because a reply that has arrived may still be
        // waiting there for its handler to run.
        for (int i = 0; i < 4000; ++i) {
            drain();
            if (condition()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST_F(ProcessWorkspaceTest, ASimulatedProcessKeepsWhatItWasSentUntilItEnds) {
    auto& pm = ProcessManager::sharedInstance();
    // In simulated mode an empty execution context is enough, and the process ends when the test
    // calls simulateExit.
    pm.setSimulated(true);
    EXPECT_EQ(ProcessWorkspace::forProcess(nullptr), nullptr);
    auto p = pm.createApplicationProcess("com.example.sim", {});
    ASSERT_TRUE(p);
    auto w = ProcessWorkspace::forProcess(p);
    EXPECT_EQ(ProcessWorkspace::forProcess(p), w) << "one workspace per process";
    // The null entry is skipped without failing the call: the result is true, and one action, not
    // two, is recorded as sent.
    EXPECT_TRUE(w->sendActions({remoteNotification("Tea"), nullptr}));
    ASSERT_EQ(w->sentActions().size(), 1u);
    EXPECT_EQ(w->sentActions()[0]->kind, SceneAction::Kind::RemoteNotification);
    // The exit is handled on the main queue, so the drain has to run before the workspace knows
    // that its process has ended.
    pm.simulateExit(p->pid(), ExitContext{});
    drain();
    EXPECT_FALSE(w->sendActions({remoteNotification("Late")})) << "the process has ended";
    // The refused action is not recorded either, so the count stays at the one sent while the
    // process was alive.
    EXPECT_EQ(w->sentActions().size(), 1u);
    EXPECT_STREQ(sceneActionTypeName(SceneAction::Kind::LocalNotification), "localNotification");
}

TEST_F(ProcessWorkspaceTest, ARealProcessGetsItsActionsOnceItChecksIn) {
    // The service has to be up before the launch, since the app sends its check-in to it by name
    // as soon as it gets that far.
    ASSERT_TRUE(ProcessWorkspace::startService());
    auto& pm = ProcessManager::sharedInstance();
    ExecutionContext ctx;
    ctx.executablePath = KESTROS_FAKEAPP_PATH;
    // The app checks in only after a moment, so that the first action has to wait for it.
    ctx.arguments = {"--qpc-send", kProcessWorkspaceServiceName, "request=checkIn"};
    auto p = pm.createApplicationProcess("com.example.notified", ctx);
    ASSERT_TRUE(p);
    auto w = ProcessWorkspace::forProcess(p);
    // True means that the action was accepted, not that it arrived. Arrival is proved below by the
    // line the app writes to its own log.
    EXPECT_TRUE(w->sendActions({remoteNotification("Tea is ready")}));
    ASSERT_TRUE(waitUntil([&] { return w->isCheckedIn(); }));
    ASSERT_TRUE(waitUntil([&] { return fakeAppLog("com.example.notified").find("received actions remoteNotification(Tea is ready)") != std::string::npos; }))
        << fakeAppLog("com.example.notified");
    auto local = std::make_shared<SceneAction>();
    local->kind = SceneAction::Kind::LocalNotification;
    local->info = plist::Value::dictionary({{"alert", plist::Value("Stretch")}});
    EXPECT_TRUE(w->sendActions({local}));
    // This second action is sent after the check-in, so it covers direct delivery, where the first
    // one covered the waiting list.
    EXPECT_TRUE(waitUntil([&] { return fakeAppLog("com.example.notified").find("received actions localNotification(Stretch)") != std::string::npos; }))
        << fakeAppLog("com.example.notified");
}

TEST_F(ProcessWorkspaceTest, ACheckInFromAProcessTheManagerDidNotLaunchIsRefused) {
    ASSERT_TRUE(ProcessWorkspace::startService());
    // The test process itself is the client here. It is a real, running process, but not one that
    // the process manager launched, which is the ground for the refusal.
    auto c = qpc::qpc_connection_create(kProcessWorkspaceServiceName, nullptr);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "request", "checkIn");
    qpc::qpc_connection_send_message(c, m);
    // A well-formed message with an unknown request takes another path than the refused check-in,
    // and so has its own log line to wait for.
    auto junk = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(junk, "request", "sendMeEverything");
    qpc::qpc_connection_send_message(c, junk);
    // Both messages are sent without asking for a reply, so the log is where the outcome can be
    // seen.
    EXPECT_TRUE(waitUntil([&] { return logs().contains("refusing the check-in of pid"); }));
    EXPECT_TRUE(waitUntil([&] { return logs().contains("without a known request"); }));
    qpc::qpc_connection_cancel(c);
}

TEST_F(ProcessWorkspaceTest, ASnapshotActionListsItsSnapshotsAndIsAnsweredOnce) {
    Answers answers;
    SceneSettings settings;
    settings.frame = {1, 2, 156, 195};
    settings.interfaceOrientation = 3;
    auto a = makeSnapshotAction({{settings, 60}}, answers.handler());
    EXPECT_EQ(a->kind, SceneAction::Kind::Snapshot);
    EXPECT_STREQ(sceneActionTypeName(a->kind), "snapshot");
    auto snapshots = a->info.get("snapshots");
    ASSERT_TRUE(snapshots && snapshots->isArray());
    ASSERT_EQ(snapshots->size(), 1u);
    // This refers into the array held by snapshots, which has to stay in scope while the entry is
    // read.
    const auto& s = (*snapshots)[0];
    EXPECT_EQ(s.getDouble("expirationInterval"), 60);
    EXPECT_EQ(s.getInt("interfaceOrientation"), 3);
    // The frame travels as a flat list of four numbers: {1, 2, 156, 195} gives 1 at index 0 and
    // 195 at index 3.
    EXPECT_EQ(s["frame"].getDouble(0), 1);
    EXPECT_EQ(s["frame"].getDouble(3), 195);
    EXPECT_TRUE(a->awaitsResponse());
    a->respond(std::nullopt);
    // The second answer is an error on purpose: had it replaced the first, the recorded success
    // would have turned into a failure, and had it been added, the count would be 2.
    a->respond(Error(kSceneActionErrorDomain, kSceneActionErrorFailed));
    ASSERT_EQ(answers.got.size(), 1u) << "a second answer is dropped";
    EXPECT_FALSE(answers.got[0]);
    EXPECT_FALSE(a->awaitsResponse());
}

TEST_F(ProcessWorkspaceTest, ActionsForAMissingSceneOrAClientThatIsNotRunningAreAnsweredWithTheReason) {
    auto& pm = ProcessManager::sharedInstance();
    pm.setSimulated(true);
    auto& sm = SceneManager::sharedInstance();
    auto ended = pm.createApplicationProcess("com.example.ended", {});
    ASSERT_TRUE(ended);
    sm.createSceneWithIdentifier("ended-scene", "com.example.ended", ended->pid(), {});
    // The scene was created while its process ran and outlives it, so the lookup of the scene
    // succeeds and the ended client is the reason for the error.
    pm.simulateExit(ended->pid(), ExitContext{});
    drain();
    auto other = pm.createApplicationProcess("com.example.other", {});
    ASSERT_TRUE(other);
    // A scene whose pid now belongs to another application.
    sm.createSceneWithIdentifier("reused-scene", "com.example.gone", other->pid(), {});
    sm.createSceneWithIdentifier("destroyed-scene", "com.example.other", other->pid(), {});
    // The client of this scene is still running, so the invalid-scene error can come from nothing
    // but the missing scene.
    sm.destroyScene("destroyed-scene");
    struct Case {
        const char* scene;
        int64_t code;
    } cases[] = {{"no-such-scene", kSceneActionErrorInvalidScene},
                 {"destroyed-scene", kSceneActionErrorInvalidScene},
                 {"ended-scene", kSceneActionErrorClientNotRunning},
                 {"reused-scene", kSceneActionErrorClientNotRunning}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        Answers answers;
        // One call carries an action that wants an answer and one that does not. The call as a
        // whole returns false, and the reason reaches the snapshot's handler once the queue runs.
        EXPECT_FALSE(sm.sendActionsToScene(c.scene, {snapshotAction(answers), remoteNotification("Tea")}));
        EXPECT_TRUE(answers.got.empty()) << "answered after the call, not inside it";
        drain();
        ASSERT_EQ(answers.got.size(), 1u);
        ASSERT_TRUE(answers.got[0]);
        EXPECT_TRUE(answers.got[0]->is(kSceneActionErrorDomain, c.code)) << answers.got[0]->description();
    }
    // The process behind "reused-scene" and "destroyed-scene" is alive, so this shows that
    // matching the pid alone was not enough: no action for another application's scene slipped
    // through to it.
    EXPECT_TRUE(ProcessWorkspace::forProcess(other)->sentActions().empty());
}

TEST_F(ProcessWorkspaceTest, AnActionASimulatedClientNeverAnswersIsAnsweredWhenItEnds) {
    auto& pm = ProcessManager::sharedInstance();
    pm.setSimulated(true);
    auto p = pm.createApplicationProcess("com.example.sim", {});
    ASSERT_TRUE(p);
    auto& sm = SceneManager::sharedInstance();
    sm.createSceneWithIdentifier("sim-scene", "com.example.sim", p->pid(), {});
    Answers answered, unanswered;
    ASSERT_TRUE(sm.sendActionsToScene("sim-scene", {snapshotAction(answered), snapshotAction(unanswered)}));
    auto w = ProcessWorkspace::forProcess(p);
    ASSERT_EQ(w->sentActions().size(), 2u);
    EXPECT_EQ(w->sentActions()[0]->kind, SceneAction::Kind::Snapshot);
    // The test answers in the client's place. Sent actions keep their order, so index 0 is the one
    // whose answers go to "answered", and index 1 stays open.
    w->sentActions()[0]->respond(std::nullopt);
    drain();
    EXPECT_TRUE(unanswered.got.empty());
    // The end of the process settles what is still open with the no-response error. The action
    // answered earlier must keep its success and get no second entry.
    pm.simulateExit(p->pid(), ExitContext{});
    drain();
    ASSERT_EQ(answered.got.size(), 1u);
    EXPECT_FALSE(answered.got[0]) << "answered before the end: kept as it was";
    ASSERT_EQ(unanswered.got.size(), 1u);
    ASSERT_TRUE(unanswered.got[0]);
    EXPECT_TRUE(unanswered.got[0]->is(kSceneActionErrorDomain, kSceneActionErrorNoResponse));
}

TEST_F(ProcessWorkspaceTest, ARealClientsReplyAnswersTheActionAndItsEndAnswersWhatItLeftOpen) {
    ASSERT_TRUE(ProcessWorkspace::startService());
    auto& pm = ProcessManager::sharedInstance();
    auto& sm = SceneManager::sharedInstance();
    // The answer is the number handed to the fake app: "0" is success, "7" comes back as a failure
    // that carries 7 as the client's code, and no number leaves the action open until the process
    // is killed.
    struct Case {
        const char* bundle;
        const char* answer;  // nullptr: the app never answers
        std::optional<int64_t> code;
    } cases[] = {{"com.example.willing", "0", std::nullopt},
                 {"com.example.refusing", "7", kSceneActionErrorFailed},
                 {"com.example.silent", nullptr, kSceneActionErrorNoResponse}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        ExecutionContext ctx;
        ctx.executablePath = KESTROS_FAKEAPP_PATH;
        ctx.arguments = {"--qpc-send", kProcessWorkspaceServiceName, "request=checkIn"};
        if (c.answer) ctx.arguments.insert(ctx.arguments.end(), {"--answer-actions", c.answer});
        auto p = pm.createApplicationProcess(c.bundle, ctx);
        ASSERT_TRUE(p);
        const std::string scene = std::string(c.bundle) + "-scene";
        // In front: a process whose scenes are all in the background is suspended.
        SceneSettings front;
        front.backgrounded = false;
        sm.createSceneWithIdentifier(scene, c.bundle, p->pid(), front);
        Answers answers;
        // Sent before the check-in: it waits, and the reply is still waited for once it goes out.
        ASSERT_TRUE(sm.sendActionsToScene(scene, {snapshotAction(answers)}));
        // Waiting for the app's own log line makes sure that the snapshot was delivered. Without
        // it, the silent app could be killed while the action still waited for the check-in, which
        // is a different case.
        ASSERT_TRUE(waitUntil([&] { return fakeAppLog(c.bundle).find("received actions snapshot") != std::string::npos; }))
            << fakeAppLog(c.bundle);
        if (!c.answer) {
            drain();
            EXPECT_TRUE(answers.got.empty());
            // For the silent app the kill is what brings the answer, so it comes before the wait
            // below; the two that answer are killed after their checks.
            pm.killProcess(p, 0, "test");
        }
        ASSERT_TRUE(waitUntil([&] { return !answers.got.empty(); }));
        ASSERT_EQ(answers.got.size(), 1u);
        EXPECT_EQ(answers.got[0].has_value(), c.code.has_value());
        if (c.code && answers.got[0]) {
            EXPECT_TRUE(answers.got[0]->is(kSceneActionErrorDomain, *c.code)) << answers.got[0]->description();
            if (*c.code == kSceneActionErrorFailed) {
                EXPECT_EQ(answers.got[0]->integerInfo("ClientErrorCode"), 7);
                EXPECT_EQ(answers.got[0]->localizedDescription(), "the fake app refuses");
            }
        }
        if (c.answer) pm.killProcess(p, 0, "test");
    }
}

TEST_F(ProcessWorkspaceTest, RepliesAreReadAsSuccessRefusalOrNoAnswer) {
    // Builds a reply dictionary in place, so each table row can show exactly the fields it is
    // about.
    auto dict = [](std::function<void(const qpc::qpc_object_t&)> fill) {
        auto d = qpc::qpc_dictionary_create();
        fill(d);
        return d;
    };
    // An absent code means success just as error 0 does, while a code of the wrong type is no
    // answer at all: the text "5" gives no-response, where the number 5 gives a refusal.
    struct Case {
        const char* name;
        qpc::qpc_object_t reply;
        std::optional<int64_t> code;
    } cases[] = {
        {"empty", dict([](auto&) {}), std::nullopt},
        {"error 0", dict([](auto& d) { qpc::qpc_dictionary_set_int64(d, "error", 0); }), std::nullopt},
        {"error 5", dict([](auto& d) { qpc::qpc_dictionary_set_int64(d, "error", 5); }), kSceneActionErrorFailed},
        {"error not a number", dict([](auto& d) { qpc::qpc_dictionary_set_string(d, "error", "5"); }),
         kSceneActionErrorNoResponse},
        {"not a dictionary", qpc::qpc_array_create(), kSceneActionErrorNoResponse},
        {"nothing", nullptr, kSceneActionErrorNoResponse},
        {"interrupted", QPC_ERROR_CONNECTION_INTERRUPTED, kSceneActionErrorNoResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty result stands for success, so the presence of an error is compared before its
        // code is read.
        auto e = sceneActionResponseFromReply(c.reply);
        ASSERT_EQ(e.has_value(), c.code.has_value());
        if (e) {
            EXPECT_TRUE(e->is(kSceneActionErrorDomain, *c.code)) << e->description();
        }
    }
    // This reply has a code and no text of its own, so the description has to name the code
    // instead.
    auto refused = sceneActionResponseFromReply(dict([](auto& d) { qpc::qpc_dictionary_set_int64(d, "error", 5); }));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->integerInfo("ClientErrorCode"), 5);
    EXPECT_NE(refused->localizedDescription().find("code 5"), std::string::npos);
}

}  // namespace
}  // namespace kestros::scene
