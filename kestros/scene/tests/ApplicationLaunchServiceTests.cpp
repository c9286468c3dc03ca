// The app-launch service between processes: an entitled client opens an application through the
// system service (known by the pid its connection reports), asks for a running application's pid
// and ends it; an unentitled client is refused. Requests and replies that cannot be read are
// refused or read as failures. The library gives each registration of a bundle a sequence number
// and cache identifier that change only when the bundle does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/scene/ApplicationLaunchService.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

namespace fs = std::filesystem;

// Installs (or replaces) a bundle the library finds.
fs::path installBundle(const std::string& id, const std::string& version, const std::string& folder = "0F00") {
    // The folder separates installations: the same folder overwrites the bundle in place, while
    // tests that need two applications pass "0F00" and "0F01".
    fs::path app = root::path("/var/containers/Bundle/Application/" + folder + "/Trail.app");
    fs::create_directories(app);
    std::ofstream(app / "Info.plist", std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << id << "</string>"
        << "<key>CFBundleExecutable</key><string>Trail</string>"
        << "<key>CFBundleVersion</key><string>" << version << "</string></dict></plist>";
    return app;
}

// Stands in for the system's side of SystemService. It records what reaches it and answers as each
// test sets up, so a test can tell a request refused earlier from one that was passed on.
struct RecordingDelegate : SystemServiceDelegate {
    int64_t answer = kOpenApplicationErrorNone;
    // When set, results are kept here instead of being given at once.
    bool hold = false;
    // Results kept in the order the opens arrived. Calling one ends that launch; clearing the list
    // drops the results without an answer.
    std::vector<Result> held;
    std::vector<std::string> opened;
    plist::Value lastOptions;
    RequestClient lastClient;
    // What the activation check answers, per application (none for "could be opened").
    std::map<std::string, int64_t> refusals;
    // Filled for refused applications too, so it shows which ones were asked about and not what
    // was answered.
    std::vector<std::string> checked;
    void systemServiceCanActivateApplication(const std::string& id, const RequestClient&, const Result& result) override {
        checked.push_back(id);
        auto it = refusals.find(id);
        result(it == refusals.end() ? kOpenApplicationErrorNone : it->second);
    }
    void systemServiceOpenApplication(const std::string& id, const plist::Value& options, const RequestClient& client,
                                      const Result& result) override {
        opened.push_back(id);
        lastOptions = options;
        lastClient = client;
        // The request is recorded before this choice, so opened also lists launches that are still
        // waiting for an answer.
        if (hold)
            held.push_back(result);
        else
            result(answer);
    }
};

// Runs client and service in one process and without worker threads. Requests and replies move
// when the test calls drain, so a test can look at the state between two steps.
class ApplicationLaunchServiceTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        // SystemService holds its delegate weakly, so the fixture has to own it; otherwise opens
        // would be answered with a failure.
        delegate = std::make_shared<RecordingDelegate>();
        SystemService::sharedInstance().setDelegate(delegate);
        ProcessManager::sharedInstance().setSimulated(true);
        ASSERT_TRUE(ApplicationLaunchService::startService().ok());
    }
    void TearDown() override {
        // The client is a shared instance, so its connection is dropped before the service stops
        // and does not carry over into the next test. The drain then delivers what the two steps
        // queued.
        ApplicationLaunchClient::sharedInstance().reset_();
        ApplicationLaunchService::stopService();
        drain();
        DeviceTest::TearDown();
    }
    // The next client connection presents this pid and these entitlements.
    void nextClient(bool entitled, int pid = 31337) {
        // Starts from the test process's own identity and replaces just the pid and the
        // entitlements. It must be called before the client's first request, which is when the
        // connection is made.
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = pid;
        id.entitlements = entitled ? plist::Value::dictionary({{kApplicationLaunchServiceEntitlement, true}})
                                   : plist::Value::dictionary({});
        qpc::testing::setNextClientIdentity(id);
    }
    std::shared_ptr<RecordingDelegate> delegate;
};

// Opens the same bundle twice over one connection, once accepted and once answered as busy. This
// shows that the delegate's code reaches the client unchanged and that the options arrive with
// their nested dictionaries intact.
TEST_F(ApplicationLaunchServiceTest, AnEntitledClientOpensThroughTheSystemService) {
    installBundle("com.example.trailmix", "1");
    nextClient(true);
    auto& client = ApplicationLaunchClient::sharedInstance();
    const auto options = plist::Value::dictionary(
        {{kOpenApplicationOptionDebuggingOptions,
          plist::Value::dictionary({{kDebugOptionEnvironment, plist::Value::dictionary({{"HIKE", "yes"}})}})}});
    std::vector<std::optional<Error>> answers;
    client.openApplication("com.example.trailmix", options, [&](std::optional<Error> e) { answers.push_back(e); });
    drain();
    // Changed after the first drain, so the first request has already been answered with success.
    delegate->answer = kOpenApplicationErrorBusy;
    client.openApplication("com.example.trailmix", options, [&](std::optional<Error> e) { answers.push_back(e); });
    drain();
    ASSERT_EQ(answers.size(), 2u);
    // An answer without an error means the application was opened.
    EXPECT_FALSE(answers[0]);
    ASSERT_TRUE(answers[1]);
    EXPECT_TRUE(answers[1]->is(kOpenApplicationErrorDomain, kOpenApplicationErrorBusy));
    EXPECT_EQ(delegate->opened, (std::vector<std::string>{"com.example.trailmix", "com.example.trailmix"}));
    EXPECT_EQ(delegate->lastClient.pid, 31337) << "known by its connection's pid";
    EXPECT_EQ(delegate->lastOptions, options);
}

// A request may name the registration it was based on. It goes through if the number matches the
// current one or none is given; any other value is refused before the system service hears of it.
TEST_F(ApplicationLaunchServiceTest, OpensOnlyAnInstalledBundleOfTheRegistrationTheRequestSaw) {
    installBundle("com.example.trailmix", "1");
    // The number is assigned by the library, so the cases are built from what it reports instead
    // of a fixed value.
    auto proxy = ApplicationLibrary::sharedInstance().applicationProxyForBundleIdentifier("com.example.trailmix");
    ASSERT_TRUE(proxy);
    nextClient(true);
    auto& client = ApplicationLaunchClient::sharedInstance();
    auto seeing = [](plist::Value sequence) {
        return plist::Value::dictionary({{kOpenApplicationOptionBundleSequenceNumber, sequence}});
    };
    struct Case {
        const char* what;
        std::string app;
        plist::Value options;
        int64_t code;
    };
    const std::vector<Case> cases = {
        {"no registration named", "com.example.trailmix", plist::Value::dictionary({}), kOpenApplicationErrorNone},
        {"the current registration", "com.example.trailmix", seeing(plist::Value::integer(proxy->sequenceNumber)),
         kOpenApplicationErrorNone},
        {"an earlier registration", "com.example.trailmix", seeing(plist::Value::integer(proxy->sequenceNumber + 1)),
         kOpenApplicationErrorBundleUnavailable},
        {"a sequence number that is no number", "com.example.trailmix", seeing(plist::Value("7")),
         kOpenApplicationErrorBundleUnavailable},
        {"no such bundle", "com.example.absent", plist::Value::dictionary({}), kOpenApplicationErrorBundleUnavailable},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the checks below see this case's open and no earlier one.
        delegate->opened.clear();
        // The outer optional tells whether an answer came at all, the inner one whether it carries
        // an error. With a single optional, silence would look like success.
        std::optional<std::optional<Error>> answer;
        client.openApplication(c.app, c.options, [&](std::optional<Error> e) { answer = e; });
        drain();
        ASSERT_TRUE(answer) << c.what;
        if (c.code == kOpenApplicationErrorNone) {
            EXPECT_FALSE(*answer) << c.what;
            EXPECT_EQ(delegate->opened, std::vector<std::string>{c.app}) << c.what;
        } else {
            ASSERT_TRUE(*answer) << c.what;
            EXPECT_TRUE((*answer)->is(kOpenApplicationErrorDomain, c.code)) << c.what;
            EXPECT_TRUE(delegate->opened.empty()) << c.what << ": not handed to the system service";
        }
    }
}

// The three cases cover the possible sources of an answer: the delegate agrees, the delegate
// refuses, or the bundle is missing and the delegate is not consulted.
TEST_F(ApplicationLaunchServiceTest, ACheckAnswersTheReasonAnOpenWouldMeetAndOpensNothing) {
    installBundle("com.example.trailmix", "1", "0F00");
    installBundle("com.example.kettle", "1", "0F01");
    delegate->refusals["com.example.kettle"] = kOpenApplicationErrorRestricted;
    nextClient(true);
    auto& client = ApplicationLaunchClient::sharedInstance();
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"com.example.trailmix", kOpenApplicationErrorNone},
        {"com.example.kettle", kOpenApplicationErrorRestricted},
        {"com.example.absent", kOpenApplicationErrorBundleUnavailable},
    };
    for (const auto& [app, code] : cases) {
        // Empty until the answer arrives, so a missing reply is not mistaken for a code.
        std::optional<int64_t> reason;
        client.canOpenApplication(app, [&](int64_t r) { reason = r; });
        drain();
        ASSERT_TRUE(reason) << app;
        EXPECT_EQ(*reason, code) << app;
    }
    EXPECT_EQ(delegate->checked, (std::vector<std::string>{"com.example.trailmix", "com.example.kettle"}))
        << "an application that is not installed is not asked about";
    EXPECT_TRUE(delegate->opened.empty());
}

// Follows two applications through overlapping launches. The busy state belongs to one
// application, lasts until its result is given or dropped, and does not hold up the other.
TEST_F(ApplicationLaunchServiceTest, ASecondOpenOfAnApplicationStillLaunchingIsBusy) {
    installBundle("com.example.trailmix", "1", "0F00");
    installBundle("com.example.kettle", "1", "0F01");
    // With results held, a launch stays unfinished for as long as the test wants.
    delegate->hold = true;
    nextClient(true);
    auto& client = ApplicationLaunchClient::sharedInstance();
    std::vector<std::pair<std::string, std::optional<Error>>> answers;
    auto open = [&](const std::string& id) {
        // The identifier is captured by value because the answer may come long after this call has
        // returned.
        client.openApplication(id, plist::Value::dictionary({}), [&, id](std::optional<Error> e) {
            answers.emplace_back(id, e);
        });
        drain();
    };
    open("com.example.trailmix");
    open("com.example.trailmix");
    open("com.example.kettle");
    ASSERT_EQ(answers.size(), 1u) << "only the repeated open is answered before the launches end";
    EXPECT_EQ(answers[0].first, "com.example.trailmix");
    ASSERT_TRUE(answers[0].second);
    EXPECT_TRUE(answers[0].second->is(kOpenApplicationErrorDomain, kOpenApplicationErrorBusy));
    // The repeated open is missing here: it was refused before reaching the delegate.
    EXPECT_EQ(delegate->opened, (std::vector<std::string>{"com.example.trailmix", "com.example.kettle"}));

    // Entry 0 is the first launch of trailmix and entry 1 the launch of kettle.
    ASSERT_EQ(delegate->held.size(), 2u);
    delegate->held[0](kOpenApplicationErrorNone);
    drain();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1].second);
    // From here on opens are answered at once; the kettle launch is still held.
    delegate->hold = false;
    open("com.example.trailmix");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers[2].second) << "once answered, the application can be opened again";
    // An answer dropped without being given does not leave the application busy for good.
    delegate->held.clear();
    open("com.example.kettle");
    ASSERT_EQ(answers.size(), 4u);
    // This answers the new kettle open. The earlier one, whose result was dropped, is still
    // waiting, which is why a fifth answer is expected below.
    EXPECT_FALSE(answers[3].second);
    EXPECT_EQ(delegate->opened.back(), "com.example.kettle");
    // The dropped request itself is answered as a failure once the connection ends.
    client.reset_();
    drain();
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_TRUE(answers[4].second);
}

// Uses a simulated process, so ending it is visible in its exit context without a real
// application.
TEST_F(ApplicationLaunchServiceTest, AnEntitledClientFindsAndEndsARunningApplication) {
    auto& pm = ProcessManager::sharedInstance();
    auto p = pm.createApplicationProcess("com.example.kettle", {});
    ASSERT_TRUE(p);
    nextClient(true);
    auto& client = ApplicationLaunchClient::sharedInstance();
    std::vector<int32_t> pids;
    client.processIdentifierForApplication("com.example.kettle", [&](int32_t pid) { pids.push_back(pid); });
    // An application that is not running is answered with pid 0 and not with silence, so both
    // calls give a value, in the order they were asked.
    client.processIdentifierForApplication("com.example.absent", [&](int32_t pid) { pids.push_back(pid); });
    drain();
    EXPECT_EQ(pids, (std::vector<int32_t>{p->pid(), 0}));

    std::optional<std::optional<Error>> ended;
    client.terminateApplication("com.example.kettle", kTerminationReasonUserInitiated, false, "asked to end",
                                [&](std::optional<Error> e) { ended = e; });
    drain();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended);
    // The reason given by the client has to arrive at the process, not merely the fact that it
    // ended.
    ASSERT_TRUE(p->exitContext());
    EXPECT_EQ(p->exitContext()->terminationReason, kTerminationReasonUserInitiated);
    // Asked again to show that a terminated application is no longer found.
    pids.clear();
    client.processIdentifierForApplication("com.example.kettle", [&](int32_t pid) { pids.push_back(pid); });
    drain();
    EXPECT_EQ(pids, std::vector<int32_t>{0});
}

// The same requests that succeed elsewhere are refused here because of the missing entitlement.
// The running process has to survive the attempt.
TEST_F(ApplicationLaunchServiceTest, AClientWithoutTheEntitlementIsRefused) {
    auto p = ProcessManager::sharedInstance().createApplicationProcess("com.example.kettle", {});
    nextClient(false);
    auto& client = ApplicationLaunchClient::sharedInstance();
    std::optional<std::optional<Error>> opened, ended;
    // No bundle is installed in this test, yet the expected error is the general failure and not
    // the unavailable bundle: the entitlement is what decides.
    client.openApplication("com.example.trailmix", plist::Value::dictionary({}), [&](std::optional<Error> e) { opened = e; });
    client.terminateApplication("com.example.kettle", 1, false, "", [&](std::optional<Error> e) { ended = e; });
    drain();
    ASSERT_TRUE(opened && *opened);
    EXPECT_TRUE((*opened)->is(kOpenApplicationErrorDomain, kOpenApplicationErrorFailed));
    ASSERT_TRUE(ended && *ended);
    EXPECT_TRUE(delegate->opened.empty());
    EXPECT_TRUE(p->isRunning());
    // 31337 is the default pid of nextClient, so the message refers to the pid of the connection.
    EXPECT_TRUE(logs().contains("refusing pid 31337: no entitlement com.quillon.kestros.scene.applaunch"));
}

// With no service listening, each request still has to be answered, because a caller would
// otherwise wait for ever.
TEST_F(ApplicationLaunchServiceTest, WithoutTheServiceTheClientAnswersFailure) {
    ApplicationLaunchService::stopService();
    auto& client = ApplicationLaunchClient::sharedInstance();
    std::optional<std::optional<Error>> opened;
    std::optional<int32_t> pid;
    client.openApplication("com.example.trailmix", plist::Value::dictionary({}), [&](std::optional<Error> e) { opened = e; });
    client.processIdentifierForApplication("com.example.trailmix", [&](int32_t p) { pid = p; });
    drain();
    ASSERT_TRUE(opened && *opened);
    EXPECT_TRUE((*opened)->is(kOpenApplicationErrorDomain, kOpenApplicationErrorFailed));
    // Comparing with the optional also fails if no answer came, since an empty optional is not
    // equal to 0.
    EXPECT_EQ(pid, 0);
}

// With worker threads: the client's queue, the connection and the main queue that serves.
class ThreadedApplicationLaunchServiceTest : public testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        delegate = std::make_shared<RecordingDelegate>();
        SystemService::sharedInstance().setDelegate(delegate);
        ProcessManager::sharedInstance().setSimulated(true);
        ASSERT_TRUE(ApplicationLaunchService::startService().ok());
    }
    // Stops client and service before the base class ends the device, in the same order as the
    // fixture without threads.
    void TearDown() override {
        ApplicationLaunchClient::sharedInstance().reset_();
        ApplicationLaunchService::stopService();
        ThreadedDeviceTest::TearDown();
    }
    bool runUntil(const std::function<bool()>& done) {
        // Bounded in real time, not in turns: with no source in the mode a turn returns at once, and
        // 2,000 of them passed in a tenth of a second on a loaded machine, before the answer came.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // Finished comes back without waiting, so a short sleep keeps the loop from using a
            // whole core while other threads work on the answer.
            if (runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, 0.01) == runloop::RunResult::Finished)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Evaluated once more, so an answer that arrived in the last turn before the deadline
        // still counts.
        return done();
    }
    std::shared_ptr<RecordingDelegate> delegate;
};

// Repeats two basic requests with real threads, where the order of the answers is not fixed. The
// test therefore waits for both and does not assume which comes first.
TEST_F(ThreadedApplicationLaunchServiceTest, RequestsAreAnsweredAcrossQueues) {
    installBundle("com.example.trailmix", "1");
    auto p = ProcessManager::sharedInstance().createApplicationProcess("com.example.kettle", {});
    ASSERT_TRUE(p);
    qpc::PeerIdentity id = qpc::testing::selfIdentity();
    id.entitlements = plist::Value::dictionary({{kApplicationLaunchServiceEntitlement, true}});
    qpc::testing::setNextClientIdentity(id);
    auto& client = ApplicationLaunchClient::sharedInstance();
    // Atomic because the answers may be written on another thread. The start value is -1 because 0
    // is a real answer, meaning that the application is not running.
    std::atomic<int32_t> pid{-1};
    std::atomic<int> opened{0};
    client.processIdentifierForApplication("com.example.kettle", [&](int32_t v) { pid = v; });
    client.openApplication("com.example.trailmix", plist::Value::dictionary({}), [&](std::optional<Error> e) {
        // 0 means no answer yet, 1 success and 2 an error, so the wait ends for a failure too and
        // the check below reports it.
        opened = e ? 2 : 1;
    });
    ASSERT_TRUE(runUntil([&] { return pid.load() != -1 && opened.load() != 0; }));
    EXPECT_EQ(pid.load(), p->pid());
    EXPECT_EQ(opened.load(), 1);
}

// Builds a message by hand, so tests can send shapes that the request type itself would not
// produce.
qpc::qpc_object_t dictionary(std::initializer_list<std::pair<const char*, qpc::qpc_object_t>> entries) {
    auto d = qpc::qpc_dictionary_create();
    for (auto& [k, v] : entries) qpc::qpc_dictionary_set_value(d, k, v);
    return d;
}

// First a request goes through encode and from and must keep each field. Then messages with one
// thing wrong each must be refused as invalid, not read with defaults.
TEST(ApplicationLaunchRequestTest, ReadsWhatItWroteAndRefusesTheRest) {
    ApplicationLaunchRequest terminate;
    terminate.kind = ApplicationLaunchRequest::Kind::TerminateApplication;
    terminate.bundleIdentifier = "com.example.kettle";
    terminate.reason = kTerminationReasonUserInitiated;
    // Set to true, since a false value could not be told from a field that was lost on the way.
    terminate.reportCrash = true;
    terminate.description = "asked to end";
    auto read = ApplicationLaunchRequest::from(terminate.encode());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->kind, ApplicationLaunchRequest::Kind::TerminateApplication);
    EXPECT_EQ(read->bundleIdentifier, "com.example.kettle");
    EXPECT_EQ(read->reason, kTerminationReasonUserInitiated);
    EXPECT_TRUE(read->reportCrash);
    EXPECT_EQ(read->description, "asked to end");

    auto s = [](const char* v) { return qpc::qpc_string_create(v); };
    // The name appears in the failure message, as the cases share one loop.
    struct Case {
        const char* name;
        qpc::qpc_object_t message;
    } bad[] = {
        {"not a dictionary", qpc::qpc_array_create()},
        {"no request", dictionary({{"bundleIdentifier", s("com.example.kettle")}})},
        {"unknown request", dictionary({{"request", s("launchEverything")}, {"bundleIdentifier", s("a.b")}})},
        {"no application", dictionary({{"request", s("openApplication")}})},
        {"empty application", dictionary({{"request", s("processIdentifier")}, {"bundleIdentifier", s("")}})},
        {"options not a dictionary",
         dictionary({{"request", s("openApplication")}, {"bundleIdentifier", s("a.b")}, {"options", s("fast")}})},
        {"terminate without a reason", dictionary({{"request", s("terminateApplication")}, {"bundleIdentifier", s("a.b")}})},
        {"reason as text", dictionary({{"request", s("terminateApplication")},
                                       {"bundleIdentifier", s("a.b")},
                                       {"reason", s("1")}})},
    };
    for (const auto& c : bad) {
        auto r = ApplicationLaunchRequest::from(c.message);
        EXPECT_FALSE(r.ok()) << c.name;
        // The error is read only if there is one; the expectation above has already recorded the
        // failure otherwise.
        if (!r.ok()) {
            EXPECT_TRUE(r.error().is(kOpenApplicationErrorDomain, kOpenApplicationErrorInvalidRequest)) << c.name;
        }
    }
}

// Both readers are run on each reply. A reply that cannot be understood counts as a failure, and a
// pid that cannot be used is read as 0.
TEST(ApplicationLaunchReplyTest, ReadsErrorsAndPids) {
    auto i = [](int64_t v) { return qpc::qpc_int64_create(v); };
    struct Case {
        const char* name;
        qpc::qpc_object_t reply;
        // Kept apart from pid because a reply can succeed and still carry no usable pid, as the
        // last two cases do.
        std::optional<int64_t> code;  // none: success
        int32_t pid;
    } cases[] = {
        {"success", dictionary({{"error", i(0)}}), std::nullopt, 0},
        {"refused", dictionary({{"error", i(10)}, {"errorDescription", qpc::qpc_string_create("gone")}}), 10, 0},
        {"no error key", dictionary({}), kOpenApplicationErrorFailed, 0},
        {"error as text", dictionary({{"error", qpc::qpc_string_create("0")}}), kOpenApplicationErrorFailed, 0},
        {"transport error", QPC_ERROR_CONNECTION_INTERRUPTED, kOpenApplicationErrorFailed, 0},
        {"pid", dictionary({{"error", i(0)}, {"pid", i(4242)}}), std::nullopt, 4242},
        {"negative pid", dictionary({{"error", i(0)}, {"pid", i(-3)}}), std::nullopt, 0},
        {"pid too large", dictionary({{"error", i(0)}, {"pid", i(int64_t(1) << 40)}}), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = applicationLaunchErrorFromReply(c.reply);
        // Compares presence first; the codes are compared below only when both sides have one, so
        // neither empty optional is read.
        EXPECT_EQ(bool(error), bool(c.code));
        if (error && c.code) {
            EXPECT_TRUE(error->is(kOpenApplicationErrorDomain, *c.code));
        }
        EXPECT_EQ(applicationLaunchPidFromReply(c.reply), c.pid);
    }
    // No reply at all is treated like a broken one: pid 0 and an error.
    EXPECT_EQ(applicationLaunchPidFromReply(nullptr), 0);
    EXPECT_TRUE(applicationLaunchErrorFromReply(nullptr));
}

// Needs the library alone, so no service, client or delegate is set up.
class RegistrationSequenceTest : public testing::DeviceTest {
protected:
    fs::path install(const std::string& id, const std::string& version) { return installBundle(id, version); }
};

// Takes one bundle through installation, a repeated lookup, replacement and removal. No rescan is
// called in between, so each lookup has to notice the change on disk by itself.
TEST_F(RegistrationSequenceTest, ANewRegistrationGetsANewNumberAndCacheIdentifier) {
    auto& library = ApplicationLibrary::sharedInstance();
    auto app = install("com.example.trailmix", "1");
    auto first = library.applicationProxyForBundleIdentifier("com.example.trailmix");
    ASSERT_TRUE(first);
    EXPECT_GT(first->sequenceNumber, 0u);
    // 36 characters is the length of a GUID in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(first->cacheGUID.size(), 36u);
    auto again = library.applicationProxyForBundleIdentifier("com.example.trailmix");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sequenceNumber, first->sequenceNumber) << "an unchanged bundle keeps its registration";
    EXPECT_EQ(again->cacheGUID, first->cacheGUID);

    // Written to the same folder with the same identifier, so the version is what tells the two
    // bundles apart.
    install("com.example.trailmix", "2");
    auto replaced = library.applicationProxyForBundleIdentifier("com.example.trailmix");
    ASSERT_TRUE(replaced);
    // The number must grow and not merely differ, so a later registration can be recognised by the
    // higher number.
    EXPECT_GT(replaced->sequenceNumber, first->sequenceNumber);
    EXPECT_NE(replaced->cacheGUID, first->cacheGUID);

    fs::remove_all(app);
    EXPECT_EQ(library.applicationProxyForBundleIdentifier("com.example.trailmix"), nullptr);
}

}  // namespace
}  // namespace kestros::scene
