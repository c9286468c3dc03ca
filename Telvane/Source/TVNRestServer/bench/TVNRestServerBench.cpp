// Property bus of the daemon: one set by a module until another module's observer saw it, through
// the daemon's server (local connections, its queue and logging) with the real queues.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"

namespace {

namespace q = kestros::qpc;
namespace dispatch = kestros::dispatch;

void BM_DaemonBusSetToObserver(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / "telvane-rest-bench";
    std::filesystem::create_directories(root);
    kestros::root::setRoot(root);
    q::testing::useInProcessTransport(true);
    auto server = TVNRestServer::instance();
    // start_sync belongs to the server queue, so it is posted, and the connections below may be
    // made before it has run.
    server->execute_async([server] { server->start_sync(); });

    std::mutex m;
    std::condition_variable cv;
    int64_t seen = -1;
    fku::RestModule publisher(dispatch::Queue::createSerial("publisher"), "Publisher");
    fku::RestModule observer(dispatch::Queue::createSerial("observer"), "Observer");
    publisher.connect(TVNRestServer::createLocalConnection());
    observer.connect(TVNRestServer::createLocalConnection());
    // The callback can run on a thread other than the benchmark's, so it writes seen under m.
    observer.observeProperty("/tvn/props/counter", [&](const q::qpc_object_t& v) {
        std::lock_guard l(m);
        seen = q::qpc_int64_get_value(v);
        cv.notify_one();
    });

    int64_t n = 0;
    for (auto _ : state) {
        // Each round publishes a new number, so an older delivery cannot end the wait: round 3
        // waits for 3 while seen is still 2.
        ++n;
        publisher.setProperty("/tvn/props/counter", q::qpc_int64_create(n));
        std::unique_lock l(m);
        // The predicate is tested before sleeping, so a value that arrived before the lock was
        // taken is not missed. The limit turns a lost value into an error instead of a hang.
        if (!cv.wait_for(l, std::chrono::seconds(5), [&] { return seen == n; })) {
            state.SkipWithError("observer never saw the value");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    publisher.disconnect();
    observer.disconnect();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
// The work happens on other queues, which this thread's CPU time would not show.
BENCHMARK(BM_DaemonBusSetToObserver)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
