// Property bus: one set by a module until another module's observer saw it, over the in-process
// transport with the real queues.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kestros/fku/QpcServerHelper.h"
#include "kestros/fku/RestModule.h"
#include "kestros/fku/RestResource.h"
#include "kestros/qpc/Testing.h"

namespace {

namespace fku = kestros::fku;
namespace q = kestros::qpc;
namespace dispatch = kestros::dispatch;

void BM_SetToObserver(benchmark::State& state) {
    // Chosen before the first connection is created, so that the server and both modules use the
    // same transport.
    q::testing::useInProcessTransport(true);
    auto root = std::make_shared<fku::TreeRestResource>();
    auto connections = std::make_shared<fku::ConnectionRestResource>();
    root->installSubResource("/connections", connections);
    root->installSubResource("/tvn", std::make_shared<fku::TreeRestResource>());
    root->installSubResource("/tvn/props", std::make_shared<fku::PropertyRestResource>(true));
    fku::rest::QpcConnectorServer server;
    server.serve(q::qpc_connection_create(nullptr, nullptr), root, connections, dispatch::Queue::createSerial("server"));

    std::mutex m;
    std::condition_variable cv;
    // The loop counts from 1, so -1 can never pass for a delivered value.
    int64_t seen = -1;
    fku::RestModule publisher(dispatch::Queue::createSerial("publisher"), "Publisher");
    fku::RestModule observer(dispatch::Queue::createSerial("observer"), "Observer");
    publisher.connect(q::qpc_connection_create_from_endpoint(server.copyEndpoint()));
    observer.connect(q::qpc_connection_create_from_endpoint(server.copyEndpoint()));
    // The block holds m, cv and seen by reference; they are declared before the observer and
    // therefore outlive it.
    observer.observeProperty("/tvn/props/counter", [&](const q::qpc_object_t& v) {
        std::lock_guard l(m);
        seen = q::qpc_int64_get_value(v);
        cv.notify_one();
    });

    int64_t n = 0;
    for (auto _ : state) {
        ++n;
        publisher.setProperty("/tvn/props/counter", q::qpc_int64_create(n));
        std::unique_lock l(m);
        // The observer may run before this thread takes the lock. The predicate reads seen first,
        // so a notification that came early is not missed. Equality is enough because the next
        // value is set only after this one was seen: with n at 3, seen goes from 2 to 3.
        if (!cv.wait_for(l, std::chrono::seconds(5), [&] { return seen == n; })) {
            state.SkipWithError("observer never saw the value");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Reached after a time-out as well, since the loop is left with break and not with return.
    publisher.disconnect();
    observer.disconnect();
    server.cancel();
}
// The work is spread over several queues, so wall time is used; the CPU time of this mostly
// waiting thread would leave most of it out.
BENCHMARK(BM_SetToObserver)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
