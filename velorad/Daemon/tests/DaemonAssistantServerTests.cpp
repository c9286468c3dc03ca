// The running daemon against the simulated world's assistant server: velorad runs under the
// launcher on the test's device root, its default server is the loopback server (trusted through
// the root's anchors, as on the device), and this test is a client over the client service.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestros/af/AFProviderService.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFRequestInfo.h"
#include "kestros/af/AFServices.h"
#include "kestros/af/AFVocabularyStore.h"
#include "kestros/af/AFTaskRequests.h"
#include "kestros/af/AFVeloraTaskDelivery.h"
#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/calendar/CalendarStore.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/HttpMessage.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLaunchService.h"
#include "kestros/testing/AceServer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/vco/VCOClasses.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Speech/VLDSpeechLog.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
using kestros::plist::Value;
using kestros::testing::AceServer;
using kestros::testing::ProcessHarness;

constexpr const char* kLabel = "com.quillon.velorad";

class DaemonAssistantServerTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{af::kAssistantClientEntitlement, Value(true)}})));
    }
    void TearDown() override {
        if (connection) connection->invalidate();
        connection.reset();
        if (harness) {
            harness->stop(kLabel);
            const std::string out = harness->output(kLabel);
            for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        harness.reset();
        server.reset();
        ThreadedDeviceTest::TearDown();
    }
    // A phone (or another device class) whose default assistant server is the loopback one; then
    // the daemon starts. An unreachable server is one whose port is closed before the daemon starts.
    void start(AceServer::Options options = {}, bool reachable = true, const char* deviceClass = "Phone") {
        options.trustAnchorPath = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string();
        server = std::make_unique<AceServer>(options);
        ASSERT_TRUE(server->ok());
        const std::string url = server->url("");
        if (!reachable) server.reset();
        const auto deviceInfo = kestros::root::path("/System/Library/Kestros/DeviceInfo.plist");
        ASSERT_TRUE(kestros::plist::writeFile(deviceInfo, Value::dictionary({{"DeviceClass", Value(deviceClass)}}),
                                              kestros::plist::Format::Xml));
        af::_RIVevodazuvudSetValueForKey("Default Server URL", Value(url));
        af::AFInternalPreferencesSynchronize();
        startDaemon();
    }
    // The daemon under the test's launcher, and this process as its client.
    void startDaemon() {
        harness = std::make_unique<ProcessHarness>();
        auto job = ProcessHarness::jobFromTemplate("velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness->install(*job));
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        ASSERT_TRUE(harness->waitForOutput(kLabel, "velorad finished post launch setup")) << harness->output(kLabel);

        connection = q::ObjectConnection::toService(af::kAssistantClientServiceName);
        connection->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
        connection->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
        connection->setExportedObject<af::AFClientServiceDelegate>(delegate);
        connection->resume();
    }
    void ask(const std::string& text) {
        af::AFRequestInfo info;
        info.text = text;
        connection->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::startRequestWithInfo>(
            af::AFRequestInfoToPlist(info));
    }

    std::unique_ptr<AceServer> server;
    std::unique_ptr<ProcessHarness> harness;
    q::ObjectConnection::Ptr connection;
    // Counts the client's failed requests and keeps what it was told.
    struct Delegate : af::AFClientServiceDelegate {
        void requestDidFailWithError(af::AFPlist error, std::string) override {
            {
                std::lock_guard l(mutex);
                errors.push_back(error);
            }
            ++failures;
        }
        void speechRecognized(af::AFPlist recognition) override {
            std::lock_guard l(mutex);
            recognitions.push_back(recognition);
        }
        void requestDidFinish() override { ++finished; }
        // The daemon opens apps through its client; this one always can.
        void requestRequestedOpenApplicationWithBundleID(std::string bundle, std::string url, std::function<void(bool)> reply) override {
            {
                std::lock_guard l(mutex);
                opened.emplace_back(bundle, url);
            }
            reply(true);
        }
        std::vector<std::pair<std::string, std::string>> openedSeen() {
            std::lock_guard l(mutex);
            return opened;
        }
        std::vector<Value> errorsSeen() {
            std::lock_guard l(mutex);
            return errors;
        }
        std::vector<Value> recognitionsSeen() {
            std::lock_guard l(mutex);
            return recognitions;
        }
        std::atomic<int> failures{0};
        std::atomic<int> finished{0};
        std::mutex mutex;
        std::vector<Value> errors, recognitions;
        std::vector<std::pair<std::string, std::string>> opened;
    };
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

// The server's answers reach the daemon's session (the assistant it created is loaded); the
// command centre does not pass server objects on to the client yet, so the client's side of the
// answer is shown in-process, between the session and the same server.
TEST_F(DaemonAssistantServerTest, AClientsTextRequestReachesTheServerAfterTheAssistant) {
    start();
    ask("when is the next tram to Harrowgate Pier");
    const bool requested = server->waitFor(
        [](const std::vector<AceServer::Connection>& cs) {
            if (cs.empty()) return false;
            const auto classes = cs[0].classNames();
            return std::find(classes.begin(), classes.end(), "StartRequest") != classes.end();
        },
        ProcessHarness::kWait);
    ASSERT_TRUE(requested) << harness->output(kLabel);
    const auto seen = server->connections();
    EXPECT_EQ(seen[0].method, "ACE");
    EXPECT_EQ(seen[0].target, "/ace");
    EXPECT_EQ(seen[0].header("Host"), "localhost");
    EXPECT_EQ(seen[0].compression, 2);
    EXPECT_EQ(seen[0].classNames().front(), "CreateAssistant");
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Assistant Loaded Version: 1")) << harness->output(kLabel);
}

TEST_F(DaemonAssistantServerTest, AResetAfterTheFirstObjectIsRetriedTwoSecondsLaterWithTheRequestRenamed) {
    AceServer::Options options;
    start(options);
    AceServer::Fault drop;
    drop.dropAfterObjects = 1;
    server->setFault(1, drop);
    const auto asked = std::chrono::steady_clock::now();
    ask("how late is the Orrin Bay bakery open");
    const bool replayed = server->waitFor(
        [](const std::vector<AceServer::Connection>& cs) {
            if (cs.size() < 2) return false;
            const auto classes = cs[1].classNames();
            return std::find(classes.begin(), classes.end(), "StartRequest") != classes.end();
        },
        ProcessHarness::kWait);
    ASSERT_TRUE(replayed) << harness->output(kLabel);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1900)) << "the retry waits two seconds";
    const auto seen = server->connections();
    const auto classes = seen[1].classNames();
    const auto rollback = std::find(classes.begin(), classes.end(), "RollbackRequest");
    const auto request = std::find(classes.begin(), classes.end(), "StartRequest");
    ASSERT_NE(rollback, classes.end()) << "the old request is rolled back first";
    EXPECT_LT(rollback, request);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Retrying after")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Assistant Loaded Version: 1")) << harness->output(kLabel);
}

TEST_F(DaemonAssistantServerTest, AServerWithoutExtendedValidationIsSentNothing) {
    AceServer::Options options;
    options.extendedValidation = false;
    start(options);
    ask("what is the weather on Gullholm");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Extended validation failed, aborting: ")) << harness->output(kLabel);
    for (const auto& c : server->connections()) {
        EXPECT_TRUE(c.method.empty()) << "no request header was sent";
        EXPECT_TRUE(c.items.empty());
    }
}

// Nothing listens on the server's port and no phone is near the wrist device: every attempt fails
// as soon as it starts. The client hears of the failure after a few attempts, long before the 20 s
// retry window would close, and the daemon keeps answering it meanwhile.
TEST_F(DaemonAssistantServerTest, AnUnreachableServerFailsTheRequestWithoutABusyRetryLoop) {
    start({}, false, "Watch");
    const auto asked = std::chrono::steady_clock::now();
    ask("is the Tessaly ferry running today");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Starting connection")) << harness->output(kLabel);
    // The command centre's queue still runs: a round trip through it comes back.
    for (int i = 0; i < 3; ++i) {
        std::promise<void> answered;
        connection->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::_requestBarrierWithReply>(
            [&answered] { answered.set_value(); });
        EXPECT_EQ(answered.get_future().wait_for(ProcessHarness::kWait), std::future_status::ready)
            << harness->output(kLabel);
    }
    while (delegate->failures == 0 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delegate->failures, 1) << "no failure within 10 s\n" << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Not retrying isCapturing: 0 shouldRetry 0 retryableError 1"))
        << "the retry manager's three replays were spent";
}

// An application asks the running daemon for a vocabulary sync through the sync service. With the
// sync plug-in installed and the application registered (its vocabulary store holds one slot), the
// daemon's get-anchors request reaches the server; the server has no copy yet, and the daemon takes
// its answer as the one it waits for and syncs the missing slot in full.
TEST_F(DaemonAssistantServerTest, AnApplicationsSyncRequestReachesTheServerAndItsAnswerStartsTheSync) {
    namespace root = kestros::root;
    const auto plugin = af::AFAssistantPlugInsDirectory() / "Vocabulary.assistantBundle";
    std::filesystem::create_directories(plugin);
    ASSERT_TRUE(kestros::plist::writeFile(plugin / "Info.plist",
                                          Value::dictionary({{"CFBundleIdentifier", Value("com.quillon.velora.NeurelSyncPlugin")}}),
                                          kestros::plist::Format::Xml));
    const auto store = root::path(af::kAFVocabularyStoreDirectory) / "com.example.notes";
    std::filesystem::create_directories(store);
    ASSERT_TRUE(root::writeFileAtomically(store / "title", std::string("Harbour list\nTide table\n")));
    const auto registry = root::path("/var/mobile/Library/Assistant/NeurelBundleIDRegistry.plist");
    std::filesystem::create_directories(registry.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(registry, Value::array({Value("com.example.notes")}), kestros::plist::Format::Binary));
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{af::kAssistantClientEntitlement, Value(true)},
                                                                 {af::kAssistantNeurelSyncEntitlement, Value(true)},
                                                                 {"application-identifier", Value("TEAM1.com.example.notes")}})));
    // A sync runs only in a language the server supports.
    af::RIVevodazuvud::sharedPreferences().setLanguageCode(std::string("en-US"));
    af::AFInternalPreferencesSynchronize();
    start();
    auto sync = q::ObjectConnection::toService(af::kAssistantNeurelSyncServiceName);
    sync->setRemoteObjectInterface(af::AFNeurelSyncServiceQPCInterface());
    sync->resume();
    sync->remoteObjectProxy<af::AFNeurelSyncService>().call<&af::AFNeurelSyncService::syncForBundleID>(
        std::string("com.example.notes"));
    const bool asked = server->waitFor(
        [](const std::vector<AceServer::Connection>& cs) {
            for (const auto& c : cs) {
                const auto classes = c.classNames();
                if (std::find(classes.begin(), classes.end(), "SyncGetAnchors") != classes.end()) return true;
            }
            return false;
        },
        ProcessHarness::kWait);
    EXPECT_TRUE(asked) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Starting a sync for reason: Neurel.com.example.notes")) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Missing info about intent-slot title for com.example.notes in reponse srv-"))
        << harness->output(kLabel);
    sync->invalidate();
}

// The server sends the wrist its own commands for a request: the wrist's domains answer them from
// the device, and the server sees each answer referring to its command. The next event comes from
// the calendar app's store under the root (the calendar app is opened at it through the client);
// the restriction check asks the system application, which does not run here, so the app cannot
// be opened and the check fails.
TEST_F(DaemonAssistantServerTest, TheWristAnswersTheServersNextEventAndRestrictionCheckCommands) {
    namespace cal = kestros::calendar;
    using namespace kestros::vco;
    const double now = std::floor(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) -
                       978307200.0;
    cal::EventStore store;
    store.calendars = {{"CAL-HOME", "Home", cal::kCalendarTypeLocal, cal::kEntityTypeEvent}};
    cal::Event later, sooner;
    later.rowID = 41;
    later.calendarIdentifier = "CAL-HOME";
    later.title = "Quilting circle at Fenwick Hall";
    later.startDate = now + 5 * 3600;
    later.endDate = later.startDate + 3600;
    sooner = later;
    sooner.rowID = 42;
    sooner.title = "Ferry to Tessaly";
    sooner.startDate = now + 2 * 3600;
    sooner.endDate = sooner.startDate + 1800;
    store.events = {later, sooner};
    ASSERT_TRUE(store.save());

    start({}, true, "Watch");
    server->setRequestCommands(
        // A success is sent back only when the server asks for one.
        {Value::dictionary({{"class", Value(VCOCalendarShowNextEventClassIdentifier)}, {"group", Value(VCOCalendarGroupIdentifier)},
                            {"properties", Value::dictionary({{"requiresResponse", Value(true)}})}}),
         Value::dictionary({{"class", Value(VCOAppsCheckRestrictionClassIdentifier)}, {"group", Value(VCOAppsGroupIdentifier)},
                            {"properties", Value::dictionary({{"launchId", Value("com.example.trailmix")}})}})});
    ask("what is next on my calendar");
    // The answers of the wrist, by the command they refer to.
    auto answers = [&] {
        std::map<std::string, std::string> byCommand;
        for (const auto& c : server->connections())
            for (const auto& id : c.commandsSent)
                for (const auto& item : c.items)
                    if (item.refId == id) byCommand[id] = item.className;
        return byCommand;
    };
    std::vector<std::string> sent;
    const bool answered = server->waitFor(
        [&](const std::vector<AceServer::Connection>& cs) {
            for (const auto& c : cs)
                if (c.commandsSent.size() == 2) {
                    sent = c.commandsSent;
                    size_t n = 0;
                    for (const auto& id : sent)
                        n += std::any_of(c.items.begin(), c.items.end(), [&](const auto& item) { return item.refId == id; });
                    return n == 2;
                }
            return false;
        },
        ProcessHarness::kWait);
    ASSERT_TRUE(answered) << harness->output(kLabel);
    const auto byCommand = answers();
    EXPECT_EQ(byCommand.at(sent[0]), VCOCommandSucceededClassIdentifier) << harness->output(kLabel);
    EXPECT_EQ(byCommand.at(sent[1]), VCOCommandFailedClassIdentifier) << harness->output(kLabel);
    // The sooner event, though stored second, is the one shown.
    const auto opened = delegate->openedSeen();
    ASSERT_EQ(opened.size(), 1u) << harness->output(kLabel);
    EXPECT_NE(opened[0].second.find("eventid=42"), std::string::npos) << opened[0].second;
    // Both answered, the server completes the request and the client hears of its end.
    const auto until = std::chrono::steady_clock::now() + ProcessHarness::kWait;
    while (delegate->finished == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delegate->finished, 1) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Dispatching command to service VeloraTaskService-com.quillon.ace.calendar"))
        << harness->output(kLabel);
}

// The system application's app-launch service, served by the test: it records what each app is
// opened with, refuses the apps it is told are not installed, and names this process as the one
// that runs the apps it opened (so the test can report an app's outcome as that app).
class AppLaunchStandIn {
public:
    explicit AppLaunchStandIn(std::set<std::string> missing) : state_(std::make_shared<State>()) {
        using namespace kestros::qpc;
        state_->missing = std::move(missing);
        listener_ = qpc_connection_create_mach_service(kestros::scene::kApplicationLaunchServiceName,
                                                       kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default),
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
        if (!listener_) return;
        // The handlers may still run after the test let go of this object.
        qpc_connection_set_event_handler(listener_, [state = state_](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [state](qpc_object_t message) { state->answer(message); });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    ~AppLaunchStandIn() {
        if (listener_) kestros::qpc::qpc_connection_cancel(listener_);
    }
    bool ok() const { return listener_ != nullptr; }
    // The request each app was opened with ("AFVeloraRequest" of the options), by app.
    std::map<std::string, Value> opened() {
        std::lock_guard l(state_->m);
        return state_->opened;
    }
    // The request identifier an app was opened with ("AFVeloraRequestId"), when it was.
    std::optional<std::string> requestId(const std::string& app) {
        std::lock_guard l(state_->m);
        auto it = state_->openedIds.find(app);
        return it == state_->openedIds.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

private:
    struct State {
        void answer(const kestros::qpc::qpc_object_t& message) {
            using namespace kestros::qpc;
            if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
            const char* kind = qpc_dictionary_get_string(message, kestros::scene::kApplicationLaunchRequestKey);
            const char* bundle = qpc_dictionary_get_string(message, kestros::scene::kApplicationLaunchBundleIdentifierKey);
            const std::string app = bundle ? bundle : "";
            auto reply = qpc_dictionary_create_reply(message);
            if (!reply) return;
            {
                std::lock_guard l(m);
                if (kind && std::string(kind) == "processIdentifier") {
                    qpc_dictionary_set_int64(reply, kestros::scene::kApplicationLaunchPidKey, opened.count(app) ? int64_t(getpid()) : 0);
                } else if (missing.count(app)) {
                    qpc_dictionary_set_int64(reply, kestros::scene::kApplicationLaunchErrorKey,
                                             kestros::scene::kOpenApplicationErrorBundleUnavailable);
                } else {
                    std::optional<Value> request;
                    if (auto options = qpc_dictionary_get_value(message, kestros::scene::kApplicationLaunchOptionsKey))
                        if (auto opened = toPlist(options); auto value = opened ? opened->getDictionary(kestros::af::kAFVeloraOpenOptionPayloadOptions) : std::nullopt) {
                            if (const Value* r = value->get("AFVeloraRequest")) request = *r;
                            if (auto id = value->getString("AFVeloraRequestId")) openedIds[app] = *id;
                        }
                    opened[app] = request.value_or(Value());
                    qpc_dictionary_set_int64(reply, kestros::scene::kApplicationLaunchErrorKey, 0);
                }
            }
            qpc_connection_send_message(qpc_dictionary_get_remote_connection(message), reply);
        }
        std::mutex m;
        std::set<std::string> missing;
        std::map<std::string, Value> opened;
        std::map<std::string, std::string> openedIds;
    };
    std::shared_ptr<State> state_;
    kestros::qpc::qpc_object_t listener_;
};

Value aceObject(const char* className, const char* group, Value properties) {
    return Value::dictionary({{"class", Value(className)}, {"group", Value(group)}, {"properties", std::move(properties)}});
}

// The server's commands for the wrist's app domains and for an app the wearer installed: each is
// handed to its app through the app-launch service, and the server hears back per command. An app
// that cannot be opened fails its command. The installed app reports an outcome afterwards, which
// the daemon passes on to the server.
TEST_F(DaemonAssistantServerTest, TheWristHandsTheServersAppCommandsToTheirAppsAndAnswersEach) {
    using namespace kestros::vco;
    AppLaunchStandIn apps({"com.quillon.Movelia", "com.example.gone"});
    ASSERT_TRUE(apps.ok());
    auto with = [](std::vector<std::pair<std::string, Value>> properties) {
        properties.emplace_back("requiresResponse", Value(true));
        kestros::plist::Dictionary d;
        for (auto& [k, v] : properties) d.set(k, std::move(v));
        return std::move(d).freeze();
    };
    // A companion the app may not see by name: the value goes, its kind stays.
    const Value companion = aceObject(
        "NodeIntent", VCOIntentGroupGroupIdentifier,
        Value::dictionary({{"name", Value("companion")},
                           {"dictionary", Value::dictionary({{VCONodeIntentValuePListKey, Value("Ada Quill")}, {"type", Value("person")}})},
                           {"privacyPolicy", Value::array({aceObject("IntentGroupPrivacyPolicy", VCOIntentGroupGroupIdentifier,
                                                                     Value::dictionary({{"privacyCategory", Value(VCOIntentGroupPrivacyCategoryContactsValue)},
                                                                                        {"redactionTarget", Value(VCOIntentGroupRedactionTargetValueValue)}}))})}}));
    const struct {
        const char* what;
        Value command;
        const char* app;           // the app it is handed to
        const char* requestClass;  // what that app is opened with; none when it cannot be opened
        const char* reply;         // the class the server gets back
        std::function<void(const Value& request)> check;
    } cases[] = {
        {"generic intent", aceObject(VCOIntentGroupSupportedIntentResponseClassIdentifier, VCOIntentGroupGroupIdentifier,
                                     with({{"launchId", Value("com.example.trailmix")}, {"useCaseId", Value("LogHike")},
                                           {"utterance", Value("log my hike with Ada in Trailmix")},
                                           {"parameters", Value::array({companion})}})),
         "com.example.trailmix", kestros::af::kAFGenericIntentTaskRequestClass, VCOCommandSucceededClassIdentifier,
         [](const Value& r) {
             EXPECT_EQ(r.getString("intentString"), "LogHike");
             EXPECT_EQ(r.getString("utterance"), "log my hike with Ada in Trailmix");
             const Value* info = r.get("info");
             ASSERT_TRUE(info && info->get("companion")) << r.description();
             EXPECT_EQ(info->get("companion")->getString("type"), "person");
             EXPECT_FALSE(info->get("companion")->contains(VCONodeIntentValuePListKey)) << "the app has no contacts consent";
         }},
        {"generic intent, app gone", aceObject(VCOIntentGroupSupportedIntentResponseClassIdentifier, VCOIntentGroupGroupIdentifier,
                                               with({{"launchId", Value("com.example.gone")}, {"useCaseId", Value("Order")}})),
         "com.example.gone", nullptr, VCOCommandFailedClassIdentifier, nullptr},
        {"workout", aceObject(VCOHLStartWorkoutClassIdentifier, VCOHealthGroupIdentifier,
                              with({{"workoutType", aceObject("WorkoutType", VCOHealthGroupIdentifier,
                                                              Value::dictionary({{"workoutCategory", Value(VCOHLWorkoutCategoryRunningValue)},
                                                                                 {"workoutLocationType", Value(VCOHLWorkoutLocationTypeOutdoorValue)}}))}})),
         "com.quillon.Stridelo", kestros::af::kAFStartWorkoutRequestClass, VCOCommandSucceededClassIdentifier,
         [](const Value& r) {
             EXPECT_EQ(r.getInt("workoutType"), 5);
             EXPECT_EQ(r.getInt("location"), 2);
         }},
        {"activity, app not installed", aceObject(VCOHLShowActivityClassIdentifier, VCOHealthGroupIdentifier,
                                                  with({{"activityDataType", Value(VCOHLActivityDataTypeStandValue)}})),
         "com.quillon.Movelia", nullptr, VCOCommandFailedClassIdentifier, nullptr},
        {"maps", aceObject(VCOLocalSearchShowMapPointsClassIdentifier, VCOLocalSearchGroupIdentifier,
                           with({{"itemSource", aceObject("MapItem", VCOLocalSearchGroupIdentifier,
                                                          Value::dictionary({{"placeData2", Value("Harrowgate Pier")},
                                                                             {"detailType", Value("BUSINESS")}}))}})),
         "com.quillon.PeltoMaps", kestros::af::kAFShowMapPointRequestClass, VCOLocalSearchShowMapPointsCompletedClass,
         [](const Value& r) { EXPECT_EQ(r.getBool("isCurrentLocation"), false) << r.description(); }},
        {"mail", aceObject(VCOEmailSendClassIdentifier, VCOEmailGroupIdentifier,
                           with({{"email", aceObject("Email", VCOEmailGroupIdentifier,
                                                     Value::dictionary({{"subject", Value("Tide tables")}, {"message", Value("Low at six.")}}))}})),
         "com.quillon.PeltoMail", kestros::af::kAFSendEmailRequestClass, VCOCommandSucceededClassIdentifier,
         [](const Value& r) {
             const Value* m = r.get("message");
             ASSERT_TRUE(m) << r.description();
             EXPECT_EQ(m->getString("subject"), "Tide tables");
             EXPECT_EQ(m->getString("body"), "Low at six.");
         }},
        {"messages", aceObject(VCOSmsDraftShowClassIdentifier, VCOSmsGroupIdentifier, with({})), "com.quillon.Chatrel",
         kestros::af::kAFShowDraftMessageRequestClass, VCOCommandSucceededClassIdentifier, nullptr},
    };
    start({}, true, "Watch");
    std::vector<Value> commands;
    for (const auto& c : cases) commands.push_back(c.command);
    server->setRequestCommands(commands);
    ask("log my hike with Ada in Trailmix");

    // The workout app answers its start itself, as the app (this process runs the apps it
    // opened); the server hears that answer.
    std::optional<std::string> workoutRequest;
    for (auto until = std::chrono::steady_clock::now() + ProcessHarness::kWait;
         !workoutRequest && std::chrono::steady_clock::now() < until;) {
        workoutRequest = apps.requestId("com.quillon.Stridelo");
        if (!workoutRequest) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(workoutRequest) << harness->output(kLabel);
    ASSERT_TRUE(kestros::af::AFVeloraReportTaskAnswer(
        {"com.quillon.Stridelo", *workoutRequest, kestros::af::AFVeloraRequestSucceededResponse(), std::nullopt}));

    // The server's command ids, in the order of the cases, and what referred to each.
    std::vector<std::string> sent;
    auto answerTo = [&](const std::string& id) -> std::optional<AceServer::Item> {
        for (const auto& c : server->connections())
            for (const auto& item : c.items)
                if (item.refId == id) return item;
        return std::nullopt;
    };
    const bool answered = server->waitFor(
        [&](const std::vector<AceServer::Connection>& cs) {
            for (const auto& c : cs)
                if (c.commandsSent.size() == std::size(cases)) {
                    sent = c.commandsSent;
                    return std::all_of(sent.begin(), sent.end(), [&](const std::string& id) {
                        return std::any_of(c.items.begin(), c.items.end(), [&](const auto& item) { return item.refId == id; });
                    });
                }
            return false;
        },
        ProcessHarness::kWait);
    ASSERT_TRUE(answered) << harness->output(kLabel);
    const auto opened = apps.opened();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto answer = answerTo(sent[i]);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->className, c.reply) << c.what << "\n" << harness->output(kLabel);
        const auto app = opened.find(c.app);
        if (!c.requestClass) {
            EXPECT_EQ(app, opened.end()) << c.what;
            continue;
        }
        ASSERT_NE(app, opened.end()) << c.what << "\n" << harness->output(kLabel);
        EXPECT_EQ(app->second.getString("class"), c.requestClass) << c.what << ": " << app->second.description();
        if (c.check) c.check(app->second);
    }
    // The activity app's failure is the domain's generic error.
    EXPECT_EQ(answerTo(sent[3])->numbers["errorCode"], double(VCOGenericErrorErrorCode));
    // Each launch is for the request.
    EXPECT_TRUE(harness->waitForOutput(kLabel, "taskmaster:didLaunchApplicationForRequestWithId:")) << harness->output(kLabel);

    // The installed app reports how the intent ended; the server gets it as sent.
    auto outcome = VCOCommandSucceeded::commandSucceeded();
    outcome->setAceId("TRAILMIX-OUTCOME");
    outcome->setRefId(sent[0]);
    ASSERT_TRUE(kestros::af::AFVeloraReportPunchoutOutcome("com.example.trailmix", outcome->dictionary()));
    const bool forwarded = server->waitFor(
        [](const std::vector<AceServer::Connection>& cs) {
            for (const auto& c : cs)
                for (const auto& item : c.items)
                    if (item.aceId == "TRAILMIX-OUTCOME") return item.className == VCOCommandSucceededClassIdentifier;
            return false;
        },
        ProcessHarness::kWait);
    EXPECT_TRUE(forwarded) << harness->output(kLabel);
}

// SIGTERM from the launcher is an orderly shutdown: the session is cancelled, the logs are flushed
// and the process ends with status 0, with no sanitizer report from what was still running.
TEST_F(DaemonAssistantServerTest, SigtermShutsDownInOrderAndExitsCleanly) {
    start();
    ask("when does the Marrow Street library close");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Assistant Loaded Version: 1")) << harness->output(kLabel);
    EXPECT_EQ(harness->stop(kLabel), 0) << harness->output(kLabel);
    const std::string out = harness->output(kLabel);
    EXPECT_NE(out.find("velorad shutting down"), std::string::npos) << out;
    EXPECT_NE(out.find("Canceling session for shutdown"), std::string::npos) << out;
    for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
}

// A server that answers every create and load with a failure: the daemon does not reconnect at
// once, over and over, for 20 s; the client hears the failure soon.
TEST_F(DaemonAssistantServerTest, AServerThatFailsEveryAssistantFailsTheRequestWithoutReconnectingForTwentySeconds) {
    AceServer::Fault failing;
    failing.failAssistant = true;
    AceServer::Options options;
    options.trustAnchorPath = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string();
    start(options);
    server->setDefaultFault(failing);
    const auto asked = std::chrono::steady_clock::now();
    ask("which platform does the Kelmby train leave from");
    while (delegate->failures == 0 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delegate->failures, 1) << "no failure within 10 s\n" << harness->output(kLabel);
    EXPECT_LT(server->connections().size(), 10u) << harness->output(kLabel);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Limit reached, returning error")) << harness->output(kLabel);
}

// The running daemon's connection start and opening reach the metrics service as diagnostic
// events of component 27, each with its hot-ship twin, by the time it has shut down.
TEST_F(DaemonAssistantServerTest, TheConnectionsDiagnosticEventsAreSubmittedByShutdown) {
    start();
    ask("is the Wrenfield pool open late");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Assistant Loaded Version: 1")) << harness->output(kLabel);
    EXPECT_EQ(harness->stop(kLabel), 0) << harness->output(kLabel);
    std::ifstream in(kestros::root::path("/var/log/metrics.log"));
    std::vector<uint32_t> numbers;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"component\":\"27\"") == std::string::npos) continue;
        const auto at = line.find("\"metric\":");
        if (at == std::string::npos) continue;
        numbers.push_back(uint32_t(std::stoul(line.substr(at + 9))) & 0xFFFFu);
    }
    for (uint32_t n : {1u, 10u, 6u, 15u})
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), n), numbers.end()) << "metric " << n;
}

// The loopback server as its own program: kestros-ace-server runs under the same launcher as the
// daemon, on the test's root, with its faults on its command line; what it received is read from
// the log it keeps ("/var/log/ace-server.jsonl", one JSON line per request header or item).
class DaemonAceServerProgramTest : public DaemonAssistantServerTest {
protected:
    template <class T>
    static std::string nameOf() { return T::staticClassInfo().encodedClassName; }
    static constexpr const char* kServerLabel = "com.quillon.kestros-ace-server";

    void TearDown() override {
        if (harness) {
            EXPECT_EQ(harness->stopAndFindReport(kServerLabel), "");
        }
        DaemonAssistantServerTest::TearDown();
    }

    // A port nothing listens on now; the server program takes it at once.
    static uint16_t freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        uint16_t port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        if (fd >= 0) ::close(fd);
        return port;
    }

    // 16 kHz mono 16-bit: a second of a warbling tone loud enough to be speech, then the
    // microphone hears silence.
    static std::string writeSpokenRequest() {
        const auto path = kestros::root::path("/var/tmp/spoken-request.wav");
        std::filesystem::create_directories(path.parent_path());
        constexpr uint32_t rate = 16000;
        std::vector<int16_t> samples;
        for (uint32_t i = 0; i < rate; ++i) {
            const double t = double(i) / rate;
            const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
            samples.push_back(int16_t(9000 * (0.3 + 0.7 * envelope) * std::sin(2 * M_PI * (220 + 80 * std::sin(2 * M_PI * t)) * t)));
        }
        std::ofstream out(path, std::ios::binary);
        auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) out.put(char((v >> (8 * k)) & 0xFF)); };
        auto u16 = [&](uint16_t v) { out.put(char(v & 0xFF)); out.put(char(v >> 8)); };
        const uint32_t bytes = uint32_t(samples.size() * 2);
        out.write("RIFF", 4); u32(36 + bytes); out.write("WAVE", 4);
        out.write("fmt ", 4); u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
        out.write("data", 4); u32(bytes);
        for (int16_t v : samples) u16(uint16_t(v));
        return path.string();
    }

    void startWithServerProgram(std::vector<std::string> serverArguments, std::map<std::string, std::string> daemonEnvironment = {}) {
        const uint16_t port = freePort();
        ASSERT_NE(port, 0);
        const auto deviceInfo = kestros::root::path("/System/Library/Kestros/DeviceInfo.plist");
        ASSERT_TRUE(kestros::plist::writeFile(deviceInfo, Value::dictionary({{"DeviceClass", Value("Phone")}}),
                                              kestros::plist::Format::Xml));
        af::_RIVevodazuvudSetValueForKey("Default Server URL", Value("https://localhost:" + std::to_string(port)));
        af::AFInternalPreferencesSynchronize();

        harness = std::make_unique<ProcessHarness>();
        kestros::launch::JobDescription serverJob;
        serverJob.label = kServerLabel;
        serverJob.program = ACE_SERVER_BINARY;
        serverJob.arguments = {ACE_SERVER_BINARY, "--root", kestros::root::deviceRoot().string(), "--port", std::to_string(port)};
        serverJob.arguments.insert(serverJob.arguments.end(), serverArguments.begin(), serverArguments.end());
        serverJob.runAtLoad = true;
        ASSERT_TRUE(harness->install(serverJob));
        auto job = ProcessHarness::jobFromTemplate("velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        for (auto& [k, v] : daemonEnvironment) job->environment[k] = v;
        ASSERT_TRUE(harness->install(*job));
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        ASSERT_TRUE(harness->waitForOutput(kServerLabel, "https://localhost:")) << harness->output(kServerLabel);
        ASSERT_TRUE(harness->waitForOutput(kLabel, "velorad finished post launch setup")) << harness->output(kLabel);

        connection = q::ObjectConnection::toService(af::kAssistantClientServiceName);
        connection->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
        connection->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
        connection->setExportedObject<af::AFClientServiceDelegate>(delegate);
        connection->resume();
    }

    // Everything the server program has logged so far.
    static std::vector<nlohmann::json> received() {
        std::vector<nlohmann::json> lines;
        std::ifstream in(kestros::root::path("/var/log/ace-server.jsonl"));
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_discarded()) lines.push_back(std::move(j));
        }
        return lines;
    }
    static bool hasClass(const std::vector<nlohmann::json>& lines, const std::string& name, int connectionNumber = 0) {
        return std::any_of(lines.begin(), lines.end(), [&](const nlohmann::json& j) {
            return j.value("class", "") == name && (connectionNumber == 0 || j.value("connection", 0) == connectionNumber);
        });
    }
    static bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = ProcessHarness::kWait) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The connection error the client's first failure wraps (an assistant error of code 4).
    std::optional<kestros::Error> connectionErrorAtTheClient() {
        const auto errors = delegate->errorsSeen();
        if (errors.empty()) return std::nullopt;
        auto read = af::AFErrorFromPlist(errors.front());
        if (!read || !*read) {
            ADD_FAILURE() << errors.front().description();
            return std::nullopt;
        }
        EXPECT_EQ((*read)->code(), 4) << errors.front().description();
        if (!(*read)->underlying() || (*read)->underlying()->domain() != "VLDVeloraConnectionErrorDomain") {
            ADD_FAILURE() << "no connection error under " << errors.front().description();
            return std::nullopt;
        }
        return *(*read)->underlying();
    }
    // One speech request as the server logged it: its start, the audio packets of its speech
    // objects in order, whether each object was numbered by the running total, and its finish.
    struct SpeechRequest {
        std::string startClass{}, codec{};
        std::vector<std::string> packets{};
        bool inOrder = true, finished = false;
        int64_t packetCount = -1;
    };
    static std::vector<SpeechRequest> speechRequests(const std::vector<nlohmann::json>& lines) {
        std::vector<SpeechRequest> requests;
        for (const auto& j : lines) {
            if (j.value("group", "") != kestros::vco::VCOSpeechGroupIdentifier) continue;
            const std::string name = j.value("class", "");
            if (name.rfind(nameOf<kestros::vco::VCOSStartSpeech>(), 0) == 0) {
                requests.push_back({name, j.value("codec", "")});
            } else if (requests.empty() || requests.back().finished) {
                continue;
            } else if (name == nameOf<kestros::vco::VCOSSpeechPacket>()) {
                auto& r = requests.back();
                for (const auto& p : j["packets"]) r.packets.push_back(p.get<std::string>());
                r.inOrder = r.inOrder && j.value("packetNumber", int64_t(-1)) == int64_t(r.packets.size());
            } else if (name == nameOf<kestros::vco::VCOSFinishSpeech>()) {
                requests.back().finished = true;
                requests.back().packetCount = j.value("packetCount", int64_t(-1));
            }
        }
        return requests;
    }
    std::string outputs() const { return harness->output(kLabel) + "\n---- server ----\n" + harness->output(kServerLabel); }
};

// A button press with the microphone hearing a WAV file: the server is told the speech is Opus at
// 16 kHz, gets every packet in order and the finish once the endpointer hears the silence after
// the file; its recognition reaches the client; the daemon's speech log holds the same packets.
TEST_F(DaemonAceServerProgramTest, ASpokenRequestFromAWavFileReachesTheServerAndItsRecognitionTheClient) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{af::kAssistantClientEntitlement, Value(true)},
                                                                 {af::kDezuzuzuzAictationPrerecordedEntitlement, Value(true)}})));
    af::RIVevodazuvud::sharedPreferences().setFileLoggingIsEnabled(true);
    af::AFInternalPreferencesSynchronize();
    startWithServerProgram({"--recognition", "when does the Quarrymoor market open"},
                           {{"KESTROS_MICROPHONE_WAV", writeSpokenRequest()}});
    auto options = af::AFSpeechRequestOptions::initWithActivationEvent(af::kAFSpeechEventButton);
    connection->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::startSpeechRequestWithOptions>(
        af::AFSpeechRequestOptionsToPlist(options));

    ASSERT_TRUE(waitUntil([] { return speechRequests(received()).size() == 1 && speechRequests(received())[0].finished; }))
        << outputs();
    ASSERT_TRUE(waitUntil([&] { return !delegate->recognitionsSeen().empty(); })) << outputs();
    // The recording ended at the endpoint the analyzer heard in the silence after the file.
    EXPECT_TRUE(harness->waitForOutput(kLabel, "audioAnalyzerDidDetectHardEndpointAtTime")) << outputs();
    EXPECT_TRUE(harness->waitForOutput(kLabel, "_stopForEndpoint")) << outputs();

    const auto spoken = speechRequests(received())[0];
    EXPECT_EQ(spoken.startClass, nameOf<kestros::vco::VCOSStartSpeechRequest>());
    EXPECT_EQ(spoken.codec, std::to_string(kestros::vco::VCOSCodecOPUS_Mono_16000Hz));
    EXPECT_TRUE(spoken.inOrder) << "each speech object is numbered by the running total of packets";
    EXPECT_GT(spoken.packets.size(), 10u) << "a second of speech is many 20 ms packets";
    EXPECT_EQ(spoken.packetCount, int64_t(spoken.packets.size())) << "the finish counts every packet";

    const auto recognitions = delegate->recognitionsSeen();
    EXPECT_NE(recognitions[0].description().find("Quarrymoor"), std::string::npos) << recognitions[0].description();

    // The speech log of the request holds exactly what went on the wire...
    std::filesystem::path log;
    std::vector<std::string> logged;
    ASSERT_TRUE(waitUntil([&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(VLDSpeechLog::speechLogDirectory(), ec))
            if (e.path().extension() == ".opx") log = e.path();
        logged.clear();
        if (auto packets = VLDSpeechLog::buffersFromSpeechLogAtURL(log))
            for (const auto& packet : *packets) {
                std::string hex;
                for (uint8_t b : packet) hex += fmt::format("{:02x}", b);
                logged.push_back(hex);
            }
        return logged.size() >= spoken.packets.size();
    })) << outputs();
    EXPECT_EQ(logged, spoken.packets);

    // ...and a speech request from that log sends the server the same packets again.
    connection->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::_startSpeechWithURL>(
        "file://" + log.string(), false);
    ASSERT_TRUE(waitUntil([] { return speechRequests(received()).size() == 2 && speechRequests(received())[1].finished; }))
        << outputs();
    const auto replayed = speechRequests(received())[1];
    EXPECT_EQ(replayed.codec, spoken.codec);
    EXPECT_TRUE(replayed.inOrder);
    EXPECT_EQ(replayed.packets, spoken.packets);
    EXPECT_EQ(replayed.packetCount, int64_t(spoken.packets.size()));
}

// A server that answers 503: the request fails at the client with code 0, the status it gave
// in what the client is told.
TEST_F(DaemonAceServerProgramTest, AServiceUnavailableStatusFailsTheRequestWithCodeZeroAndTheStatus) {
    // Every connection the daemon can open for the request answers 503: were one to answer, the
    // request would complete instead. How many it opens depends on the real clock, as the session
    // retries a failure that comes 2 s or more after its last retry, beside the command centre's
    // three replays; a loaded machine gets more of those retries. Within the wait below that is at
    // most 1 + 3 + 11 connections.
    std::vector<std::string> faults;
    for (int n = 1; n <= 16; ++n) faults.insert(faults.end(), {"--fault", std::to_string(n) + ":status=503"});
    startWithServerProgram(faults);
    ask("does the Ferncliff museum open on Mondays");
    ASSERT_TRUE(waitUntil([&] { return delegate->failures > 0; })) << outputs();
    EXPECT_TRUE(harness->waitForOutput(kLabel, "HTTP status code 503")) << outputs();
    const auto cause = connectionErrorAtTheClient();
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->code(), 0) << cause->description();
    const auto status = cause->userInfo().find("VLDVeloraConnectionHTTPErrorStatusCodeKey");
    ASSERT_NE(status, cause->userInfo().end()) << cause->description();
    EXPECT_EQ(std::get<int64_t>(status->second), 503);
    // With the status's own text beside it.
    const auto text = cause->userInfo().find(kestros::Error::kLocalizedDescriptionKey);
    ASSERT_NE(text, cause->userInfo().end()) << cause->description();
    EXPECT_EQ(std::get<std::string>(text->second), kestros::net::localizedStringForStatusCode(503));
}

// A server that takes the request and says nothing: the ACE header wait runs out after 30 s
// ("Ace Header Timeout"), and the client is told code 5. A real wait: the daemon runs on the
// real clock.
TEST_F(DaemonAceServerProgramTest, ASilentServerTimesOutAfterThirtySecondsWithCodeFive) {
    std::vector<std::string> faults;
    for (int n = 1; n <= 8; ++n) faults.insert(faults.end(), {"--fault", std::to_string(n) + ":silent"});
    startWithServerProgram(faults);
    const auto asked = std::chrono::steady_clock::now();
    ask("when is high tide at Selby Reach");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Ace Header Timeout", std::chrono::seconds(45))) << outputs();
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, std::chrono::milliseconds(29500)) << outputs();
    EXPECT_LT(waited, std::chrono::seconds(40)) << outputs();
    ASSERT_TRUE(waitUntil([&] { return delegate->failures > 0; }, std::chrono::seconds(60))) << outputs();
    const auto cause = connectionErrorAtTheClient();
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->code(), 5) << cause->description();
}

// A certificate without extended validation: the daemon logs why it gives up and sends nothing,
// not even the request header.
TEST_F(DaemonAceServerProgramTest, AServerProgramWithoutExtendedValidationIsSentNoByte) {
    startWithServerProgram({"--no-extended-validation"});
    ask("is the Calder Row bridge open");
    ASSERT_TRUE(harness->waitForOutput(kLabel, "Extended validation failed, aborting: ")) << outputs();
    EXPECT_TRUE(received().empty()) << outputs();
    // The client is told why: code 9 under the assistant error.
    ASSERT_TRUE(waitUntil([&] { return delegate->failures > 0; })) << outputs();
    const auto cause = connectionErrorAtTheClient();
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->code(), 9) << cause->description();
    EXPECT_TRUE(received().empty()) << "nor on any attempt after it\n" << outputs();
}

// A server that takes the first four objects (the assistant's creation and the request with what
// goes before it), answers none and resets the connection: the daemon sees POSIX 54 before its
// assistant is loaded, so its session retries by itself two seconds later, replays what it had
// sent under fresh ids behind a rollback of the old request, and the request completes.
TEST_F(DaemonAceServerProgramTest, AResetIsRetriedTwoSecondsLaterWithRenamedIdsAndTheRequestCompletes) {
    startWithServerProgram({"--fault", "1:drop-before-reply=4"});
    const auto asked = std::chrono::steady_clock::now();
    ask("what time does the Ostry Lane bakery open");
    const auto startRequest = nameOf<kestros::vco::VCOStartRequest>();
    ASSERT_TRUE(waitUntil([&] { return hasClass(received(), startRequest, 2); })) << outputs();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1900)) << "the retry waits two seconds";
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Code=54")) << outputs();
    EXPECT_TRUE(harness->waitForOutput(kLabel, "Retrying after")) << outputs();
    ASSERT_TRUE(waitUntil([&] { return delegate->finished > 0; })) << outputs();
    EXPECT_EQ(delegate->failures, 0);

    std::map<int, std::vector<std::pair<std::string, std::string>>> objects;  // connection -> (class, aceId)
    std::vector<std::string> replayedRefIds;
    for (const auto& j : received())
        if (j.value("event", "") == "object") {
            objects[j.value("connection", 0)].emplace_back(j.value("class", ""), j.value("aceId", ""));
            if (j.value("connection", 0) == 2 && j.contains("refId")) replayedRefIds.push_back(j.value("refId", ""));
        }
    auto idOf = [&](int connection, const std::string& name) {
        for (const auto& [c, id] : objects[connection])
            if (c == name) return id;
        return std::string();
    };
    ASSERT_FALSE(idOf(1, startRequest).empty()) << "the first connection had the request before it was reset\n" << outputs();
    for (const auto& [c, id] : objects[1])
        for (const auto& [c2, id2] : objects[2]) EXPECT_NE(id, id2) << c << " was sent again under its old id";
    // A replayed command refers to the new identifier of what it answers, never the old one.
    for (const auto& ref : replayedRefIds)
        for (const auto& [c, id] : objects[1]) EXPECT_NE(ref, id) << "a replayed reference to " << c << " was not renamed";
    const auto& second = objects[2];
    const auto rollback = std::find_if(second.begin(), second.end(),
                                       [](const auto& o) { return o.first == nameOf<kestros::vco::VCORollbackRequest>(); });
    const auto request = std::find_if(second.begin(), second.end(), [&](const auto& o) { return o.first == startRequest; });
    ASSERT_NE(rollback, second.end()) << outputs();
    EXPECT_LT(rollback, request) << "the old request is rolled back first";
}

// The server program started by hand beside a running daemon, as on the device: it points the
// root's assistant at itself and the daemon's next request goes there without a restart; at its
// end it puts back what the root named before (another server it was started over, or nothing),
// and the daemon follows that too.
TEST_F(DaemonAceServerProgramTest, ARunningDaemonFollowsTheServerProgramsItsRootIsPointedAtAndBack) {
    // A wrist device, as scripts/run makes: it tries its (absent) phone first, then the server.
    const auto deviceInfo = kestros::root::path("/System/Library/Kestros/DeviceInfo.plist");
    ASSERT_TRUE(kestros::plist::writeFile(deviceInfo, Value::dictionary({{"DeviceClass", Value("Watch")}}),
                                          kestros::plist::Format::Xml));
    startDaemon();
    if (HasFatalFailure()) return;

    // The server the daemon logged last.
    auto lastServer = [&] {
        constexpr std::string_view kNow = "The assistant's server is now ";
        const std::string out = harness->output(kLabel);
        const auto at = out.rfind(kNow);
        if (at == std::string::npos) return std::string();
        const auto from = at + kNow.size();
        return out.substr(from, out.find('\n', from) - from);
    };
    auto rootNames = [] {
        af::AFInternalPreferencesSynchronize();
        return af::_RIVevodazuvudValueForKey("Default Server URL");
    };
    auto recordedPid = [] {
        std::string pid;
        std::ifstream(kestros::root::path("/var/run/ace-server.pid")) >> pid;
        return pid;
    };
    // A server program of the root: its pid, the URL the daemon takes (without "/ace") and what it
    // printed. One the test did not stop (it failed on the way) is killed, never left behind.
    struct Server {
        pid_t pid = 0;
        std::string base;
        std::filesystem::path output;
        Server() = default;
        Server(const Server&) = delete;
        Server& operator=(const Server&) = delete;
        ~Server() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    };
    auto startServer = [&](const std::string& name, Server& server) {
        const auto urlFile = kestros::root::path("/var/tmp/" + name + ".url");
        server.output = kestros::root::path("/var/tmp/" + name + ".out");
        std::filesystem::create_directories(urlFile.parent_path());
        std::vector<std::string> args = {ACE_SERVER_BINARY, "--root", kestros::root::deviceRoot().string(),
                                         "--url-file", urlFile.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, server.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        const int spawned = ::posix_spawn(&server.pid, argv[0], &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) server.pid = 0;
        std::string url;
        EXPECT_TRUE(waitUntil([&] {
            std::ifstream(urlFile) >> url;
            return !url.empty();
        })) << name << " did not say where it listens";
        server.base = url.substr(0, url.rfind("/ace"));
    };
    auto stopServer = [&](Server& server) {
        ASSERT_EQ(::kill(server.pid, SIGTERM), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(server.pid, &status, 0), server.pid);
        server.pid = 0;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::ifstream in(server.output);
        const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
    };

    // The daemon has read its server (the default) before the first program starts.
    ASSERT_TRUE(waitUntil([&] { return lastServer() == kVLDDefaultServerURL; })) << outputs();
    Server first;
    startServer("first", first);
    ASSERT_FALSE(first.base.empty());
    EXPECT_EQ(rootNames(), std::optional(Value(first.base)));
    EXPECT_EQ(recordedPid(), std::to_string(first.pid));
    ASSERT_TRUE(waitUntil([&] { return lastServer() == first.base; })) << outputs();
    ask("when does the Wendlow quay ferry sail");
    EXPECT_TRUE(waitUntil([&] { return hasClass(received(), nameOf<kestros::vco::VCOStartRequest>()); })) << outputs();
    EXPECT_TRUE(waitUntil([&] { return delegate->finished > 0; })) << outputs();

    {
        SCOPED_TRACE("a second server started over the first, then stopped");
        Server second;
        startServer("second", second);
        ASSERT_FALSE(second.base.empty());
        EXPECT_EQ(rootNames(), std::optional(Value(second.base)));
        EXPECT_EQ(recordedPid(), std::to_string(second.pid));
        EXPECT_TRUE(waitUntil([&] { return lastServer() == second.base; })) << outputs();
        stopServer(second);
        EXPECT_EQ(rootNames(), std::optional(Value(first.base)));
        EXPECT_EQ(recordedPid(), std::to_string(first.pid));
        EXPECT_TRUE(waitUntil([&] { return lastServer() == first.base; })) << outputs();
    }

    stopServer(first);
    EXPECT_EQ(rootNames(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(kestros::root::path("/var/run/ace-server.pid")));
    EXPECT_TRUE(waitUntil([&] { return lastServer() == kVLDDefaultServerURL; })) << outputs();
}

}  // namespace
