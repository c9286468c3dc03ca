// The application object's snapshot requests and the process assertions' acquisition answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/SystemService.h"
#include "kestros/scene/NamedTestService.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::scene;

class ApplicationTest : public kestros::testing::DeviceTest {};

TEST_F(ApplicationTest, SnapshotUpdatesAreRecordedInOrderAndBounded) {
    auto app = std::make_shared<Application>();
    std::vector<bool> heard;
    app->setSnapshotUpdateObserver([&](bool flag) { heard.push_back(flag); });
    app->updateSnapshotForBackgroundApplication(false);
    app->updateSnapshotForBackgroundApplication(true);
    EXPECT_EQ(app->snapshotUpdateRequests(), (std::vector<bool>{false, true}));
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    // An application asking without end keeps only the latest requests.
    for (int i = 0; i < 1000; ++i) app->updateSnapshotForBackgroundApplication(i % 2 == 0);
    // 1002 requests have been made by now, 2 before the loop and 1000 in it, so the bound must
    // have discarded old ones.
    EXPECT_LE(app->snapshotUpdateRequests().size(), 256u);
    // The last pass has i = 999, which is odd, so false was sent last. Finding it at the back
    // shows that the oldest entries are dropped and not the newest.
    EXPECT_FALSE(app->snapshotUpdateRequests().back());
}

TEST_F(ApplicationTest, AnAddressOpensOnlyWhenAnInstalledApplicationDeclaresItsScheme) {
    const auto app = root::path("/var/containers/Bundle/Application/0A11/Rings.app");
    std::filesystem::create_directories(app);
    std::ofstream(app / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.example.rings</string>"
           "<key>CFBundleExecutable</key><string>Rings</string><key>CFBundleVersion</key><string>1</string>"
           "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>rings</string></array>"
           "</dict></array></dict></plist>";
    // The bundle is written straight to disk, so the library has to scan again before it can know
    // the scheme.
    ApplicationLibrary::sharedInstance().rescan();
    Application application;
    struct Case {
        const char* url;
        bool opens;
    };
    // The scheme is what stands before the colon, compared without regard to case and with no need
    // for slashes, so "RINGS:setup" opens. "setup" has no colon and "://x" has an empty scheme, so
    // neither can match.
    for (const Case c : {Case{"rings://setup?callback-app=walk", true}, Case{"RINGS:setup", true},
                         Case{"mail://x", false}, Case{"setup", false}, Case{"://x", false}, Case{"", false}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(application.canOpenURL(c.url), c.opens);
    }
    std::optional<Error> failure;
    application.openURL("mail://inbox", [&](std::optional<Error> e) { failure = std::move(e); });
    // The completion has already run when openURL returns; no drain is needed for the failure.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), kOpenApplicationErrorBundleUnavailable);

    std::vector<std::string> opened;
    // The replacement opener receives the whole address, not just its scheme, and must call done
    // itself, because openURL's completion depends on it.
    application.setURLOpenerForTesting([&](const std::string& url, std::function<void(std::optional<Error>)> done) {
        opened.push_back(url);
        done(std::nullopt);
    });
    bool done = false;
    // The flag turns true only for a completion without an error, so a missing call and a failed
    // one both leave it false.
    application.openURL("rings://setup", [&](std::optional<Error> e) { done = !e; });
    EXPECT_TRUE(done);
    EXPECT_EQ(opened, std::vector<std::string>{"rings://setup"});
}

class ProcessAssertionAnswerTest : public kestros::testing::DeviceTest {};

TEST_F(ProcessAssertionAnswerTest, TheAcquisitionAnswerComesAtOnceLaterOrNever) {
    struct Case {
        const char* name;
        std::optional<int64_t> delayNanoseconds;  // none: the default
        bool refuse;
        // An empty optional means that no answer has been heard by that moment, which differs from
        // false, an answer that the acquisition was refused.
        std::optional<bool> answerAtOnce, answerAfterDelay;
    };
    using std::chrono::nanoseconds;
    const int64_t twoSeconds = nanoseconds(std::chrono::seconds(2)).count();
    const Case cases[] = {
        {"default: inside create", std::nullopt, false, true, true},
        {"default, refused", std::nullopt, true, false, false},
        {"two seconds later", twoSeconds, false, std::nullopt, true},
        {"two seconds later, refused", twoSeconds, true, std::nullopt, false},
        {"never", ProcessAssertion::kNeverAnswer, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The delay and the refusal are static settings that outlive one assertion. Without this
        // reset, a row that sets no delay would inherit the one from the row before.
        ProcessAssertion::reset_();
        if (c.delayNanoseconds) ProcessAssertion::setAcquisitionAnswerDelayForTests(*c.delayNanoseconds);
        ProcessAssertion::setRefuseAcquisitionForTests(c.refuse);
        std::optional<bool> answer;
        // The callback writes to a variable of this loop pass, so each row starts with no answer
        // heard.
        auto a = ProcessAssertion::create("com.example.walk", 3, 10004, "com.example.walk",
                                          [&](bool acquired) { answer = acquired; });
        // Held (or refused) at once whenever the answer comes.
        EXPECT_EQ(a->isValid(), !c.refuse);
        // Validity and answer are separate: in the two-second row the assertion is already valid
        // while the answer is still empty.
        EXPECT_EQ(answer, c.answerAtOnce);
        // Stops 100 ms short of the two-second delay, so an answer that comes early would show in
        // the next check.
        advance(std::chrono::milliseconds(1900));
        EXPECT_EQ(answer, c.answerAtOnce);
        // Brings the total to 2100 ms, just past the delay: the late answers have arrived and the
        // "never" row is still empty.
        advance(std::chrono::milliseconds(200));
        EXPECT_EQ(answer, c.answerAfterDelay);
        a->invalidate();
    }
    // Puts the static settings back so that the last row's "never" delay does not reach later
    // tests.
    ProcessAssertion::reset_();
}

// A delegate that runs one named test and marks it.
struct TestRunningDelegate : ApplicationDelegate {
    bool applicationDidFinishLaunching(Application&, const plist::Value&) override { return true; }
    bool applicationRunTest(Application& app, const std::string& name, const plist::Value& options) override {
        // Returning false is how the delegate declines a name; the service passes that on as
        // accepted = false in a normal reply.
        if (name != "ScrollList") return false;
        lastOptions = options;
        // The mark made here is what a later "reports" request returns, as the text "started
        // ScrollList".
        app.startedTest(name);
        return true;
    }
    plist::Value lastOptions;
};

class NamedTestServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The transport is switched before the service starts, so that the service and the clients
        // made in send() meet inside this process.
        qpc::testing::useInProcessTransport(true);
        app = std::make_shared<Application>();
        app->setDelegate(delegate);
        // The service is started with a bundle identifier and no application, so the shared
        // application is set first.
        Application::setShared(app);
        service = NamedTestService::start("com.example.walk");
        ASSERT_TRUE(service);
    }
    void TearDown() override {
        // Takes things down in the reverse order of SetUp. The service goes first, and the drain
        // lets queued work finish while the in-process transport is still in place.
        service.reset();
        Application::setShared(nullptr);
        drain();
        qpc::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    // Sends message as a client with or without the entitlement; the reply.
    qpc::qpc_object_t send(const qpc::qpc_object_t& message, bool entitled = true) {
        // Starts from this process's own identity and replaces just the entitlements, so the
        // entitlement value is the one thing that differs between accepted and refused clients.
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = plist::Value::dictionary({{kNamedTestServiceEntitlement, plist::Value(entitled)}});
        // The identity applies to the next client, so it has to be set before the connection is
        // created.
        qpc::testing::setNextClientIdentity(identity);
        auto c = qpc::qpc_connection_create_mach_service("com.example.walk.named-tests", nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        // Stays empty if no reply arrives, which is why the callers assert on it before reading
        // any key.
        qpc::qpc_object_t reply;
        qpc::qpc_connection_send_message_with_reply(c, message, nullptr, [&](qpc::qpc_object_t r) { reply = r; });
        // The reply handler writes to a local by reference, so the queue has to run before this
        // function returns.
        drain();
        qpc::qpc_connection_cancel(c);
        // Lets the cancellation finish here, so that nothing of this client is left for the next
        // send().
        drain();
        return reply;
    }
    static qpc::qpc_object_t run(const char* name) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "request", "run");
        // A null name leaves the key out altogether, which builds the malformed request that the
        // refusal test needs.
        if (name) qpc::qpc_dictionary_set_string(m, "test", name);
        return m;
    }

    // Created with the fixture, before SetUp hands it to the application, and kept here so that
    // tests can read lastOptions.
    std::shared_ptr<TestRunningDelegate> delegate = std::make_shared<TestRunningDelegate>();
    std::shared_ptr<Application> app;
    std::shared_ptr<NamedTestService> service;
};

TEST_F(NamedTestServiceTest, AnEntitledRunnerStartsANamedTestAndReadsTheReports) {
    auto m = run("ScrollList");
    auto options = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_int64(options, "iterations", 3);
    qpc::qpc_dictionary_set_value(m, "options", options);
    auto reply = send(m);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "accepted"));
    // The number was set as a 64-bit integer in a nested message dictionary, so this also checks
    // the conversion to a property list on the way to the delegate.
    EXPECT_EQ(delegate->lastOptions.getInt("iterations"), 3);

    reply = send(run("NoSuchTest"));
    ASSERT_TRUE(reply);
    // A well-formed request for a name the delegate does not know gets a reply with accepted =
    // false.
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "accepted"));

    auto reports = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(reports, "request", "reports");
    reply = send(reports);
    ASSERT_TRUE(reply);
    auto list = qpc::qpc_dictionary_get_value(reply, "reports");
    ASSERT_TRUE(list);
    // Two runs were requested but one mark exists: the declined name left none.
    ASSERT_EQ(qpc::qpc_array_get_count(list), 1u);
    EXPECT_STREQ(qpc::qpc_string_get_string_ptr(qpc::qpc_array_get_value(list, 0)), "started ScrollList");
}

TEST_F(NamedTestServiceTest, BadRequestsAndUnentitledRunnersAreRefused) {
    auto reply = send(run(nullptr));
    ASSERT_TRUE(reply);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "error"), "unknown request or no test name");
    // 200 bytes is over the 128-byte limit on names, so the request is answered with an error.
    reply = send(run(std::string(200, 'x').c_str()));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(qpc::qpc_dictionary_get_string(reply, "error"));
    auto m = run("ScrollList");
    // The test name is valid here, so the error can come only from the options being text.
    qpc::qpc_dictionary_set_string(m, "options", "fast");
    reply = send(m);
    ASSERT_TRUE(reply);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "error"), "options are not a dictionary");

    // The reply is ignored; the refusal is judged by the missing report and the log line. The same
    // request from an entitled client would have left a mark.
    send(run("ScrollList"), /*entitled=*/false);
    EXPECT_TRUE(app->testReports().empty());
    EXPECT_TRUE(logs().contains("Refusing named-test client"));
    EXPECT_EQ(namedTestServiceName("com.example.walk"), "com.example.walk.named-tests");
    // An identifier with a space gives no service name at all, rather than one with the suffix
    // added to it.
    EXPECT_EQ(namedTestServiceName("a b"), "");
}

TEST_F(NamedTestServiceTest, TheReportsAnswerCarriesOnlyTheLatestReports) {
    // Each run a runner asks for adds a mark: the application and the answer keep the latest.
    for (int i = 0; i < 300; ++i) app->startedTest("T" + std::to_string(i));
    // The application itself discards old marks, and to the same limit as the answer, so the list
    // does not grow with the number of runs.
    EXPECT_EQ(app->testReports().size(), kMaxNamedTestReportsInAnswer);
    auto reports = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(reports, "request", "reports");
    auto reply = send(reports);
    ASSERT_TRUE(reply);
    auto list = qpc::qpc_dictionary_get_value(reply, "reports");
    ASSERT_TRUE(list);
    ASSERT_EQ(qpc::qpc_array_get_count(list), kMaxNamedTestReportsInAnswer);
    // 300 marks, T0 to T299, are cut to the last 256, so the first one kept is number 300 - 256 =
    // 44. The order stays oldest first.
    EXPECT_STREQ(qpc::qpc_string_get_string_ptr(qpc::qpc_array_get_value(list, 0)), "started T44");
    EXPECT_STREQ(qpc::qpc_string_get_string_ptr(qpc::qpc_array_get_value(list, kMaxNamedTestReportsInAnswer - 1)),
                 "started T299");
}

TEST_F(NamedTestServiceTest, AOneWayRequestHasNobodyToAnswerAndRunsNothing) {
    auto identity = qpc::testing::selfIdentity();
    // The client is entitled, so the drop checked below cannot be blamed on a missing entitlement.
    identity.entitlements = plist::Value::dictionary({{kNamedTestServiceEntitlement, plist::Value(true)}});
    qpc::testing::setNextClientIdentity(identity);
    auto c = qpc::qpc_connection_create_mach_service("com.example.walk.named-tests", nullptr, 0);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    // Sent without a reply handler. The service must notice this before it runs the test, since
    // otherwise a mark would appear in the reports.
    qpc::qpc_connection_send_message(c, run("ScrollList"));
    drain();
    qpc::qpc_connection_cancel(c);
    drain();
    EXPECT_TRUE(app->testReports().empty());
    EXPECT_TRUE(logs().contains("dropping a message that expects no reply"));
}

// Checks the parsing step alone, so it needs neither the device fixture nor a running service.
TEST(NamedTestRequestTest, RequestsReadAsRunsReportsOrErrors) {
    using plist::Value;
    // For rows with ok = false, kind and test are placeholders: the loop moves on before it
    // compares them.
    struct Case {
        const char* what;
        Value message;
        bool ok;
        NamedTestRequest::Kind kind;
        std::string test;
    };
    // The name rows pin both ends of the allowed length: 0 bytes fails, 128 passes and 129 fails.
    // The first row must keep its options, because the check after the loop reads it by index.
    const Case cases[] = {
        {"run with options", Value::dictionary({{"request", Value("run")}, {"test", Value("ScrollList")},
                                                {"options", Value::dictionary({{"iterations", Value(int64_t(2))}})}}),
         true, NamedTestRequest::Kind::Run, "ScrollList"},
        {"run without options", Value::dictionary({{"request", Value("run")}, {"test", Value("A")}}), true,
         NamedTestRequest::Kind::Run, "A"},
        {"reports", Value::dictionary({{"request", Value("reports")}}), true, NamedTestRequest::Kind::Reports, ""},
        {"no name", Value::dictionary({{"request", Value("run")}}), false, {}, ""},
        {"empty name", Value::dictionary({{"request", Value("run")}, {"test", Value("")}}), false, {}, ""},
        {"128-byte name", Value::dictionary({{"request", Value("run")}, {"test", Value(std::string(128, 'n'))}}), true,
         NamedTestRequest::Kind::Run, std::string(128, 'n')},
        {"129-byte name", Value::dictionary({{"request", Value("run")}, {"test", Value(std::string(129, 'n'))}}), false, {}, ""},
        {"options not a dictionary",
         Value::dictionary({{"request", Value("run")}, {"test", Value("A")}, {"options", Value::array(std::vector<Value>{})}}), false, {}, ""},
        {"unknown request", Value::dictionary({{"request", Value("stop")}, {"test", Value("A")}}), false, {}, ""},
        {"name not a text", Value::dictionary({{"request", Value("run")}, {"test", Value(int64_t(3))}}), false, {}, ""},
        {"not a dictionary", Value("run"), false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = namedTestRequestFromPlist(c.message);
        // A mismatch has to stop the test here, because the lines below read either the error or
        // the value of the result.
        ASSERT_EQ(bool(r), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(r.error().localizedDescription().empty());
            continue;
        }
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->test, c.test);
        // Holds for rows that sent no options too, so code using a parsed request can look up keys
        // without first checking that options exist.
        EXPECT_TRUE(r->options.isDictionary());
    }
    auto withOptions = namedTestRequestFromPlist(cases[0].message);
    ASSERT_TRUE(withOptions);
    EXPECT_EQ(withOptions->options.getInt("iterations"), 2);
}

}  // namespace
