/*
 * Runs the coexistence service inside the test process, with recording managers in place of the
 * real ones, and lets tests talk to it as clients. `SetUp` turns on the in-process transport and
 * installs the recorders; `TearDown` undoes this in an order that lets pending work finish. Sends
 * and events go through queues, so starting the server and connecting end with a drain, and a test
 * drains again after sending before it reads what a client received.
 */
#include "coexordd/Coex/tests/CoexTestSupport.h"

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_Session.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"

namespace q = kestros::qpc;
using kestros::plist::Value;

namespace coexordd_testing {

void Client::sendRaw(const q::qpc_object_t& message) const { q::qpc_connection_send_message(connection, message); }

void Client::send(uint64_t id, const q::qpc_object_t& args) const {
    q::qpc_object_t m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_uint64(m, "kMessageId", id);
    // Null arguments leave the key out altogether, which differs from sending an empty dictionary.
    if (args) q::qpc_dictionary_set_value(m, "kMessageArgs", args);
    sendRaw(m);
}

void Client::registerAs(int64_t kind) const {
    q::qpc_object_t args = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(args, "kCXNRegisterProcess_ProcessId", kind);
    send(1, args);
}

std::vector<uint64_t> Client::receivedIds() const {
    std::vector<uint64_t> ids;
    for (const auto& m : *received) ids.push_back(q::qpc_dictionary_get_uint64(m, "kMessageId"));
    return ids;
}

void CoexTest::SetUp() {
    DeviceTest::SetUp();
    q::testing::useInProcessTransport(true);
    // The old mask is kept for `TearDown`; debug messages must pass, or checks on them would find
    // nothing.
    previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    // The manager's platform load reads the logging switches: the test's come after it.
    policy = std::make_shared<RecordingPolicyManager>();
    CXN_InstallPolicyManager(policy);
    CXN_Logging::setLogToSyslog(true);
    CXN_Logging::setCurrentLogLevel(0xFFFFFFFF);
    // The three recorders append to one vector through a raw pointer, which keeps the order across
    // managers. The vector must outlive them.
    handoverRecorder = std::make_shared<RecordingLinkEvalManager>("handover", &managerUpdates);
    lksRecorder = std::make_shared<RecordingLinkEvalManager>("lks", &managerUpdates);
    bandwidthRecorder = std::make_shared<RecordingLinkEvalManager>("bandwidth", &managerUpdates);
    CXO_InstallLinkEvalManagers(handoverRecorder, lksRecorder, bandwidthRecorder);
}

void CoexTest::TearDown() {
    // Connections are cancelled and drained before the singletons go, so the service handles the
    // disconnections while it still exists. The second drain runs what the reset itself queued.
    for (auto& c : clients) q::qpc_connection_cancel(c.connection);
    clients.clear();
    drain();
    kestros::resetSingletonsForTests();
    drain();
    CXN_Logging::setLogToSyslog(false);
    CXN_Logging::setCurrentLogLevel(kCXNDefaultLogLevels);
    kestros::log::setlogmask(previousMask_);
    q::testing::useInProcessTransport(false);
    DeviceTest::TearDown();
}

void CoexTest::startServer() {
    ASSERT_TRUE(CXN_ServerSingleton().listen());
    drain();
}

Client CoexTest::connect(const std::vector<int64_t>& kinds) {
    q::PeerIdentity identity = q::testing::selfIdentity();
    std::vector<Value> granted;
    for (int64_t k : kinds) granted.push_back(Value(k));
    identity.entitlements = Value::dictionary({{kCXNClientKindsEntitlement, Value::array(granted)}});
    // The identity applies to the next client, so it must be set before the connection is created.
    q::testing::setNextClientIdentity(identity);
    Client c;
    c.received = std::make_shared<std::vector<q::qpc_object_t>>();
    c.closed = std::make_shared<bool>(false);
    c.connection = q::qpc_connection_create_mach_service(kCXNServiceName, nullptr, 0);
    // The handler holds the shared vector and flag, not the `Client`, so every copy of the client
    // sees the same messages. An event that is not a dictionary marks the connection closed.
    q::qpc_connection_set_event_handler(c.connection, [received = c.received, closed = c.closed](q::qpc_object_t e) {
        if (q::qpc_get_type(e) == q::Type::Dictionary) received->push_back(e);
        else *closed = true;
    });
    q::qpc_connection_resume(c.connection);
    clients.push_back(c);
    drain();
    return c;
}

void CoexTest::setInternalBuild(bool internal) {
    std::filesystem::create_directories(root() / "System/Library/Kestros");
    ASSERT_TRUE(kestros::plist::writeFile(root() / "System/Library/Kestros/DeviceInfo.plist",
                                          Value::dictionary({{"InternalBuild", internal}}), kestros::plist::Format::Xml));
    // Must follow the write, so that the new value is there to be read.
    kestros::device::reload();
}

std::vector<ControllerUpdate> CoexTest::linkEvalUpdates() const { return managerUpdates; }

}  // namespace coexordd_testing
