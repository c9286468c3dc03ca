// Named-notification post-to-delivery latency across processes: this process registers and posts
// through the broker of a kestros-launcher running as a child process; each item is one post
// and its delivery back here.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kestros/notify/SocketBroker.h"
#include "kestros/root/Root.h"

extern char** environ;

namespace {

using namespace kestros;

struct LauncherProcess {
    pid_t pid = -1;
    std::filesystem::path root;

    LauncherProcess() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestros-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        root = tmpl;
        root::setRoot(root);
        std::string exe = KESTROS_LAUNCHER, flag = "--root", dir = root.string();
        char* argv[] = {exe.data(), flag.data(), dir.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~LauncherProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status;
            ::waitpid(pid, &status, 0);
        }
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

std::shared_ptr<notify::SocketBroker> connectWithRetry() {
    for (int i = 0; i < 500; ++i) {
        if (auto b = notify::SocketBroker::connect(); b) return *b;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

void BM_PostToDeliveryAcrossProcesses(benchmark::State& state) {
    LauncherProcess launcher;
    auto broker = connectWithRetry();
    if (!broker) {
        state.SkipWithError("the launcher did not come up");
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    uint64_t delivered = 0;
    auto id = broker->registerName("com.kestros.bench.ping", [&](notify::Broker::RegistrationId) {
        std::lock_guard l(m);
        ++delivered;
        cv.notify_one();
    });
    if (!id) {
        state.SkipWithError("registration failed");
        return;
    }
    uint64_t sent = 0;
    for (auto _ : state) {
        (void)broker->post("com.kestros.bench.ping");
        ++sent;
        std::unique_lock l(m);
        if (!cv.wait_for(l, std::chrono::seconds(5), [&] { return delivered >= sent; })) {
            state.SkipWithError("a post was not delivered");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(sent));
    (void)broker->cancel(*id);
}
BENCHMARK(BM_PostToDeliveryAcrossProcesses)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
