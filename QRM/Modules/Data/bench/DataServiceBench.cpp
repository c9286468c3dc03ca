// The data service's two hot paths: an internal notification turned into a client event on the
// dispatch queue, and cache queries from other threads while the controller's queue is busy.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataNotificationDispatch.h"
#include "QRM/Modules/Data/DataServiceController.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/root/Root.h"

namespace {

struct TemporaryRoot {
    std::string path;
    TemporaryRoot() {
        path = (std::filesystem::temp_directory_path() / "data-bench-XXXXXX").string();
        if (mkdtemp(path.data())) kestros::root::setRoot(path);
        else path.clear();
    }
    ~TemporaryRoot() {
        kestros::resetSingletonsForTests();
        if (!path.empty()) std::filesystem::remove_all(path);
        kestros::root::setRoot({});
    }
};

// A client event queued from another thread until it has left the dispatch queue.
void BM_ClientEventPostToSend(benchmark::State& state) {
    TemporaryRoot root;
    DataNotificationDispatch& dispatch = DataNotificationDispatch::instance();
    dispatch.start();  // posts wait while the dispatch does not run
    auto sent = std::make_shared<kestros::dispatch::Semaphore>(0);
    const std::vector<int64_t> values = {0, 0, 1, -3, 1};
    for (auto _ : state) {
        dispatch.postNotification(55, values);
        dispatch.afterQueued([sent] { sent->signal(); });
        sent->wait();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientEventPostToSend)->UseRealTime();

// Cache queries while a block holds the controller's queue: they must not wait for it.
void BM_StateQueriesWhileQueueBusy(benchmark::State& state) {
    TemporaryRoot root;
    auto controller = std::make_shared<DataServiceController>(2);
    auto release = std::make_shared<kestros::dispatch::Semaphore>(0);
    controller->getQueue()->async([release] { release->wait(); });
    int64_t sink = 0;
    for (auto _ : state) {
        sink += controller->getIdByMask(kDataConnectionMaskInternet);
        sink += controller->getActiveById(0);
        int64_t status[16];
        sink += static_cast<int64_t>(controller->getDataStatus(0, status, 16));
    }
    benchmark::DoNotOptimize(sink);
    release->signal();
    controller->getQueue()->sync([] {});
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_StateQueriesWhileQueueBusy)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
