// What one change of the shell's process table and one new layout cost the publishing thread:
// BM_ProcessTableChange and BM_LayoutChange publish through the library (the file replaced
// atomically, then the post to this process's own broker); BM_TableWrite writes the same table
// bytes with the run-time replacement (flush:0) and with the flushed replacement other files use
// (flush:1), so that the cost of a flush on every change shows beside it.
//
// Runs on a fresh device root in a temporary folder, which it removes; no launcher (the in-process
// broker), so the numbers are the file's and the encoding's.

#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "kestros/notify/Broker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/scene/DisplayLayoutMonitor.h"

namespace {

using namespace kestros;
using namespace kestros::scene;

constexpr int kProcesses = 40;  // a busy watch

struct DeviceRoot {
    DeviceRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestros-publish-bench-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        ::setenv("KESTROS_ROOT", path.c_str(), 1);
        notify::setSystemBrokerUse(notify::SystemBrokerUse::Never);
        for (int i = 0; i < kProcesses; ++i) {
            Process p;
            p.pid = 3000 + i;
            p.bundleIdentifier = "com.example.app" + std::to_string(i);
            p.state = kApplicationStateSuspended;
            p.bundleInfo = plist::Value::dictionary({{"CFBundleIdentifier", plist::Value(p.bundleIdentifier)},
                                                     {"UIBackgroundModes", plist::Value::array({"audio"})}});
            ProcessTable::setProcess(std::move(p));
        }
    }
    ~DeviceRoot() {
        ProcessTable::reset();
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

DeviceRoot& device() {
    static DeviceRoot d;
    return d;
}

void BM_ProcessTableChange(benchmark::State& state) {
    device();
    bool front = false;
    for (auto _ : state) {
        front = !front;
        ProcessTable::setState(3000, front ? kApplicationStateForegroundRunning : kApplicationStateBackgroundRunning);
    }
}
BENCHMARK(BM_ProcessTableChange)->Unit(benchmark::kMicrosecond);

void BM_LayoutChange(benchmark::State& state) {
    device();
    DisplayElement e;
    e.isApplication = true;
    e.layoutRole = kDisplayLayoutRolePrimary;
    int i = 0;
    for (auto _ : state) {
        e.identifier = "com.example.app" + std::to_string(i++ % kProcesses);
        e.bundleIdentifier = e.identifier;
        if (!DisplayLayoutTable::publish(Display::Main, DisplayLayout{{e}})) state.SkipWithError("cannot publish");
    }
}
BENCHMARK(BM_LayoutChange)->Unit(benchmark::kMicrosecond);

// The table's bytes written as before (flushed) and as now.
void BM_TableWrite(benchmark::State& state) {
    device();
    PublishedApplicationStates states{int32_t(::getpid()), 1, 1, ProcessTable::processes()};
    auto bytes = plist::encodeBinary(applicationStatesToValue(states));
    const std::string data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const auto file = device().path / "bench.plist";
    const bool flush = state.range(0) != 0;
    for (auto _ : state) {
        if (flush) {
            if (!root::writeFileAtomically(file, data)) state.SkipWithError("cannot write");
        } else {
            // As the publisher replaces its run-time files: a temporary file renamed over.
            const auto tmp = device().path / ".bench.plist.tmp";
            {
                auto fd = root::createFileExclusive(tmp, 0644);
                if (!fd || ::write(fd->get(), data.data(), data.size()) != ssize_t(data.size()))
                    state.SkipWithError("cannot write");
            }
            std::filesystem::rename(tmp, file);
        }
    }
    state.counters["bytes"] = double(data.size());
}
BENCHMARK(BM_TableWrite)->ArgName("flush")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
