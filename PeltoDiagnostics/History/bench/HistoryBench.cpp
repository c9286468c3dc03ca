// The history tests on a 50 MB general log: reading and date-filtering the files (the unclean
// shutdown test reads them twice), whole runs of the crash and unclean-shutdown tests, and the
// text reader's header scan and full pass.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "PeltoDiagnostics/History/DAAppCrashHistoryTest.h"
#include "PeltoDiagnostics/History/DALogCollectionOperation.h"
#include "PeltoDiagnostics/History/DATextFile.h"
#include "PeltoDiagnostics/History/DAUncleanShutdownHistoryTest.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DADateFormatter.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace {

namespace fs = std::filesystem;
using namespace diagnostics;
using kestros::plist::Value;

constexpr size_t kLogBytes = size_t(50) << 20;

// A device root with a 50 MB system general log of 30 days (half of it older than the window),
// the common event types in a realistic mix, and a small mobile log. Made once.
const fs::path& deviceRoot() {
    static const fs::path root = [] {
        std::string tmpl = (fs::temp_directory_path() / "history-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        const fs::path p(tmpl);
        kestros::root::setRoot(p);
        kestros::log::setStderrEnabled(false);
        const auto formatter = DADateFormatter::sharedFormatter().formatterWithType(2);
        const double now = kestros::time::absoluteTime();
        std::mt19937 random(7);
        const char* types[] = {"1", "2", "3", "115", "210", "109", "288", "backup", "ThermalLevel", "116"};
        const fs::path system = DADevicePath(kDASystemGeneralLogPath);
        fs::create_directories(system.parent_path());
        std::ofstream out(system, std::ios::binary);
        std::string text = "Version: 7\nOS-Version: 9.2 (21T100)\nModel: Q7,2\nSerial Number: FQ7BENCH\n"
                           "Created: 12/31/2026 23:30:00 +0000\n";
        size_t written = 0;
        const size_t lines = kLogBytes / 96;
        for (size_t i = 0; written < kLogBytes; ++i) {
            const double when = now - 30 * 86400.0 + 30 * 86400.0 * double(i) / double(lines);
            const char* type = types[random() % 10];
            text += formatter->stringFromDate(when);
            text += ',';
            text += type;
            text += ",0,1,process";
            text += std::to_string(random() % 40);
            text += ",EXC_CRASH,0x8badf00d,com.quillon.app";
            text += std::to_string(random() % 40);
            text += ",battery 83,charging 0\n";
            if (text.size() > (1 << 20)) {
                out << text;
                written += text.size();
                text.clear();
            }
        }
        out << text;
        out.close();
        const fs::path mobile = DADevicePath(kDAMobileGeneralLogPath);
        fs::create_directories(mobile.parent_path());
        std::ofstream(mobile) << "Version: 7\n" << formatter->stringFromDate(now - 3600) << ",109,0,1,pelmo,EXC_CRASH,x,com.x\n";
        // The names table as a downloaded asset, so no run waits for a server.
        if (auto folder = DAMakePrivateFolder(kDAAssetFolder); folder.ok())
            std::ofstream(*folder / kDAFriendlyAppNamesAsset) << R"({"pelmo": "Pelmo Maps"})";
        static struct Remover {
            fs::path p;
            ~Remover() {
                std::error_code ec;
                fs::remove_all(p, ec);
            }
        } remover{p};
        return p;
    }();
    return root;
}

void BM_ReadGeneralLogs(benchmark::State& state) {
    deviceRoot();
    auto operation = std::make_shared<DAAppCrashHistoryTest>();
    for (auto _ : state) {
        auto lines = operation->latestGeneralLogLines();
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLogBytes));
}
BENCHMARK(BM_ReadGeneralLogs)->Unit(benchmark::kMillisecond);

template <class Test>
void runTest(benchmark::State& state, Value parameters, int64_t id) {
    deviceRoot();
    for (auto _ : state) {
        auto test = std::make_shared<Test>();
        test->setParameters(parameters);
        test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), id));
        test->start();
        benchmark::DoNotOptimize(test->testResult()->testStatus());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLogBytes));
}

void BM_AppCrashHistoryTest(benchmark::State& state) {
    runTest<DAAppCrashHistoryTest>(state, Value::dictionary({{"crashTypes", Value::array({Value("109"), Value("288")})}}),
                                   3734);
}
BENCHMARK(BM_AppCrashHistoryTest)->Unit(benchmark::kMillisecond);

void BM_UncleanShutdownHistoryTest(benchmark::State& state) {
    runTest<DAUncleanShutdownHistoryTest>(state, Value::dictionary({{"minResetCount", Value(int64_t(3))}}), 2386);
}
BENCHMARK(BM_UncleanShutdownHistoryTest)->Unit(benchmark::kMillisecond);

// What the system probe does: the header up to the "Created" line.
void BM_TextFileHeaderScan(benchmark::State& state) {
    const fs::path path = (deviceRoot(), DADevicePath(kDASystemGeneralLogPath));
    for (auto _ : state) {
        DATextFile file(path);
        std::string created;
        file.enumerateUsingBlock([&](const std::optional<std::string>& line, DATextFileEnumeratorControl& control) {
            if (!line || line->empty()) return control.end();
            if (line->starts_with("Created: ")) {
                created = *line;
                control.end();
            }
        });
        benchmark::DoNotOptimize(created.data());
    }
}
BENCHMARK(BM_TextFileHeaderScan)->Unit(benchmark::kMicrosecond);

// The reader's throughput over the whole file, chunk size as the argument.
void BM_TextFileFullPass(benchmark::State& state) {
    const fs::path path = (deviceRoot(), DADevicePath(kDASystemGeneralLogPath));
    for (auto _ : state) {
        DATextFile file(path, uint32_t(state.range(0)));
        size_t lines = 0;
        file.enumerateUsingBlock([&](const std::optional<std::string>&, DATextFileEnumeratorControl&) { ++lines; });
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLogBytes));
}
BENCHMARK(BM_TextFileFullPass)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
