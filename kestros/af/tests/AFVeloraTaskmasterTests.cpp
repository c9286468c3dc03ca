/*
 * Drives a taskmaster through a full exchange: a request makes it open an application through the
 * installed launcher, and the application's outcome then comes back to its delegate. The first
 * test hands outcomes to the taskmaster directly. The others put a listener in between, which asks
 * a resolver callback for the application's pid and passes a report on only when the sender is
 * that process and an opening still awaits its outcome. The order that delivers is therefore
 * listen, open, report. The in-process tests choose the sender's identity themselves, while the
 * socket test takes it from the connection.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::af;

// Both callbacks only append, so the vector sizes count calls and a second delivery shows up.
// Outcomes stay optional to keep a report without an outcome apart from no report at all.
struct RecordingDelegate : AFVeloraTaskmasterDelegate {
    void taskmasterDidReceivePunchoutOutcome(AFVeloraTaskmaster&, const std::optional<plist::Value>& outcome) override {
        outcomes.push_back(outcome);
    }
    void taskmasterDidLaunchApplicationForRequestWithId(AFVeloraTaskmaster&, const std::string& id) override {
        launched.push_back(id);
    }
    std::vector<std::optional<plist::Value>> outcomes;
    std::vector<std::string> launched;
};

class AFVeloraTaskmasterTest : public kestros::testing::DeviceTest {};

TEST_F(AFVeloraTaskmasterTest, ARequestOpensItsApplicationWithTheRequestAndOnlyAnOpenedOneCountsAsLaunched) {
    auto master = AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier("com.quillon.PeltoMail");
    // One identifier gives one shared taskmaster. The listener tests rely on this: they set the
    // delegate on the object from this lookup and expect reports naming the bundle to reach it.
    EXPECT_EQ(master, AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier("com.quillon.PeltoMail"));
    auto delegate = std::make_shared<RecordingDelegate>();
    master->setDelegate(delegate);
    bool opens = true;
    std::vector<plist::Value> options;
    // The stub calls done before it returns, so both answers can be checked without waiting. It
    // holds this test's locals by reference and is good only while they live; the later tests
    // install their own launcher.
    AFVeloraTaskmaster::setLauncher([&](const std::string& bundle, const plist::Value& o, std::function<void(std::optional<Error>)> done) {
        EXPECT_EQ(bundle, "com.quillon.PeltoMail");
        options.push_back(o);
        done(opens ? std::nullopt : std::optional<Error>(Error("test", 1)));
    });
    struct Answer {
        std::optional<plist::Value> response;
        std::optional<Error> error;
    };
    std::vector<Answer> answers;
    auto request = plist::Value::dictionary({{"class", plist::Value("EmailSend")}});
    master->handleRequest(request, "R-1", [&](auto r, auto e) { answers.push_back({r, e}); });
    // The launcher sees this change through its reference, so R-2 fails to open with the same stub
    // that opened R-1.
    opens = false;
    master->handleRequest(request, "R-2", [&](auto r, auto e) { answers.push_back({r, e}); });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].response->getBool("launched"), true);
    EXPECT_FALSE(answers[0].error);
    ASSERT_TRUE(answers[1].error);
    // The launcher failed with domain "test", but the requester gets an error in the taskmaster's
    // own domain.
    EXPECT_EQ(answers[1].error->domain(), kAFVeloraTaskmasterErrorDomain);
    EXPECT_EQ(delegate->launched, std::vector<std::string>{"R-1"});
    // The launcher ran for both requests; the failed opening is missing only from the delegate's
    // launched list.
    ASSERT_EQ(options.size(), 2u);
    // The request rides in the payload options, which the shell hands the process as its launch options.
    EXPECT_FALSE(options[0].get("AFVeloraRequest")) << options[0].description();
    auto payload = options[0].getDictionary(kAFVeloraOpenOptionPayloadOptions);
    ASSERT_TRUE(payload) << options[0].description();
    EXPECT_EQ(payload->getString("AFVeloraRequestId"), "R-1");
    EXPECT_EQ(*payload->get("AFVeloraRequest"), request);

    master->applicationDidReportPunchoutOutcome(request);
    // An absent outcome is still a report and reaches the delegate as nullopt. Direct calls are
    // both passed on here after a single successful opening; the limit of one per opening, tested
    // below, applies to reports coming through the listener.
    master->applicationDidReportPunchoutOutcome(std::nullopt);
    ASSERT_EQ(delegate->outcomes.size(), 2u);
    EXPECT_FALSE(delegate->outcomes[1]);
}

// ---- the outcome from the application's process ----------------------------------------------------------

class AFVeloraPunchoutOutcomeTest : public kestros::testing::DeviceTest {
protected:
    static constexpr const char* kApp = "com.example.Tally";
    // The application runs in this process: its pid and start time are the kernel's.
    const int32_t kAppPid = int32_t(::getpid());
    const uint64_t kAppStartTime = qpc::testing::selfIdentity().startTime;
    // The in-process transport is switched on before listen, so the listener is created on it. The
    // launcher always succeeds, so open() leaves the taskmaster awaiting an outcome.
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        master = AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier(kApp);
        master->setDelegate(delegate);
        AFVeloraTaskmaster::setLauncher([](const std::string&, const plist::Value&, std::function<void(std::optional<Error>)> done) {
            done(std::nullopt);
        });
        // The resolver reads appPid when it is asked, so a test can change the answer after
        // opening. The resolved list shows how often the listener got as far as asking.
        listener = AFVeloraPunchoutOutcomeListener::listen([this](const std::string& bundle, std::function<void(int32_t)> reply) {
            resolved.push_back(bundle);
            reply(appPid);
        });
        ASSERT_TRUE(listener);
    }
    // The listener goes first because its resolver captures this fixture. Work still queued is
    // then drained while the members exist, and before the transport is switched back.
    void TearDown() override {
        listener.reset();
        drain();
        qpc::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    void open() {
        master->handleRequest(plist::Value::dictionary({{"class", plist::Value("Tally")}}), "R-1", nullptr);
    }
    // The application's report, sent from a process with that pid.
    void reportFrom(int32_t pid, const plist::Value& outcome, std::optional<uint64_t> startTime = std::nullopt) {
        // Starting from this process's own identity means only the overridden parts differ. A
        // report from pid 4200 without a startTime still carries the right start time, so the pid
        // alone must get it refused.
        auto identity = qpc::testing::selfIdentity();
        identity.pid = pid;
        if (startTime) identity.startTime = *startTime;
        qpc::testing::setNextClientIdentity(identity);
        // The call succeeds even for reports the listener goes on to drop: the sender is not told
        // of a refusal, so tests must look at the delegate and the log.
        ASSERT_TRUE(AFVeloraReportPunchoutOutcome(kApp, outcome));
        drain();
    }
    // Searches every message since the log was last cleared, so a text logged by an earlier step
    // matches too.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    static plist::Value outcome(const char* aceId) {
        return plist::Value::dictionary({{"class", plist::Value("CommandSucceeded")}, {"aceId", plist::Value(aceId)}});
    }

    std::shared_ptr<AFVeloraTaskmaster> master;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<AFVeloraPunchoutOutcomeListener> listener;
    // Members are initialised in declaration order, so kAppPid has to stay declared above this
    // one.
    int32_t appPid = kAppPid;
    std::vector<std::string> resolved;
};

TEST_F(AFVeloraPunchoutOutcomeTest, OnlyTheOpenedApplicationsProcessDeliversItsOutcomeAndOnlyOnce) {
    // Not opened for a request: nobody awaits an outcome.
    reportFrom(kAppPid, outcome("EARLY"));
    EXPECT_TRUE(delegate->outcomes.empty());
    EXPECT_TRUE(logged("was not opened for a request"));
    // Whether an outcome is awaited is checked before the pid is asked for, so this report never
    // reaches the resolver.
    EXPECT_TRUE(resolved.empty());

    open();
    EXPECT_TRUE(master->awaitsPunchoutOutcome());
    // Another process naming the application is not the application.
    reportFrom(4200, outcome("FORGED"));
    EXPECT_TRUE(delegate->outcomes.empty());
    EXPECT_TRUE(logged("sent by process 4200, the application runs in " + std::to_string(kAppPid)));
    // A refused report does not use up the opening; the application's own outcome can still
    // arrive.
    EXPECT_TRUE(master->awaitsPunchoutOutcome());

    reportFrom(kAppPid, outcome("OUT-1"));
    ASSERT_EQ(delegate->outcomes.size(), 1u);
    EXPECT_EQ(delegate->outcomes[0], outcome("OUT-1"));
    // Two queries, one for the report from 4200 and one for OUT-1. EARLY was dropped before
    // asking.
    EXPECT_EQ(resolved, (std::vector<std::string>{kApp, kApp}));

    // One outcome per opening.
    reportFrom(kAppPid, outcome("OUT-2"));
    EXPECT_EQ(delegate->outcomes.size(), 1u);
    EXPECT_FALSE(master->awaitsPunchoutOutcome());
    // Opening again allows one more outcome. OUT-2 was dropped, not held back, so the next entry
    // is OUT-3.
    open();
    reportFrom(kAppPid, outcome("OUT-3"));
    ASSERT_EQ(delegate->outcomes.size(), 2u);
    EXPECT_EQ(delegate->outcomes[1], outcome("OUT-3"));
}

TEST_F(AFVeloraPunchoutOutcomeTest, AnApplicationThatIsNotRunningSpeaksForNobody) {
    open();
    // Pid 0 is the resolver's answer for an application that is not running. It is set after
    // open(), which shows that the pid is looked up when the report arrives and not remembered
    // from the opening.
    appPid = 0;
    reportFrom(kAppPid, outcome("NOBODY"));
    EXPECT_TRUE(delegate->outcomes.empty());
    EXPECT_TRUE(master->awaitsPunchoutOutcome());
}

TEST_F(AFVeloraPunchoutOutcomeTest, AnotherProcessThatHadTheApplicationsPidSpeaksForNobody) {
    open();
    // Zero means an unknown start time, and kAppStartTime - 1 would wrap round to the largest
    // uint64_t.
    ASSERT_NE(kAppStartTime, 0u);
    // A process that held the pid before the application (it connected, sent and ended, and the
    // pid went to the application) is not the application.
    reportFrom(kAppPid, outcome("EARLIER"), kAppStartTime - 1);
    EXPECT_TRUE(delegate->outcomes.empty());
    EXPECT_TRUE(logged("started at " + std::to_string(kAppStartTime - 1) + ", the application's process " +
                       std::to_string(kAppPid) + " started at " + std::to_string(kAppStartTime)));
    // A sender whose start time was not known is nobody.
    reportFrom(kAppPid, outcome("UNKNOWN"), 0);
    EXPECT_TRUE(delegate->outcomes.empty());
    EXPECT_TRUE(master->awaitsPunchoutOutcome());

    // Pid and start time both match now, and the two refusals before left the opening waiting.
    reportFrom(kAppPid, outcome("OURS"));
    ASSERT_EQ(delegate->outcomes.size(), 1u);
    EXPECT_EQ(delegate->outcomes[0], outcome("OURS"));
}

TEST_F(AFVeloraPunchoutOutcomeTest, MalformedReportsAreDroppedWithTheReason) {
    open();
    // The unchanged message must parse first; each altered case then differs from it in one key,
    // so the refusal is due to that key.
    const auto good = AFVeloraPunchoutOutcomeMessageToPlist({kApp, outcome("OK")});
    ASSERT_TRUE(AFVeloraPunchoutOutcomeMessageFromPlist(good));
    // Works on a copy, so a change made for one case does not carry over to the next.
    auto with = [&](const char* key, plist::Value v) {
        plist::Dictionary d(good);
        d.set(key, std::move(v));
        return std::move(d).freeze();
    };
    struct Case {
        const char* what;
        plist::Value message;
        const char* reason;
    };
    const Case cases[] = {
        {"not a dictionary", plist::Value("outcome"), "not a dictionary"},
        {"other name", with(kAFVeloraPunchoutOutcomeKeyName, plist::Value("sync_now")), "not named"},
        {"no bundle", with(kAFVeloraPunchoutOutcomeKeyBundleIdentifier, plist::Value::integer(int64_t(7))), "no bundle identifier"},
        {"empty bundle", with(kAFVeloraPunchoutOutcomeKeyBundleIdentifier, plist::Value("")), "no bundle identifier"},
        {"long bundle", with(kAFVeloraPunchoutOutcomeKeyBundleIdentifier, plist::Value(std::string(256, 'a'))), "no bundle identifier"},
        {"outcome a string", with(kAFVeloraPunchoutOutcomeKeyOutcome, plist::Value("done")), "the outcome is not a dictionary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = AFVeloraPunchoutOutcomeMessageFromPlist(c.message);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().description().find(c.reason), std::string::npos);
        // Three cases share the reason "no bundle identifier"; without clearing, the first one's
        // message would satisfy the check for the others.
        logs().clear();
        // Given straight to the listener with the matching pid and start time, so only the form of
        // the message can be what stops it.
        listener->handleMessage(c.message, kAppPid, kAppStartTime);
        EXPECT_TRUE(logged(c.reason));
    }
    EXPECT_TRUE(delegate->outcomes.empty());
    EXPECT_TRUE(master->awaitsPunchoutOutcome());
    // The sending side also refuses an outcome that is not a dictionary, and here the caller does
    // learn of it.
    EXPECT_FALSE(AFVeloraReportPunchoutOutcome(kApp, plist::Value("done")));
}

// Over the socket transport: the identity is the kernel's, here this process's own.
class AFVeloraPunchoutOutcomeSocketTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(AFVeloraPunchoutOutcomeSocketTest, TheOutcomeCrossesARealConnectionFromTheApplicationsProcess) {
    auto master = AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier("com.example.Tally");
    // The promise lets the test thread block until delivery. A promise takes one value, so a
    // second delivery would throw, and an absent outcome becomes an empty Value that fails the
    // comparison below.
    struct Waiting : RecordingDelegate {
        std::promise<plist::Value> got;
        void taskmasterDidReceivePunchoutOutcome(AFVeloraTaskmaster&, const std::optional<plist::Value>& outcome) override {
            got.set_value(outcome.value_or(plist::Value()));
        }
    };
    auto delegate = std::make_shared<Waiting>();
    master->setDelegate(delegate);
    AFVeloraTaskmaster::setLauncher([](const std::string&, const plist::Value&, std::function<void(std::optional<Error>)> done) {
        done(std::nullopt);
    });
    auto listener = AFVeloraPunchoutOutcomeListener::listen(
        [](const std::string&, std::function<void(int32_t)> reply) { reply(static_cast<int32_t>(::getpid())); });
    ASSERT_TRUE(listener);
    // Has to come before the report, which would otherwise be dropped because nobody awaits it.
    master->handleRequest(plist::Value::dictionary({}), "R-9", nullptr);
    const auto outcome = plist::Value::dictionary({{"class", plist::Value("CommandSucceeded")}, {"aceId", plist::Value("OUT-9")}});
    ASSERT_TRUE(AFVeloraReportPunchoutOutcome("com.example.Tally", outcome));
    // Taking the future after the report is fine: the promise keeps a value that was set earlier.
    auto f = delegate->got.get_future();
    // A lost outcome fails after ten seconds. The ASSERT matters, since get() on a future that is
    // not ready would block without limit.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), outcome);
    listener->cancel();
}

}  // namespace
