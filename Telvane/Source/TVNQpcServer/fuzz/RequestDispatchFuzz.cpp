// Client requests through the real client service: the server with every request-handler unit
// linked in, over the in-process transport, and a client holding every entitlement, so each
// request reaches its handler. Input: a property list (XML, binary or JSON) or a QPC wire body;
// a dictionary is one request, an array a sequence of them (state carried from one to the next).
// Each input gets its own connection (a fresh client record); every message is sent without and
// then with a reply, and the queues are drained after each so the handler has run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/QpcEntitlement.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "Telvane/Source/fuzz/FuzzDevice.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Testing.h"
#include "kestros/qpc/Wire.h"

namespace {

namespace qpc = kestros::qpc;
using kestros::plist::Value;

// The radio models of this device, which has no baseband.
constexpr uint32_t kNoBasebandModels = 0x1040200;
constexpr size_t kMaxMessages = 16;
constexpr size_t kMaxInput = 64 * 1024;

struct Service {
    std::shared_ptr<TVNQpcServer> server;
    Value entitlements;
    int nextPid = 40000;
};

Service& service() {
    static Service* s = [] {
        auto& device = telvane::fuzz::FuzzDevice::instance();
        auto* made = new Service;
        setRadioModelMask(kNoBasebandModels);
        qpc::testing::useInProcessTransport(true);
        made->server = TVNQpcServer::create(false);
        device.drain();
        made->server->start();
        device.drain();
        std::vector<Value> names;
        for (int32_t id = kQpcEntitlementSpi; id <= kQpcEntitlementCellularPlan; ++id)
            names.emplace_back(getQpcEntitlementName(id));
        made->entitlements =
            Value::dictionary({{"com.quillon.Telvane.fine-grained", Value::array(std::move(names))}});
        return made;
    }();
    return *s;
}

// A client connection presenting every entitlement, under a pid of its own.
qpc::qpc_connection_t connectClient(const kestros::dispatch::QueuePtr& queue) {
    Service& s = service();
    qpc::PeerIdentity peer = qpc::testing::selfIdentity();
    peer.pid = s.nextPid++;
    if (s.nextPid > 60000) s.nextPid = 40000;
    peer.program = "fuzzclient";
    peer.startTime = 1;
    peer.entitlements = s.entitlements;
    qpc::testing::setNextClientIdentity(peer);
    auto connection = qpc::qpc_connection_create_mach_service("com.quillon.telvane.qpc", queue, 0);
    qpc::qpc_connection_set_event_handler(connection, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(connection);
    return connection;
}

std::optional<qpc::qpc_object_t> decode(const uint8_t* data, size_t size) {
    if (auto v = kestros::plist::decode(std::span<const uint8_t>(data, size)))
        if (auto o = qpc::fromPlist(*v)) return o;
    if (auto o = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {})) return *o;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    auto& device = telvane::fuzz::FuzzDevice::instance();
    service();
    auto decoded = decode(data, size);
    if (!decoded) return 0;

    std::vector<qpc::qpc_object_t> messages;
    if (qpc::qpc_get_type(*decoded) == qpc::QPC_TYPE_ARRAY) {
        const size_t count = std::min(qpc::qpc_array_get_count(*decoded), kMaxMessages);
        for (size_t i = 0; i < count; ++i) messages.push_back(qpc::qpc_array_get_value(*decoded, i));
    } else {
        messages.push_back(*decoded);
    }

    auto queue = kestros::dispatch::Queue::createSerial("fuzz.client");
    auto connection = connectClient(queue);
    device.drain();
    for (size_t i = 0; i < messages.size(); ++i) {
        // The platform sends dictionaries only; anything else is refused before the server.
        if (qpc::qpc_get_type(messages[i]) != qpc::QPC_TYPE_DICTIONARY) continue;
        // Requests are registered as plain or as reply handlers: each message goes both ways.
        qpc::qpc_connection_send_message(connection, messages[i]);
        device.drain();
        qpc::qpc_connection_send_message_with_reply(connection, messages[i], queue, [](qpc::qpc_object_t reply) {
            if (qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return;
            auto answer = qpc::toPlist(reply);
            // TELVANE_FUZZ_VERBOSE=1 prints the replies, to check that seeds reach their handlers.
            static const bool verbose = std::getenv("TELVANE_FUZZ_VERBOSE") != nullptr;
            if (verbose && answer) std::fprintf(stderr, "reply: %s\n", answer->description().c_str());
        });
        device.drain();
    }
    qpc::qpc_connection_cancel(connection);
    device.drain();
    return 0;
}
