/*
 * Times the formatting of one fixed log message under a temporary root of its own. The root is
 * created and exported before the loggers are built, and removed after their block has ended.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "QRM/Source/Common/QRMLog.h"
#include "Telvane/Source/Logging/GlobalLogFile.h"
#include "kestros/root/Root.h"

namespace {

// formatLine plus the drain that follows it; argument 1 also writes the global log file.
void BM_FormatLine(benchmark::State& state) {
    // The process id keeps runs at the same time out of each other's folder.
    std::string root = std::filesystem::temp_directory_path() / ("ringlog-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("KESTROS_ROOT", root.c_str(), 1);
    {
        // Declared before the log, which gets its address, so it is destroyed after the log.
        GlobalLogFile file;
        QRMLog log(QRMLog::Options{&file, false});
        log.setLogEnabled(true);
        if (state.range(0)) log.setGlobalLogging(true, true, 0);
        fku::LogMessage m;
        m.level = fku::level::kInfo;
        m.name = "reg";
        m.text = "Registration status changed to home, cell 0x1a2b, rat LTE";
        m.metadata = {"slot=1"};
        size_t bytes = 0;
        for (auto _ : state) {
            m.monotonicNanoseconds += 1000;
            log.formatLine(m);
            // A nominal 80 bytes per line, so the byte rate is an estimate, not a measured size.
            bytes += 80;
        }
        state.SetItemsProcessed(state.iterations());
        state.SetBytesProcessed(static_cast<int64_t>(bytes));
        log.setGlobalLogging(false, false, 0);
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_FormatLine)->Arg(0)->Arg(1);

}  // namespace
BENCHMARK_MAIN();
