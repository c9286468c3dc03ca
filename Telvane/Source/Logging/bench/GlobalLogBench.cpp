// Throughput of the global log: messages from a logger through the log server and the text log
// into the global log file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "Telvane/Source/Logging/GlobalLogFile.h"
#include "Telvane/Source/Logging/QRMLogWriter.h"
#include "Telvane/Source/Logging/QRMTextLog.h"
#include "kestros/dispatch/Group.h"
#include "kestros/root/Root.h"

namespace {

struct BenchRoot {
    BenchRoot() {
        char pattern[] = "/tmp/telvane-logbench-XXXXXX";
        const char* dir = mkdtemp(pattern);
        path = dir ? dir : "/tmp";
        setenv("KESTROS_ROOT", path.c_str(), 1);
    }
    ~BenchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

void BM_GlobalLogFileWrite(benchmark::State& state) {
    GlobalLogFile file;
    file.openNextFile(GlobalLogFile::kDefaultSizeLimit);
    const std::string line(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(file.write(line.data(), line.size()));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
    file.queue()->sync([] {});  // the archive runs must end before the root goes
}
BENCHMARK(BM_GlobalLogFileWrite)->Arg(120);

void BM_LoggerToGlobalLog(benchmark::State& state) {
    GlobalLogFile file;
    auto log = std::make_shared<QRMTextLog>(&file);
    log->setGlobalLogging(true, false);
    auto server = fku::make_shared_ptr<fku::LogServer>("bench", nullptr);
    server->addWriter(QRMLogWriter::create(log));
    fku::StaticLogger logger("rm", server);
    int64_t n = 0;
    for (auto _ : state) logger.log(fku::level::kNotice, "Registration state changed to {} on slot {}", n++, 1);
    server->flush().wait();
    state.SetItemsProcessed(state.iterations());
    file.queue()->sync([] {});
}
BENCHMARK(BM_LoggerToGlobalLog);

}  // namespace

// The device root and the wireless user's home are resolved once per process, so every benchmark
// shares one temporary root.
int main(int argc, char** argv) {
    BenchRoot root;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
