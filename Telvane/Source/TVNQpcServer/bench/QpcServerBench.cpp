// Throughput of the client service over the in-process transport: requests through dispatch to a
// trivial reply handler, and one event fanned out to 100 registered clients.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Testing.h"

namespace {

using namespace kestros::qpc;

struct Rig {
    std::shared_ptr<TVNQpcServer> server;
    kestros::dispatch::QueuePtr clientQueue = kestros::dispatch::Queue::createSerial("bench.client");

    Rig() {
        kestros::dispatch::useManualScheduler();
        testing::useInProcessTransport(true);
        server = TVNQpcServer::create(false);
        kestros::dispatch::drain();
        server->execute_sync([this] {
            server->registerHandler_sync("kBenchEcho",
                                         TVNQpcServer::ReplyHandler([](const qpc_object_t&, qpc_object_t& reply) {
                                             qpc_dictionary_set_int64(reply, "kOk", 1);
                                         }),
                                         kQpcEntitlementNone);
        });
        server->start();
        kestros::dispatch::drain();
    }
    qpc_connection_t connect(std::shared_ptr<size_t> received) {
        PeerIdentity peer = testing::selfIdentity();
        peer.pid = 50000 + int(clients.size());
        peer.entitlements = kestros::plist::Value::dictionary(
            {{"com.quillon.Telvane.fine-grained", kestros::plist::Value::array({kestros::plist::Value("spi")})}});
        testing::setNextClientIdentity(peer);
        qpc_connection_t c = qpc_connection_create_mach_service("com.quillon.telvane.qpc", clientQueue, 0);
        qpc_connection_set_event_handler(c, [received](qpc_object_t event) {
            if (qpc_get_type(event) == QPC_TYPE_DICTIONARY) ++*received;
        });
        qpc_connection_resume(c);
        clients.push_back(c);
        return c;
    }
    std::vector<qpc_connection_t> clients;
};

// One server for the process: the service name can be served once.
Rig& rig() {
    static Rig* r = new Rig;
    return *r;
}

void BM_RequestThroughDispatch(benchmark::State& state) {
    Rig& rig = ::rig();
    auto received = std::make_shared<size_t>(0);
    qpc_connection_t client = rig.connect(received);
    kestros::dispatch::drain();
    qpc_object_t request = qpc_dictionary_create();
    qpc_dictionary_set_string(request, "kRequest", "kBenchEcho");
    size_t replies = 0;
    for (auto _ : state) {
        qpc_connection_send_message_with_reply(client, request, rig.clientQueue, [&replies](qpc_object_t) { ++replies; });
        kestros::dispatch::drain();
    }
    state.SetItemsProcessed(int64_t(replies));
    for (auto& c : rig.clients) qpc_connection_cancel(c);
    rig.clients.clear();
    kestros::dispatch::drain();
}
BENCHMARK(BM_RequestThroughDispatch);

void BM_EventFanOutTo100Clients(benchmark::State& state) {
    Rig& rig = ::rig();
    auto received = std::make_shared<size_t>(0);
    qpc_object_t registration = qpc_dictionary_create();
    qpc_dictionary_set_string(registration, "kRequest", "kRegisterNotification");
    qpc_dictionary_set_int64(registration, "kEvent", kFNKEventRegistrationStatus);
    for (int i = 0; i < 100; ++i) qpc_connection_send_message(rig.connect(received), registration);
    kestros::dispatch::drain();
    qpc_object_t payload = qpc_dictionary_create();
    qpc_dictionary_set_int64(payload, "kValue", 1);
    for (auto _ : state) {
        TVNQpcServer::sendNotification(kFNKEventRegistrationStatus, payload, qpc_null_create());
        kestros::dispatch::drain();
    }
    state.SetItemsProcessed(int64_t(*received));
    state.counters["deliveries_per_event"] =
        state.iterations() ? double(*received) / double(state.iterations()) : 0.0;
    for (auto& c : rig.clients) qpc_connection_cancel(c);
    rig.clients.clear();
    kestros::dispatch::drain();
}
BENCHMARK(BM_EventFanOutTo100Clients);

}  // namespace

BENCHMARK_MAIN();
