// The daemon in its own process, as the host, under the launcher on this device root, joined
// through a fabric hub to a second device played by this test: a call placed through the call
// simulator rings there, the other device's answer starts the conference on the session socket
// and answers the real call, and the other device's hand-back pulls the audio home.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "kestros/base/UUID.h"
#include "kestros/dwx/DWXCallServicesConnection.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/launch/Launcher.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Files.h"
#include "kestros/telephony/CallSimulator.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "ringwardd/DWXRingwardDaemon/Relay/tests/RelayTestSupport.h"
#include "ringwardd/DWXRingwardDaemon/tests/DaemonProcess.h"

extern char** environ;

namespace {

using namespace rwdrelaytest;
using kestros::plist::Value;
namespace fs = std::filesystem;
constexpr auto kWait = std::chrono::seconds(20);

class RelayProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        hubName = "relay-" + kestros::UUID::createString();
        auto h = kestros::lks::FabricHub::listen(hubName);
        ASSERT_TRUE(h) << h.error().description();
        hub = std::move(*h);
        // This root is the host (a phone) on the hub; calls come from the simulator.
        fs::create_directories(root() / "Library/Preferences");
        ASSERT_TRUE(kestros::plist::writeFile(root() / "Library/Preferences/com.quillon.kestros.lks.plist",
                                              Value::dictionary({{"DeviceName", "Phone"},
                                                                 {"ModelIdentifier", "Phone14,2"},
                                                                 {"Account", "acct"},
                                                                 {"IsDefaultPairedDevice", true},
                                                                 {"Fabric", hubName}}),
                                              kestros::plist::Format::Xml));
        kestros::prefs::setAppValue("UseSimulatedTelephony", Value(true), DWXBundleIdentifierDialwickFramework);
        kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
        rwdtest::startDaemonProcess(harness, {DWXCapabilityAccessCalls, DWXCapabilityModifyCalls});
    }
    void TearDown() override {
        if (HasFailure()) {
            // What the daemon wrote, to see where the relay stopped.
            std::ifstream in(root() / "var/log/com.quillon.dialwick.ringwardd.log");
            std::cerr << std::string(std::istreambuf_iterator<char>(in), {});
            // And the other device's, when it ran one.
            if (auto other = root() / "watch-device/var/log/com.quillon.dialwick.ringwardd.log"; fs::exists(other)) {
                std::ifstream w(other);
                std::cerr << "--- the other device's daemon ---\n" << std::string(std::istreambuf_iterator<char>(w), {});
            }
        }
        if (calls) calls->invalidate();
        calls.reset();
        if (peer.relay) tearDown(peer);
        drain();
        harness.reset();
        if (hub) hub->stop();
        hub.reset();
        ThreadedDeviceTest::TearDown();
    }
    // The peer's handlers run on the main queue, which this thread serves.
    bool waitForPeer(const std::string& op, RWDMsg* out = nullptr) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            drain();
            for (size_t i = 0; i < peer.recorder->calls.size(); ++i)
                if (peer.recorder->calls[i].first == op) {
                    if (out) *out = peer.recorder->messages[i];
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // waits on another process
        }
        return false;
    }
    Value simulator(const char* request, const char* key = nullptr, const char* value = nullptr) {
        auto c = kestros::qpc::qpc_connection_create_mach_service(FNKCallSimulatorServiceName, nullptr, 0);
        kestros::qpc::qpc_connection_set_event_handler(c, [](kestros::qpc::qpc_object_t) {});
        kestros::qpc::qpc_connection_resume(c);
        auto r = kestros::qpc::qpc_dictionary_create();
        kestros::qpc::qpc_dictionary_set_string(r, "kRequest", request);
        if (key) kestros::qpc::qpc_dictionary_set_string(r, key, value);
        auto reply = kestros::qpc::qpc_connection_send_message_with_reply_sync(c, r);
        kestros::qpc::qpc_connection_cancel(c);
        const char* uuid = reply ? kestros::qpc::qpc_dictionary_get_string(reply, "kUuid") : nullptr;
        return uuid ? Value(uuid) : Value();
    }
    std::optional<DWXProxyCall> hostCall() {
        auto list = calls->currentCalls();
        if (list.empty()) return std::nullopt;
        return list[0];
    }
    template <class F>
    bool waitUntil(F f) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            drain();
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // waits on another process
        }
        return false;
    }

    std::string hubName;
    std::unique_ptr<kestros::lks::FabricHub> hub;
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
    // The first client starts the daemon; the watch joins the hub, both see each other as the
    // paired device, and the daemon has listed the watch.
    void startDaemonAndPairTheWatch() {
        calls = DWXCallServicesConnection::create();
        std::promise<void> ready;
        calls->daemon().call<&DWXRingwardDaemonDelegate::requestInitialState>([&](Value, Value) { ready.set_value(); });
        ASSERT_EQ(ready.get_future().wait_for(kWait), std::future_status::ready);
        auto endpoint = kestros::lks::Endpoint::connect({"WATCH-P", "Watch", "Watch6,1", "acct", true}, hubName);
        ASSERT_TRUE(endpoint);
        peer.endpoint = *endpoint;
        peer.manager = RWDLKSDeviceManager::create(kestros::lks::Service::create(kRWDRelayServiceName, peer.endpoint));
        peer.relay = RWDRelayMessagingController::create(peer.manager);
        peer.relay->setHostMessagingDelegate(peer.recorder);
        peer.relay->setClientMessagingDelegate(peer.recorder);
        peer.relay->setCommonMessagingDelegate(peer.recorder);
        ASSERT_TRUE(waitUntil([&] { return peer.manager->pairedDeviceExists(); }));
        ASSERT_TRUE(waitUntil([&] {
            std::ifstream in(root() / "var/log/com.quillon.dialwick.ringwardd.log");
            return std::string(std::istreambuf_iterator<char>(in), {}).find("pairedDeviceExists=1") != std::string::npos;
        }));
    }

    std::shared_ptr<DWXCallServicesConnection> calls;
    Side peer;
};

TEST_F(RelayProcessTest, IncomingCallIsRelayedAnsweredOnTheOtherDeviceAndHandedBack) {
    startDaemonAndPairTheWatch();
    if (HasFatalFailure()) return;

    // Once the daemon lists the watch, a call ringing on the host invites the watch with it.
    simulator("kIncomingCall", "kPhoneNumber", "+15550123");
    RWDMsg incoming;
    ASSERT_TRUE(waitForPeer("handleIncomingCallMessageFromHost", &incoming));
    ASSERT_TRUE(incoming->uniqueProxyIdentifier());
    std::string id = *incoming->uniqueProxyIdentifier();
    EXPECT_EQ(incoming->destinationID(), "+15550123");
    EXPECT_EQ(incoming->protocolVersion(), 2);

    // The watch answers; the host starts the conference on the session's socket, then answers.
    peer.relay->sendAnswerCallMessageToHostForCall(std::make_shared<TestCall>(id, 1));
    ASSERT_TRUE(waitForPeer("handleCallConnectedMessageFromHost"));
    ASSERT_TRUE(waitUntil([&] {
        auto c = hostCall();
        return c && c->status == DWXCallStatusActive && !c->endpointOnCurrentDevice;
    })) << "active on the host, its audio on the watch";

    // The watch hands the audio back; the host pulls it home and tells the watch.
    peer.relay->sendPushRelayingCallsMessageToHostForSourceIdentifier("");
    ASSERT_TRUE(waitForPeer("handlePullRelayingCallsMessageFromHost"));
    ASSERT_TRUE(waitUntil([&] {
        auto c = hostCall();
        return c && c->status == DWXCallStatusActive && c->endpointOnCurrentDevice;
    }));
}

// The telephony side's call actions change (told through the call simulator, the daemon's telephony
// here): the daemon's clients get the new call model state, and its relaying sends it to the watch.
TEST_F(RelayProcessTest, TelephonyCallModelChangeReachesTheClientsAndTheOtherDevice) {
    startDaemonAndPairTheWatch();
    if (HasFatalFailure()) return;

    auto c = kestros::qpc::qpc_connection_create_mach_service(FNKCallSimulatorServiceName, nullptr, 0);
    kestros::qpc::qpc_connection_set_event_handler(c, [](kestros::qpc::qpc_object_t) {});
    kestros::qpc::qpc_connection_resume(c);
    auto state = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_bool(state, "kFNKCallManagementIsSwappable", true);
    kestros::qpc::qpc_dictionary_set_bool(state, "kFNKCallManagementIsMergeable", true);
    kestros::qpc::qpc_dictionary_set_bool(state, "kFNKCallManagementIsHoldAllowed", false);
    auto r = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_string(r, "kRequest", "kCallManagementState");
    kestros::qpc::qpc_dictionary_set_value(r, "kState", state);
    auto reply = kestros::qpc::qpc_connection_send_message_with_reply_sync(c, r);
    kestros::qpc::qpc_connection_cancel(c);
    ASSERT_TRUE(reply && kestros::qpc::qpc_dictionary_get_bool(reply, "kValid"));

    RWDMsg update;
    ASSERT_TRUE(waitForPeer("handleUpdateCallModelStateMessageFromHost", &update));
    auto sent = update->callModelState();
    EXPECT_TRUE(sent.swappable);
    EXPECT_TRUE(sent.mergeable);
    EXPECT_FALSE(sent.holdAllowed);
    ASSERT_TRUE(waitUntil([&] { return calls->callModelState().getBool("swappable") == std::optional<bool>(true); }));
    EXPECT_EQ(calls->callModelState().getBool("holdAllowed"), std::optional<bool>(false));
}

// Two daemons, each on its own device root, joined by the hub: this root's daemon is the host; the
// other device's daemon, with its user, runs in a helper process. The call rings on both, is
// answered on the other device, shows active on both, and is handed back: the host's test hook
// (internal build, root-only test mode) plays the other device's hand-back request.
TEST_F(RelayProcessTest, TwoDaemonsRelayAnIncomingCallAnswerItAndHandItBack) {
    fs::create_directories(root() / "System/Library/Kestros");
    ASSERT_TRUE(kestros::plist::writeFile(root() / "System/Library/Kestros/DeviceInfo.plist",
                                          Value::dictionary({{"InternalBuild", true}}), kestros::plist::Format::Xml));
    fs::create_directories(root() / "var/db");
    std::ofstream(root() / "var/db/com.quillon.dialwick.ringwardd.relay-test-mode") << "on\n";
    calls = DWXCallServicesConnection::create();
    std::promise<void> ready;
    calls->daemon().call<&DWXRingwardDaemonDelegate::requestInitialState>([&](Value, Value) { ready.set_value(); });
    ASSERT_EQ(ready.get_future().wait_for(kWait), std::future_status::ready);

    auto peerRoot = root() / "watch-device";
    fs::create_directories(peerRoot);
    std::string out = (root() / "watch.out").string();
    // The other device's program runs as installed in its own root, where its entry counts.
    auto peerProgram = kestros::testing::installProgram(RELAY_PEER_PATH, peerRoot);
    ASSERT_TRUE(peerProgram) << peerProgram.error().description();
    std::vector<std::string> args = {peerProgram->string(), peerRoot.string(), hubName, "20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    auto watchSays = [&](const std::string& what) {
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {}).find(what) != std::string::npos;
    };
    auto hostLog = [&] {
        std::ifstream in(root() / "var/log/com.quillon.dialwick.ringwardd.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    ASSERT_TRUE(waitUntil([&] { return hostLog().find("pairedDeviceExists=1") != std::string::npos; }));
    ASSERT_TRUE(waitUntil([&] { return watchSays("started"); }));
    // The watch's daemon must be on the hub too before the call is worth placing.
    ASSERT_TRUE(waitUntil([&] {
        std::ifstream in(peerRoot / "var/log/com.quillon.dialwick.ringwardd.log");
        return std::string(std::istreambuf_iterator<char>(in), {}).find("pairedDeviceExists=1") != std::string::npos;
    }));
    // Relaying on, the watch asked the host for its calls; the call is placed at once, so the host's
    // answer (no calls yet) may reach the watch after the call's invitation and must leave it ringing.
    simulator("kIncomingCall", "kPhoneNumber", "+15550124");
    ASSERT_TRUE(waitUntil([&] { return watchSays("ringing"); })) << "the watch's daemon shows the relayed call";
    ASSERT_TRUE(waitUntil([&] { return watchSays("active"); }));
    ASSERT_TRUE(waitUntil([&] {
        auto c = hostCall();
        return c && c->status == DWXCallStatusActive && !c->endpointOnCurrentDevice;
    })) << "the host's daemon shows the same call active, its audio on the watch";
    std::string id = hostCall()->uniqueProxyIdentifier;
    {
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find("ringing " + id), std::string::npos) << "both daemons show the same call";
    }

    // The hand-back: the watch's request, as the host's test hook delivers it.
    auto watchID = kestros::root::readFile(peerRoot / "var/mobile/Library/IdentityServices/LocalDeviceID", 256);
    ASSERT_TRUE(watchID);
    kestros::prefs::setAppValue("fakeMessageMessengerType", Value(2), DWXBundleIdentifierDialwickFramework);
    kestros::prefs::setAppValue("fakeMessageDeviceID", Value(*watchID), DWXBundleIdentifierDialwickFramework);
    kestros::prefs::setAppValue("fakeMessagePayload", Value::dictionary({{"type", int(RWDRelayPushRelayingCalls)}}),
                                DWXBundleIdentifierDialwickFramework);
    kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
    // Named notifications reach other processes through the launcher's broker.
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    kestros::notify::notify_post("com.quillon.dialwick.ringwardd.fakeincomingmessage");
    ASSERT_TRUE(waitUntil([&] {
        auto c = hostCall();
        return c && c->status == DWXCallStatusActive && c->endpointOnCurrentDevice;
    })) << "the audio is back on the host";
    ASSERT_TRUE(waitUntil([&] { return watchSays("handed-back"); }));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
