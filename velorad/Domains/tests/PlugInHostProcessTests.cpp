// A plug-in bundle service in the running daemon: velorad and the platform's plug-in host run
// under the launcher on the test's device root, the scriptable test plug-in lies in the plug-in
// folder, and this test is a client asking the daemon to perform the plug-in's commands.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "kestros/af/AFProviderService.h"
#include "kestros/af/AFServices.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

namespace af = kestros::af;
namespace fs = std::filesystem;
namespace q = kestros::qpc;
using kestros::plist::Value;
using kestros::testing::ProcessHarness;

// Runs two real processes and judges them by two kinds of evidence: what a connected client hears
// back, and what the processes print. The fixture grants entitlements and lays out the bundle
// before the launcher starts, waits for a readiness line from both processes, and opens the client
// connection last. Two tests send commands through the daemon with perform(). The other two skip
// the daemon and connect to the plug-in host's own service, first without the host entitlement and
// then with it. Stopping the processes in TearDown is itself a check, because their complete
// output is searched for sanitizer reports.
constexpr const char* kDaemon = "com.quillon.velorad";
constexpr const char* kHost = "com.quillon.assistant.plugin-host";
constexpr const char* kDomain = "com.example.ace.almanac";

class PlugInHostProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The test process gets the client entitlement and nothing more.
        // AProcessWithoutTheHostsEntitlementIsRefused relies on this, so adding the host
        // entitlement here would make that test meaningless.
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{af::kAssistantClientEntitlement, Value(true)}})));
        // The daemon's own entitlements, as the root's table gives them to its installed copy.
        ASSERT_TRUE(kestros::testing::entitle(VELORAD_BINARY,
                                              Value::dictionary({{af::kAssistantPlugInHostEntitlement, Value(true)}})));
        // The scripted plug-in, as a bundle of the plug-in folder.
        const fs::path bundle = af::AFAssistantPlugInsDirectory() / "Almanac.assistantBundle";
        fs::create_directories(bundle);
        // copy_file without options fails if the target exists, so the bundle must not be left
        // over from an earlier test. The file name has to match CFBundleExecutable below.
        fs::copy_file(SCRIPTED_PLUGIN, bundle / "Almanac.so");
        // The nested dictionary maps domain to command to plug-in class: Sunrise is handled by
        // ScriptedEcho, which answers, and Tides by ScriptedStall, which answers too late.
        // ScriptedSync is not declared here, because the sync test names that class to the host
        // directly.
        const Value info = Value::dictionary(
            {{"CFBundleIdentifier", Value("com.example.almanac")},
             {"CFBundleExecutable", Value("Almanac.so")},
             {"DezuzuzuzAomains", Value::dictionary({{kDomain, Value::dictionary({{"Sunrise", Value("ScriptedEcho")},
                                                                                   {"Tides", Value("ScriptedStall")}})}})}});
        ASSERT_TRUE(kestros::plist::writeFile(bundle / "Info.plist", info, kestros::plist::Format::Xml));

        harness = std::make_unique<ProcessHarness>();
        ASSERT_TRUE(harness->installTemplates({{"velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY},
                                               {"kestros/jobs/com.quillon.assistant.plugin-host.plist", PLUGIN_HOST_BINARY}}));
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        // A successful start() is not taken to mean that the services are ready. Without these two
        // waits the first command could race the daemon's setup, and the time-out test would
        // measure start-up time as well.
        ASSERT_TRUE(harness->waitForOutput(kHost, "serving")) << harness->output(kHost);
        ASSERT_TRUE(harness->waitForOutput(kDaemon, "velorad finished post launch setup")) << harness->output(kDaemon);
        client = q::ObjectConnection::toService(af::kAssistantClientServiceName);
        client->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
        client->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
        client->setExportedObject<af::AFClientServiceDelegate>(std::make_shared<af::AFClientServiceDelegate>());
        client->resume();
    }
    // gtest runs TearDown even when an ASSERT in SetUp failed, so client and harness may still be
    // null here.
    void TearDown() override {
        if (client) client->invalidate();
        if (harness) {
            for (const char* label : {kDaemon, kHost}) {
                // The process is stopped before its output is read, so that reports printed on
                // exit, such as leak reports, are included. Undefined-behaviour reports say
                // "runtime error:" without naming a sanitizer, hence the second search word.
                harness->stop(label);
                const std::string out = harness->output(label);
                for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
            }
        }
        harness.reset();
        ThreadedDeviceTest::TearDown();
    }
    // Asks the daemon to perform a command of the plug-in's domain; the answer's class, or "".
    std::future<std::string> perform(const char* className) {
        // The result is the reply's class and refId joined by a space, such as "CommandSucceeded
        // ask-Sunrise"; a reply with neither gives " ", not an empty string. The promise is shared
        // because the callback outlives this function and std::function needs a copyable callable.
        auto answer = std::make_shared<std::promise<std::string>>();
        client->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::_performCommandDictionary>(
            Value::dictionary({{"class", Value(className)}, {"group", Value(kDomain)}, {"aceId", Value(std::string("ask-") + className)}}),
            std::string("com.example.almanac"),
            [answer](Value reply, Value) { answer->set_value(reply.getString("class").value_or("") + " " + reply.getString("refId").value_or("")); });
        return answer->get_future();
    }

    std::unique_ptr<ProcessHarness> harness;
    q::ObjectConnection::Ptr client;
};

TEST_F(PlugInHostProcessTest, ThePlugInAnswersItsDomainsCommandThroughTheHost) {
    auto answer = perform("Sunrise");
    // The bounded wait comes first because get() on an unanswered future would block forever. On
    // failure the logs of both processes are printed, as either one may have lost the command.
    ASSERT_EQ(answer.wait_for(ProcessHarness::kWait), std::future_status::ready) << harness->output(kDaemon) << harness->output(kHost);
    EXPECT_EQ(answer.get(), "CommandSucceeded ask-Sunrise");
    EXPECT_TRUE(harness->waitForOutput(kHost, "ScriptedEcho performs Sunrise")) << harness->output(kHost);
    // The daemon built its cache of the plug-in's declarations under the root.
    auto cache = kestros::plist::readFile(kestros::root::path("/var/mobile/Library/Caches/com.quillon.velora.bundleservicecache.plist"));
    ASSERT_TRUE(cache);
    EXPECT_TRUE(cache->contains((af::AFAssistantPlugInsDirectory() / "Almanac.assistantBundle").string())) << cache->description();
}

TEST_F(PlugInHostProcessTest, AStalledPlugInTimesOutAfterTenSecondsAndItsLateAnswerIsDropped) {
    const auto asked = std::chrono::steady_clock::now();
    auto answer = perform("Tides");
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << harness->output(kDaemon);
    // The lower bound is 9.9 s rather than 10 s to leave some slack for the timer. It shows that
    // the answer came from the time-out and not from an early failure.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(9900));
    EXPECT_EQ(answer.get(), " ") << "the client hears no answer from the plug-in";
    EXPECT_TRUE(harness->waitForOutput(kDaemon, "Plugin timed out for message ScriptedStall")) << harness->output(kDaemon);
    // The stalled class does answer in the end, after the daemon has given up. The longer wait
    // gives that late answer time to arrive and be logged as ignored.
    EXPECT_TRUE(harness->waitForOutput(kDaemon, "message timed out, ignoring plugin reply", std::chrono::seconds(20)))
        << harness->output(kDaemon);
}

TEST_F(PlugInHostProcessTest, AProcessWithoutTheHostsEntitlementIsRefused) {
    auto c = q::ObjectConnection::toService(af::kAssistantPlugInHostServiceName);
    c->setRemoteObjectInterface(af::AFProviderServiceQPCInterface());
    c->setExportedInterface(af::AFProviderServiceDelegateQPCInterface());
    c->resume();
    auto failed = std::make_shared<std::promise<void>>();
    // The refusal arrives through the proxy's error handler, so the command's own reply callback
    // is left empty.
    c->remoteObjectProxyWithErrorHandler<af::AFProviderService>([failed](const kestros::Error&) { failed->set_value(); })
        .call<&af::AFProviderService::doCommandForServicePath>(
            (af::AFAssistantPlugInsDirectory() / "Almanac.assistantBundle").string(), std::string("ScriptedEcho"),
            Value::dictionary({{"class", Value("Sunrise")}, {"group", Value(kDomain)}}), [](Value, Value, Value) {});
    EXPECT_EQ(failed->get_future().wait_for(ProcessHarness::kWait), std::future_status::ready);
    EXPECT_TRUE(harness->waitForOutput(kHost, "plug-in host: refusing pid")) << harness->output(kHost);
    // Looked up after the refusal was logged: the command must not have reached the plug-in class.
    EXPECT_EQ(harness->output(kHost).find("ScriptedEcho performs"), std::string::npos);
    c->invalidate();
}

// The host as the daemon drives it during an anchor sync: the plug-in's chunks come back over the
// same connection, one after another while the daemon asks for more, then the sync's end.
TEST_F(PlugInHostProcessTest, TheHostRelaysAPlugInsSyncChunksUntilItIsDone) {
    // This time the process also takes the host entitlement, so that the host accepts it in the
    // daemon's place.
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary(
        {{af::kAssistantClientEntitlement, Value(true)}, {af::kAssistantPlugInHostEntitlement, Value(true)}})));
    // Stands in for the daemon and notes each chunk as its post anchor and number of updates, so
    // "1:1" is anchor 1 with one update. A reply of true means stop: the first chunk gets false,
    // the second true.
    struct Daemon : af::AFProviderServiceDelegate {
        void syncChunksWithPreAnchor(Value, Value post, Value updates, Value, Value, std::function<void(bool)> reply) override {
            std::lock_guard lock(m);
            chunks.push_back(post.stringValue() + ":" + std::to_string(updates.size()));
            reply(chunks.size() >= 2);  // enough after two
        }
        void openURL(Value, std::function<void(bool)> reply) override { reply(false); }
        void dismissAssistant() override {}
        void getLockStateWithReply(std::function<void(bool)> reply) override { reply(false); }
        void handleCommand(Value, std::function<void(Value, Value)> completion) override { completion(Value(), Value()); }
        // Chunks arrive while the test thread is blocked waiting for the end of the sync, so they
        // are written on another thread and the mutex must cover both sides.
        std::mutex m;
        std::vector<std::string> chunks;
    };
    auto daemon = std::make_shared<Daemon>();
    auto c = q::ObjectConnection::toService(af::kAssistantPlugInHostServiceName);
    c->setRemoteObjectInterface(af::AFProviderServiceQPCInterface());
    c->setExportedInterface(af::AFProviderServiceDelegateQPCInterface());
    c->setExportedObject<af::AFProviderServiceDelegate>(daemon);
    c->resume();
    auto done = std::make_shared<std::promise<void>>();
    // The reply to beginSyncForServicePath marks the end of the whole sync, not of one chunk. The
    // info carries a count of 5, yet two chunks are expected, because the second one was answered
    // with stop.
    c->remoteObjectProxy<af::AFProviderService>().call<&af::AFProviderService::beginSyncForServicePath>(
        (af::AFAssistantPlugInsDirectory() / "Almanac.assistantBundle").string(), std::string("ScriptedSync"),
        Value::dictionary({{"key", Value("com.example.almanac.days")}, {"count", Value(5)}}), [done] { done->set_value(); });
    ASSERT_EQ(done->get_future().wait_for(ProcessHarness::kWait), std::future_status::ready) << harness->output(kHost);
    {
        std::lock_guard lock(daemon->m);
        EXPECT_EQ(daemon->chunks, (std::vector<std::string>{"1:1", "2:1"})) << "the plug-in stops when told";
    }
    c->invalidate();
}

}  // namespace
