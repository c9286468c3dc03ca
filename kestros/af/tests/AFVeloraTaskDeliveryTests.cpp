// Assistant tasks that wait for the application's own answer: delivery to a running application
// or by opening it, the answer's way back, who may answer, and the time-out.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFVeloraTaskDelivery.h"
#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::af;

class AFVeloraTaskDeliveryTest : public kestros::testing::DeviceTest {
protected:
    static constexpr const char* kApp = "com.example.Stride";
    const int32_t kAppPid = int32_t(::getpid());
    const uint64_t kAppStartTime = qpc::testing::selfIdentity().startTime;

    struct Answer {
        std::optional<plist::Value> response;
        std::optional<Error> error;
    };
    struct Launch {
        std::string bundle;
        plist::Value options;
    };

    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        AFVeloraTaskmaster::setLauncher(
            [this](const std::string& bundle, const plist::Value& options, std::function<void(std::optional<Error>)> done) {
                // What the opened process gets as its launch options.
                launches.push_back({bundle, options.getDictionary(kAFVeloraOpenOptionPayloadOptions).value_or(plist::Value::dictionary({}))});
                done(launchError);
            });
        // The assistant's listener, knowing the application to run in this process.
        listener = AFVeloraTaskAnswerListener::listen([this](const std::string& bundle, std::function<void(int32_t)> reply) {
            reply(bundle == kApp ? appPid : 0);
        });
        ASSERT_TRUE(listener);
        master = AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier(kApp);
        master->setAwaitsTaskAnswers(true, 30);
    }
    void TearDown() override {
        receiver.reset();
        listener.reset();
        drain();
        qpc::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }

    static plist::Value startRequest() {
        AFStartWorkoutRequest r;
        r.setWorkoutActivityType(kAFWorkoutActivityTypeWalking);
        r.setWorkoutLocationType(kAFWorkoutLocationTypeOutdoor);
        return r.dictionary();
    }
    void ask(const std::string& requestId, bool asAssistant = true) {
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = plist::Value::dictionary({{kAFVeloraTaskDeliveryEntitlement, plist::Value(asAssistant)}});
        qpc::testing::setNextClientIdentity(identity);
        master->handleRequest(startRequest(), requestId, [this](std::optional<plist::Value> response, std::optional<Error> error) {
            answers.push_back({std::move(response), std::move(error)});
        });
        drain();
    }
    // The task the application was opened with.
    AFVeloraTaskPtr launchedTask() {
        EXPECT_FALSE(launches.empty());
        if (launches.empty()) return nullptr;
        return AFVeloraTask::fromLaunchOptions(launches.back().options, AFVeloraTaskAnswerReporter(kApp));
    }
    // Sends an answer as a process of that pid (and start time).
    void answerFrom(int32_t pid, const AFVeloraTaskAnswerMessage& m, std::optional<uint64_t> startTime = std::nullopt) {
        auto identity = qpc::testing::selfIdentity();
        identity.pid = pid;
        if (startTime) identity.startTime = *startTime;
        qpc::testing::setNextClientIdentity(identity);
        ASSERT_TRUE(AFVeloraReportTaskAnswer(m));
        drain();
    }
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

    std::shared_ptr<AFVeloraTaskmaster> master;
    std::shared_ptr<AFVeloraTaskAnswerListener> listener;
    std::shared_ptr<AFVeloraTaskReceiver> receiver;
    std::vector<Launch> launches;
    std::vector<Answer> answers;
    std::optional<Error> launchError;
    int32_t appPid = kAppPid;
};

TEST_F(AFVeloraTaskDeliveryTest, AnOpenedApplicationsAnswerCompletesTheRequest) {
    struct Case {
        const char* name;
        std::optional<int64_t> errorCode;  // none: the task was carried out
    };
    const Case cases[] = {{"fitness tracking off", 103}, {"set-up alert shown", 104}, {"no type matches", 0}, {"started", std::nullopt}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launches.clear();
        answers.clear();
        const std::string id = "R-" + std::to_string(++n);
        ask(id);
        // Not running: opened with the task, and the request waits.
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].bundle, kApp);
        EXPECT_TRUE(answers.empty());
        EXPECT_TRUE(master->awaitsAnswerForRequest(id));
        auto task = launchedTask();
        ASSERT_TRUE(task);
        EXPECT_EQ(task->requestId(), id);
        ASSERT_TRUE(task->startWorkoutRequest());
        if (c.errorCode)
            task->fail(AFStartWorkoutError(*c.errorCode));
        else
            task->completeWithResponse(AFVeloraRequestSucceededResponse());
        drain();
        ASSERT_EQ(answers.size(), 1u);
        if (c.errorCode) {
            ASSERT_TRUE(answers[0].error);
            EXPECT_EQ(answers[0].error->domain(), kAFStartWorkoutErrorDomain);
            EXPECT_EQ(answers[0].error->code(), *c.errorCode);
            EXPECT_FALSE(answers[0].response);
        } else {
            EXPECT_FALSE(answers[0].error);
            EXPECT_EQ(answers[0].response, AFVeloraRequestSucceededResponse());
        }
        EXPECT_FALSE(master->awaitsAnswerForRequest(id));
    }
}

TEST_F(AFVeloraTaskDeliveryTest, ARunningApplicationGetsTheTaskOnItsServiceAndIsOnlyBroughtForward) {
    std::vector<AFVeloraTaskPtr> received;
    receiver = AFVeloraTaskReceiver::listen(kApp, [&](const AFVeloraTaskPtr& t) { received.push_back(t); });
    ASSERT_TRUE(receiver);
    ask("R-run");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->requestId(), "R-run");
    EXPECT_EQ(received[0]->request(), startRequest());
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_FALSE(launches[0].options.contains(kAFVeloraTaskLaunchOptionKey)) << launches[0].options.description();
    EXPECT_TRUE(answers.empty());
    received[0]->fail(AFStartWorkoutError(kAFStartWorkoutErrorCodeActivitySetupNeeded));
    drain();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code(), 104);
}

TEST_F(AFVeloraTaskDeliveryTest, OnlyTheAssistantMayHandARunningApplicationATask) {
    std::vector<AFVeloraTaskPtr> received;
    receiver = AFVeloraTaskReceiver::listen(kApp, [&](const AFVeloraTaskPtr& t) { received.push_back(t); });
    ask("R-x", /*asAssistant=*/false);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(logged("refused: not entitled"));
    // Refused while the application runs: opening it again would not hand it the task, so the
    // request fails at once instead of waiting out the time-out.
    EXPECT_TRUE(launches.empty());
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->domain(), kAFVeloraTaskmasterErrorDomain);
    EXPECT_EQ(answers[0].error->code(), kAFVeloraTaskmasterErrorTaskRefused);
    EXPECT_FALSE(master->awaitsAnswerForRequest("R-x"));
}

TEST_F(AFVeloraTaskDeliveryTest, ATaskServiceHeldByAnotherProcessFailsTheRequestWhileTheAppRuns) {
    // Whoever serves the name here is this process; the application runs in another one.
    std::vector<AFVeloraTaskPtr> received;
    receiver = AFVeloraTaskReceiver::listen(kApp, [&](const AFVeloraTaskPtr& t) { received.push_back(t); });
    ASSERT_TRUE(receiver);
    appPid = kAppPid + 1;
    ask("R-taken");
    EXPECT_TRUE(logged("is served by process"));
    EXPECT_TRUE(launches.empty());
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code(), kAFVeloraTaskmasterErrorTaskServiceNotTrusted);
    EXPECT_FALSE(master->awaitsAnswerForRequest("R-taken"));
}

TEST_F(AFVeloraTaskDeliveryTest, ATaskServiceHeldWhileTheAppDoesNotRunIsPassedOverAndTheAppOpensWithTheTask) {
    std::vector<AFVeloraTaskPtr> received;
    receiver = AFVeloraTaskReceiver::listen(kApp, [&](const AFVeloraTaskPtr& t) { received.push_back(t); });
    ASSERT_TRUE(receiver);
    appPid = 0;
    ask("R-taken");
    EXPECT_TRUE(logged("is served by process"));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(launches[0].options.contains(kAFVeloraTaskLaunchOptionKey)) << launches[0].options.description();
    auto task = launchedTask();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->requestId(), "R-taken");
    // The application, once open, answers the request it was opened with.
    appPid = kAppPid;
    task->fail(AFStartWorkoutError(kAFStartWorkoutErrorCodeActivitySetupNeeded));
    drain();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code(), 104);
}

// The server has the application's pid but not its process's start time: the pid was given to
// another process after the application's ended.
TEST_F(AFVeloraTaskDeliveryTest, AServerWithTheApplicationsPidButAnotherStartTimeIsPassedOver) {
    std::vector<AFVeloraTaskPtr> received;
    receiver = AFVeloraTaskReceiver::listen(kApp, [&](const AFVeloraTaskPtr& t) { received.push_back(t); });
    ASSERT_TRUE(receiver);
    const uint64_t serverStart = qpc::testing::selfIdentity().startTime;
    AFVeloraSetProcessStartTimeReaderForTests([serverStart](int32_t) { return std::optional<uint64_t>(serverStart + 1); });
    ask("R-reused");
    EXPECT_TRUE(logged("not trusted"));
    EXPECT_TRUE(launches.empty());
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code(), kAFVeloraTaskmasterErrorTaskServiceNotTrusted);
}

TEST_F(AFVeloraTaskDeliveryTest, PendingRequestsAreBoundedAndARepeatedIdentifierSupersedesTheEarlierRequest) {
    // Seventeen at once: the oldest gives way, the others still wait.
    for (int i = 1; i <= 17; ++i) ask("R-" + std::to_string(i));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->domain(), kAFVeloraTaskmasterErrorDomain);
    EXPECT_EQ(answers[0].error->code(), kAFVeloraTaskmasterErrorNoAnswer);
    EXPECT_FALSE(master->awaitsAnswerForRequest("R-1"));
    for (int i = 2; i <= 17; ++i) EXPECT_TRUE(master->awaitsAnswerForRequest("R-" + std::to_string(i))) << i;

    // The same identifier again: the first asker hears it was superseded, the answer goes to the second.
    answers.clear();
    ask("R-9");
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code(), kAFVeloraTaskmasterErrorNoAnswer);
    EXPECT_NE(answers[0].error->localizedDescription().find("superseded"), std::string::npos);
    answerFrom(kAppPid, {kApp, "R-9", AFVeloraRequestSucceededResponse(), std::nullopt});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1].error);
    EXPECT_EQ(answers[1].response, AFVeloraRequestSucceededResponse());
}

TEST_F(AFVeloraTaskDeliveryTest, ARunningApplicationRefusesWhatIsNotATask) {
    std::vector<AFVeloraTaskPtr> received;
    receiver = AFVeloraTaskReceiver::listen(kApp, [&](const AFVeloraTaskPtr& t) { received.push_back(t); });
    ASSERT_TRUE(receiver);
    struct Case {
        const char* name;
        plist::Value message;
        const char* why;
    };
    const Case cases[] = {
        {"another message", plist::Value::dictionary({{"name", plist::Value("task_answer")}}), "not a task"},
        {"no request", plist::Value::dictionary({{"name", plist::Value("task")}, {"requestId", plist::Value("R")}}),
         "malformed task"},
        {"overlong request id",
         plist::Value::dictionary({{"name", plist::Value("task")}, {"request", startRequest()},
                                   {"requestId", plist::Value(std::string(256, 'r'))}}),
         "malformed task"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = plist::Value::dictionary({{kAFVeloraTaskDeliveryEntitlement, plist::Value(true)}});
        qpc::testing::setNextClientIdentity(identity);
        auto connection = qpc::qpc_connection_create_mach_service(AFVeloraTaskServiceName(kApp).c_str(), nullptr, 0);
        qpc::qpc_connection_set_event_handler(connection, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(connection);
        auto wire = qpc::fromPlist(c.message);
        ASSERT_TRUE(wire);
        qpc::qpc_object_t reply;
        qpc::qpc_connection_send_message_with_reply(connection, wire, nullptr, [&](qpc::qpc_object_t r) { reply = r; });
        drain();
        qpc::qpc_connection_cancel(connection);
        drain();
        ASSERT_TRUE(reply);
        const char* error = qpc::qpc_dictionary_get_string(reply, "error");
        ASSERT_TRUE(error);
        EXPECT_STREQ(error, c.why);
        EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "accepted"));
    }
    EXPECT_TRUE(received.empty());
}

TEST_F(AFVeloraTaskDeliveryTest, AnswersFromOtherProcessesOrForOtherRequestsAreDropped) {
    ask("R-1");
    const AFVeloraTaskAnswerMessage answer{kApp, "R-1", std::nullopt, AFStartWorkoutError(103)};
    struct Case {
        const char* name;
        int32_t pid;
        std::optional<uint64_t> startTime;
        AFVeloraTaskAnswerMessage message;
        const char* log;
    };
    const Case cases[] = {
        {"another process", kAppPid + 1, std::nullopt, answer, "the application runs in"},
        {"a process that had the pid", kAppPid, kAppStartTime + 1, answer, "started at"},
        {"another request", kAppPid, std::nullopt, {kApp, "R-2", std::nullopt, AFStartWorkoutError(103)}, "awaits no answer to request R-2"},
        {"another application", kAppPid, std::nullopt, {"com.example.Other", "R-1", plist::Value::dictionary({}), std::nullopt},
         "awaits no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerFrom(c.pid, c.message, c.startTime);
        EXPECT_TRUE(answers.empty());
        EXPECT_TRUE(logged(c.log));
    }
    // The application's own answer counts, once.
    answerFrom(kAppPid, answer);
    ASSERT_EQ(answers.size(), 1u);
    answerFrom(kAppPid, answer);
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(AFVeloraTaskDeliveryTest, NoAnswerInTimeOrAFailedOpeningCompletesWithAnError) {
    ask("R-late");
    advance(std::chrono::seconds(29));
    EXPECT_TRUE(answers.empty());
    advance(std::chrono::seconds(2));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code(), kAFVeloraTaskmasterErrorNoAnswer);
    // A late answer finds nothing to complete.
    answerFrom(kAppPid, {kApp, "R-late", plist::Value::dictionary({}), std::nullopt});
    EXPECT_EQ(answers.size(), 1u);

    answers.clear();
    launchError = Error("test", 1, "no such app");
    ask("R-fail");
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code(), kAFVeloraTaskmasterErrorLaunchFailed);
    advance(std::chrono::seconds(31));
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(AFVeloraTaskDeliveryTest, WithoutAwaitingAnswersALaunchCompletesTheRequestAsBefore) {
    master->setAwaitsTaskAnswers(false);
    ask("R-old");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].response, plist::Value::dictionary({{"launched", plist::Value(true)}}));
}

TEST(AFVeloraTaskAnswerMessageTest, MalformedAnswersAreErrorsThatSayWhy) {
    auto base = [](std::initializer_list<std::pair<const std::string, plist::Value>> extra) {
        plist::Dictionary d;
        d.set("name", plist::Value("task_answer"));
        d.set("bundleIdentifier", plist::Value("com.example.Stride"));
        d.set("requestId", plist::Value("R-1"));
        for (auto& [k, v] : extra) d.set(k, v);
        return std::move(d).freeze();
    };
    const auto error = plist::Value::dictionary({{"domain", plist::Value("d")}, {"code", plist::Value(int64_t(5))}});
    struct Case {
        const char* name;
        plist::Value message;
        const char* why;  // none: reads
    };
    const Case cases[] = {
        {"error", base({{"error", error}}), nullptr},
        {"response", base({{"response", plist::Value::dictionary({})}}), nullptr},
        {"neither", base({}), "not exactly one"},
        {"both", base({{"error", error}, {"response", plist::Value::dictionary({})}}), "not exactly one"},
        {"response not a dictionary", base({{"response", plist::Value("ok")}}), "not a dictionary"},
        {"error without a code", base({{"error", plist::Value::dictionary({{"domain", plist::Value("d")}})}}), "no code"},
        {"error without a domain", base({{"error", plist::Value::dictionary({{"code", plist::Value(int64_t(1))}})}}), "no domain"},
        {"overlong request id", plist::Value::dictionary({{"name", plist::Value("task_answer")}, {"bundleIdentifier", plist::Value("a")},
                                                          {"requestId", plist::Value(std::string(300, 'r'))},
                                                          {"response", plist::Value::dictionary({})}}),
         "no request identifier"},
        {"another message", plist::Value::dictionary({{"name", plist::Value("punchout_outcome")}}), "not named"},
        {"not a dictionary", plist::Value("task_answer"), "not a dictionary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = AFVeloraTaskAnswerMessageFromPlist(c.message);
        if (!c.why) {
            ASSERT_TRUE(parsed) << parsed.error().description();
            auto again = AFVeloraTaskAnswerMessageFromPlist(AFVeloraTaskAnswerMessageToPlist(*parsed));
            ASSERT_TRUE(again);
            EXPECT_EQ(again->requestId, "R-1");
            EXPECT_EQ(again->error.has_value(), parsed->error.has_value());
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_NE(parsed.error().description().find(c.why), std::string::npos) << parsed.error().description();
        }
    }
    EXPECT_EQ(AFVeloraTaskServiceName("com.example.Stride"), "com.example.Stride.assistant-task");
    EXPECT_EQ(AFVeloraTaskServiceName("../x y"), "");
    EXPECT_EQ(AFVeloraTaskServiceName(""), "");
}

}  // namespace
