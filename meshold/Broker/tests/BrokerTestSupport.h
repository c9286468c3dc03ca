#pragma once

// A device test with the daemon's service listening in process: each connected peer gets its
// broker as it would under the launcher, with the identity and entitlements the test chooses.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kestros/device/System.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Cellular/NETCellularPolicyObserver.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Interfaces/mptcp_cache.h"
#include "meshold/Interfaces/opportunistic_interface.h"
#include "meshold/Interfaces/tests/NeighbourSetup.h"
#include "meshold/Interfaces/wifi_use.h"
#include "meshold/Util/trelvo_log.h"

namespace brokertest {

namespace q = kestros::qpc;

struct Peer {
    q::qpc_connection_t connection;
    std::shared_ptr<NETClient> broker;
    std::vector<q::qpc_object_t> received;  // messages the daemon sent by itself
};

class BrokerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The peers' pids are invented: a real process holding one must not lend it its name.
        kestros::device::setProcessFilterForTesting([self = ::getpid()](pid_t pid) { return pid == self; });
        q::testing::useInProcessTransport(true);
        // The broker's lines worth checking are at debug level.
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        NETClient::installCoreHooks();
        neighbours::start();
        listener = q::qpc_connection_create_mach_service("com.quillon.meshold", kestros::dispatch::Queue::main(),
                                                         q::QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener);
        q::qpc_connection_set_event_handler(listener, [](q::qpc_object_t peer) {
            if (q::qpc_get_type(peer) == q::QPC_TYPE_CONNECTION) NETClient::handleNew(peer);
        });
        q::qpc_connection_resume(listener);
    }
    void TearDown() override {
        for (auto& peer : peers)
            if (peer->connection) q::qpc_connection_cancel(peer->connection);
        drain();
        peers.clear();
        NETClient::resetForTesting();
        NETClientConnection::resetForTesting();
        meshold_neighbours() = MesholdNeighbours{};
        NETCellularPolicyObserver::resetForTesting();
        opportunistic_interface_reset_for_testing();
        wifi_reset_for_testing();
        mptcp_cache_reset_for_testing();
        q::qpc_connection_cancel(listener);
        neighbours::stop();
        drain();
        q::testing::useInProcessTransport(false);
        trelvo_log_set_level(0, false);
        kestros::device::setProcessFilterForTesting(nullptr);
        DeviceTest::TearDown();
    }

    // A client process with that pid, program name and boolean entitlements.
    // executable: the path the transport reports for the process (none when empty).
    // The daemon takes a client of its own pid for itself, and a test's made-up pid can be this
    // process's (pids here go only to 32768): such a pid moves above every pid the kernel gives.
    Peer& connect(int pid, const std::vector<std::string>& entitlements = {}, const std::string& program = "sampled",
                  const std::string& executable = {}) {
        if (pid == int(::getpid())) pid += kAbovePidMax;
        return connectWithPid(pid, entitlements, program, executable);
    }
    // The daemon's own process as a client.
    Peer& connectAsDaemon(const std::vector<std::string>& entitlements = {}, const std::string& program = "sampled") {
        return connectWithPid(int(::getpid()), entitlements, program, {});
    }
    static constexpr int kAbovePidMax = 1 << 24;
    // A client with exactly that identity: without entitlements set, the daemon looks them up as
    // for any process (the program must be the installed one).
    Peer& connectWithIdentity(const q::PeerIdentity& identity) {
        q::testing::setNextClientIdentity(identity);
        const int pid = identity.pid;
        auto peer = std::make_unique<Peer>();
        peer->connection = q::qpc_connection_create_mach_service("com.quillon.meshold", kestros::dispatch::Queue::main(), 0);
        Peer* raw = peer.get();
        q::qpc_connection_set_event_handler(peer->connection, [raw](q::qpc_object_t event) {
            if (q::qpc_get_type(event) == q::QPC_TYPE_DICTIONARY) raw->received.push_back(event);
        });
        q::qpc_connection_resume(peer->connection);
        // Any message makes the daemon accept the peer; removal of an unknown endpoint does nothing.
        send(*peer, {{"type", q::qpc_uint64_create(5)}, {"endpoint_id", q::qpc_uint64_create(999)}});
        drain();
        peer->broker = NETClient::clientForPID(pid);
        peers.push_back(std::move(peer));
        return *peers.back();
    }

private:
    Peer& connectWithPid(int pid, const std::vector<std::string>& entitlements, const std::string& program,
                         const std::string& executable) {
        q::PeerIdentity identity = q::testing::selfIdentity();
        identity.pid = pid;
        identity.program = program;
        identity.executablePath = executable;
        kestros::plist::Dictionary granted;
        for (const auto& name : entitlements) granted.set(name, true);
        identity.entitlements = kestros::plist::Value(granted);
        return connectWithIdentity(identity);
    }

protected:

    static q::qpc_object_t dictionary(const std::vector<std::pair<const char*, q::qpc_object_t>>& entries) {
        auto d = q::qpc_dictionary_create();
        for (const auto& [key, value] : entries) q::qpc_dictionary_set_value(d, key, value);
        return d;
    }
    static void send(Peer& peer, const std::vector<std::pair<const char*, q::qpc_object_t>>& entries) {
        q::qpc_connection_send_message(peer.connection, dictionary(entries));
    }
    // The reply to the request, or null when none came.
    q::qpc_object_t request(Peer& peer, const std::vector<std::pair<const char*, q::qpc_object_t>>& entries) {
        // Shared: a request left unanswered hears the connection's end after the test returned.
        auto reply = std::make_shared<q::qpc_object_t>();
        q::qpc_connection_send_message_with_reply(peer.connection, dictionary(entries), kestros::dispatch::Queue::main(),
                                                  [reply](q::qpc_object_t r) { *reply = r; });
        drain();
        return *reply;
    }

    q::qpc_connection_t listener;
    std::vector<std::unique_ptr<Peer>> peers;
};

// A client connection that counts the evaluations it is asked for.
class CountingConnection : public NETClientConnection {
public:
    static std::shared_ptr<CountingConnection> make(const std::shared_ptr<NETClient>& client, uint64_t eid) {
        std::shared_ptr<CountingConnection> c(new CountingConnection());
        if (!c->initWithClient(client, eid)) return nullptr;
        return c;
    }
    void evaluate() override { ++evaluations; }
    int evaluations = 0;
};

// The level of the first captured line holding text, or -1.
inline int levelOf(const kestros::log::CaptureSink& logs, std::string_view text) {
    auto messages = logs.messages();
    auto priorities = logs.priorities();
    for (size_t i = 0; i < messages.size() && i < priorities.size(); ++i)
        if (messages[i].find(text) != std::string::npos) return priorities[i];
    return -1;
}

inline q::qpc_object_t u64(uint64_t v) { return q::qpc_uint64_create(v); }
inline q::qpc_object_t i64(int64_t v) { return q::qpc_int64_create(v); }
inline q::qpc_object_t str(const char* v) { return q::qpc_string_create(v); }

}  // namespace brokertest
