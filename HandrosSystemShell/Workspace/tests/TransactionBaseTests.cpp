// The shell's transaction base: context objects inherited from ancestors, watchdog consent asked
// of every child, the watchdog's answers and the handler's choice of how to end a stuck shell.

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <fstream>

#include "WorkspaceTestSupport.h"
#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "kestros/scene/SceneTransactions.h"

namespace {

using namespace std::chrono_literals;
namespace scene = kestros::scene;

// Looks for the needle anywhere within a line, so callers can name just the part of a message that
// matters.
bool contains(const std::vector<std::string>& lines, const std::string& needle) {
    for (auto& l : lines)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// A key held neither here nor by an ancestor gives nullopt, which keeps "absent" apart from any
// stored number.
std::optional<int> intFor(const HDRSHLTransaction& t, const std::string& key) { return t.transactionContextValueForKey<int>(key); }

// Adds nothing to the workspace fixture; it gives these tests their own suite name.
class TransactionBaseTest : public WorkspaceTest {};

TEST_F(TransactionBaseTest, ContextObjectsComeFromTheNearestAncestorAndAreClearedWhereTheyLive) {
    auto grandparent = std::make_shared<HDRSHLTransaction>();
    auto parent = std::make_shared<HDRSHLTransaction>();
    auto child = std::make_shared<HDRSHLTransaction>();
    grandparent->addChildTransaction(parent);
    parent->addChildTransaction(child);
    EXPECT_EQ(child->parent(), parent);
    EXPECT_EQ(parent->parent(), grandparent);

    grandparent->setTransactionContextObject(std::any(1), "old");
    // "shared" is stored at two levels with different numbers, so the value found tells which
    // ancestor answered.
    grandparent->setTransactionContextObject(std::any(10), "shared");
    parent->setTransactionContextObject(std::any(20), "shared");
    child->setTransactionContextObject(std::any(30), "own");
    EXPECT_EQ(intFor(*child, "old"), 1) << "only the grandparent holds it";
    EXPECT_EQ(intFor(*child, "shared"), 20) << "the nearest ancestor wins";
    EXPECT_EQ(intFor(*grandparent, "own"), std::nullopt) << "a parent never sees its children's objects";

    // Setting nullopt removes the key from the transaction it is called on and does not climb to
    // the ancestors.
    child->setTransactionContextObject(std::nullopt, "shared");  // the child holds none: the parent's stays
    EXPECT_EQ(intFor(*parent, "shared"), 20);
    // Removing the parent's 20 uncovers the grandparent's 10, which the child then finds.
    parent->setTransactionContextObject(std::nullopt, "shared");
    EXPECT_EQ(intFor(*child, "shared"), 10);
    EXPECT_EQ(intFor(*grandparent, "shared"), 10);

    // Clearing, unlike setting nullopt, climbs to the holder: the child has no "old", so the
    // grandparent's entry goes.
    child->clearTransactionContextObjectForKey("old");
    EXPECT_EQ(intFor(*grandparent, "old"), std::nullopt) << "cleared in the ancestor that held it";
    child->clearTransactionContextObjectForKey("nobody");  // held nowhere: nothing happens
    child->clearTransactionContextObjectForKey("own");
    EXPECT_EQ(intFor(*child, "own"), std::nullopt);
}

// A child of the scene server's own kind, counting how often it is asked.
struct ConsentChild : scene::Transaction {
    bool consent = true;
    std::string reason;
    int asked = 0;
    // Counts the question before answering it. The reason is written only on a refusal and only if
    // the caller passed somewhere to put it.
    bool shouldWatchdog(std::string* r) override {
        ++asked;
        if (!consent && r) *r = reason;
        return consent;
    }
};

TEST_F(TransactionBaseTest, EveryChildIsAskedForWatchdogConsentUntilTheFirstRefusal) {
    auto t = std::make_shared<HDRSHLTransaction>();
    auto first = std::make_shared<ConsentChild>();
    auto second = std::make_shared<ConsentChild>();
    auto third = std::make_shared<ConsentChild>();
    second->consent = false;
    second->reason = "the second is busy";
    // Children are asked in the order they are added, so the refusing one sits between one that is
    // asked and one that is not.
    for (auto& c : {first, second, third}) t->addChildTransaction(c);
    std::string reason;
    EXPECT_FALSE(t->shouldWatchdog(&reason));
    EXPECT_EQ(reason, "the second is busy");
    EXPECT_EQ(first->asked, 1);
    EXPECT_EQ(second->asked, 1);
    EXPECT_EQ(third->asked, 0) << "asking stops at the first refusal";

    second->consent = true;
    // A caller that does not want the reason may pass null. With the refusal gone the third child
    // is reached for the first time, so its count is 1.
    EXPECT_TRUE(t->shouldWatchdog(nullptr));
    EXPECT_EQ(third->asked, 1) << "a child of another kind is asked too";
    EXPECT_TRUE(t->shouldWatchdog(nullptr));

    // A child of the shell's kind that refuses through its own child.
    auto inner = std::make_shared<HDRSHLTransaction>();
    // The inner transaction has no objection of its own. It asks its child in turn, and the
    // child's reason must travel up two levels unchanged.
    auto deep = std::make_shared<ConsentChild>();
    deep->consent = false;
    deep->reason = "deep";
    inner->addChildTransaction(deep);
    t->addChildTransaction(inner);
    // The string still holds the earlier refusal; clearing it makes sure that "deep" was written
    // by this call.
    reason.clear();
    EXPECT_FALSE(t->shouldWatchdog(&reason));
    EXPECT_EQ(reason, "deep");
}

// Keeps the two outcomes apart: a fire is counted, a declined fire is stored with its reason. A
// completed transaction causes neither.
struct RecordingWatchdogDelegate : HDRSHLTransactionWatchdogDelegate {
    int fired = 0;
    std::vector<std::string> declined;
    void watchdogFired(scene::Watchdog&) override { ++fired; }
    void watchdogTimerFireDeclinedForReason(HDRSHLTransactionWatchdog&, const std::string& r) override { declined.push_back(r); }
};

TEST_F(TransactionBaseTest, TheWatchdogAnswersACompletedARefusingAndAStuckTransactionApart) {
    // Both logs must be on before the cases run, since each case looks for its message in one or
    // both of them.
    HDRSHLTransactionLogger::shared()._setEnabled(true);
    HDRSHLSceneServerWorkspaceLogSetLevel(3);
    // One row per outcome. A null line means that the log is not searched for that case.
    struct Case {
        const char* name;
        bool complete;
        bool consent;
        int fired;
        const char* sceneServerLine;
        const char* transactionLogLine;
    } cases[] = {
        {"completed", true, true, 0, "Ignoring transaction watchdog because the transaction is complete.", nullptr},
        {"refusing", false, false, 0, "Ignoring transaction watchdog for reason: held by a test",
         "Ignoring transaction watchdog for reason: held by a test"},
        {"stuck", false, true, 1, nullptr, "*** dumping relevant transaction objects...\ntransaction = "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = std::make_shared<HDRSHLTransaction>();
        auto child = std::make_shared<ConsentChild>();
        child->consent = c.consent;
        child->reason = "held by a test";
        t->addChildTransaction(child);
        // The open milestone keeps the transaction from completing in begin(). Without it nothing
        // is left to wait for, and it completes at once, as the first case wants.
        if (!c.complete) t->addMilestone("held");
        t->begin();
        ASSERT_EQ(t->isComplete(), c.complete);
        auto d = std::make_shared<RecordingWatchdogDelegate>();
        auto w = std::make_shared<HDRSHLTransactionWatchdog>(t);
        EXPECT_EQ(w->timeout(), 60.0);
        w->setDelegate(d);
        w->start();
        // The timeout is 60 seconds: at 59 there must be neither a fire nor a refusal, and the
        // next second brings the answer.
        advance(59s);
        EXPECT_FALSE(w->hasFired());
        EXPECT_TRUE(d->declined.empty());
        advance(1s);
        EXPECT_EQ(w->hasFired(), c.fired == 1);
        EXPECT_EQ(d->fired, c.fired);
        // A completed transaction is ignored without a call to the delegate, so only the refusing
        // case leaves an entry here.
        EXPECT_EQ(d->declined.size(), c.consent ? 0u : 1u);
        if (!c.consent) {
            EXPECT_EQ(d->declined[0], "held by a test");
        }
        if (c.sceneServerLine) {
            EXPECT_TRUE(contains(HDRSHLSceneServerWorkspaceLogRecentLines(), c.sceneServerLine));
        }
        if (c.transactionLogLine) {
            EXPECT_TRUE(contains(HDRSHLTransactionLogger::shared().recentLines(), c.transactionLogLine));
        }
        w->invalidate();
        EXPECT_FALSE(w->transaction()) << "invalidation lets the transaction go";
        // Releases what the unfinished cases were waiting for, now that the watchdog has let go of
        // the transaction.
        t->removeMilestone("held");
        // Drops this case's lines so that they cannot satisfy the next case's search, then
        // switches the log on again.
        HDRSHLTransactionLogger::shared().reset_();
        HDRSHLTransactionLogger::shared()._setEnabled(true);
    }
    // The logger is shared by the whole process, so it is put back before the next test.
    HDRSHLTransactionLogger::shared().reset_();
}

TEST_F(TransactionBaseTest, TheTransactionLogLevelIsOffBelowMinusOneAndEnablingOnlyChangesTheState) {
    auto& log = HDRSHLTransactionLogger::shared();
    // Levels below -1 are raised to -1, the value that means off: -5 reads back as -1.
    log._setLevel(-5);
    EXPECT_EQ(log.level(), -1);
    EXPECT_FALSE(log.isEnabled());
    log.log(3, "not written");
    EXPECT_TRUE(log.recentLines().empty());
    // Switching on from off picks level 3. When the log is already on at 5, the same call further
    // down must not pull it back to 3.
    log._setEnabled(true);
    EXPECT_EQ(log.level(), 3);
    log._setLevel(5);
    log._setEnabled(true);  // already on: the level stays
    EXPECT_EQ(log.level(), 5);
    // A message of level 3 passes a log set to 5.
    log.log(3, "written");
    // The file is read while the log is still on, so the line must reach the disk without waiting
    // for a reset.
    std::ifstream in(log.logPath() + "/HDRSHLTransactionLog.log");
    std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(file.find("written\n"), std::string::npos);
    // The search for "written" would also match "not written", so this second check is what proves
    // the message sent while off was dropped and not held back for later.
    EXPECT_EQ(file.find("not written"), std::string::npos);
    log._setEnabled(false);
    EXPECT_EQ(log.level(), -1);
    log.reset_();
}

// The logger is process-wide; its file follows the device root of the test that writes it.
TEST_F(TransactionBaseTest, TheTransactionLogIsWrittenUnderTheCurrentDeviceRoot) {
    // Copied by value, because root() names another directory after the fixture is set up again.
    const std::filesystem::path first = root();
    HDRSHLTransactionLogger::shared()._setEnabled(true);
    HDRSHLTransactionLogger::shared().log(3, "first root");
    // Plays the end of one test and the start of the next within one process, so the same logger
    // meets a new root. The framework's own TearDown later ends the second round.
    TearDown();
    SetUp();
    auto& log = HDRSHLTransactionLogger::shared();
    log._setEnabled(true);
    log.log(3, "second root");
    EXPECT_FALSE(std::filesystem::exists(first)) << "the earlier test's root was written again";
    std::ifstream in(root() / "var/mobile/Library/Logs/CrashReporter/DiagnosticLogs/Whirlex/HDRSHLTransactionLog.log");
    std::string file((std::istreambuf_iterator<char>(in)), {});
    // Compares the whole file, so a line carried over from the first root would fail too.
    EXPECT_EQ(file, "second root\n");
    log.reset_();
}

TEST_F(TransactionBaseTest, AStuckShellEndsFromTheRoutineOfWhatItWaitedForFirst) {
    installApp("com.example.stuck");
    startShell(true);
    // Builds a scene update that still waits for its commit milestone; this is what leads to
    // routine 1.
    auto update = [] {
        auto u = std::make_shared<scene::SceneUpdateTransaction>("scene", "com.example.stuck", 1, scene::SceneSettings{},
                                                                 scene::SceneTransitionContext{}, nullptr);
        u->addMilestone(scene::kSceneUpdateDidCommitMilestone);
        return u;
    };
    // Builds an app activation that waits for the process to have a PID, which leads to routine 2.
    // The result of create() is tested before the milestone is added, so a null is passed on as it
    // is.
    auto activation = [this] {
        auto a = HDRSHLActivateAppTransaction::create(app("com.example.stuck"));
        if (a) a->addMilestone("processHasPIDMilestone");
        return a;
    };
    struct Case {
        const char* name;
        std::function<scene::TransactionPtr()> make;
        int routine;
    } cases[] = {
        {"scene commit and process, deep in the tree",
         [&] {
             // The process milestone sits one level down and comes first, the scene commit two
             // levels down. The expected 1 shows that the whole tree is searched and that a scene
             // commit outranks a process, whatever the depth or order.
             auto top = std::make_shared<HDRSHLTransaction>();
             auto middle = std::make_shared<HDRSHLTransaction>();
             top->addChildTransaction(activation());
             top->addChildTransaction(middle);
             middle->addChildTransaction(update());
             return top;
         },
         1},
        {"process only", [&] { return activation(); }, 2},
        {"nothing named", [] { return std::make_shared<HDRSHLTransaction>(); }, 4},
        {"none", [] { return nullptr; }, 4},
    };
    std::vector<int> raised;
    // Records the routine in place of ending the process.
    HDRSHLTransactionWatchdogHandler::setRaiseHandlerForTests([&](int routine, const std::string&) { raised.push_back(routine); });
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = c.make();
        // The choice is checked by itself first, then through the handler, which must raise that
        // number exactly once. None of these transactions has begun, and a null one gets 4, like
        // one that waits for nothing known.
        EXPECT_EQ(HDRSHLTransactionWatchdogHandler::raiseRoutineForTransaction(t), c.routine);
        // Empties the record so that the comparison below sees this case alone.
        raised.clear();
        HDRSHLTransactionWatchdogHandler handler;
        handler.raiseExceptionForTransaction(t);
        EXPECT_EQ(raised, std::vector<int>{c.routine});
    }
    // The installed lambda refers to the local vector and must not outlive this test.
    HDRSHLTransactionWatchdogHandler::setRaiseHandlerForTests(nullptr);
}

TEST_F(TransactionBaseTest, AKeptAliveTransactionCompletesOnlyAfterItsBlockRanOnItsQueue) {
    auto t = std::make_shared<HDRSHLWorkspaceTransaction>();
    EXPECT_FALSE(t->canBeInterrupted());
    t->keepAliveForAsyncBlock(nullptr);
    EXPECT_FALSE(t->isWaitingForMilestone("keepAliveForAsyncBlock")) << "no block, no milestone";
    bool ran = false;
    // The milestone is taken before begin(), so begin() finds something to wait for and leaves the
    // transaction open.
    t->keepAliveForAsyncBlock([&] { ran = true; });
    EXPECT_FALSE(ran) << "queued, not run at once";
    t->begin();
    EXPECT_FALSE(t->isComplete());
    // Runs the queued block; after it the milestone is met and the transaction completes. It also
    // has to run before the test returns, because the block writes to a local variable.
    drain();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(t->isComplete());
    // This kind cannot be interrupted, so the request leaves no mark.
    t->interrupt();
    EXPECT_FALSE(t->isInterrupted());
}

}  // namespace
