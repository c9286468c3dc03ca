// Activation of an application that already runs (one transaction from the workspace event to
// its result), and listing 1,000 installed applications.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ProcessManager.h"

namespace fs = std::filesystem;

namespace {

// Runs a simulated shell with the given number of installed applications under a root directory of
// its own. The identifiers count from zero, so Device(2) installs com.example.app0 and
// com.example.app1, the two that the activation benchmark looks up.
struct Device {
    fs::path root;
    std::shared_ptr<HDRSHLUIApplication> shell;
    explicit Device(int apps) {
        // A writable array is needed, as mkdtemp puts the generated name over the X characters in
        // place.
        char tmpl[] = "/tmp/kestros-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        kestros::root::setRoot(root);
        kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kErr));
        kestros::dispatch::useManualScheduler();
        for (int i = 0; i < apps; ++i) {
            fs::path dir = root / "Applications" / ("App" + std::to_string(i) + ".app");
            fs::create_directories(dir);
            std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                              << "<key>CFBundleIdentifier</key><string>com.example.app" << i << "</string>"
                                              << "<key>CFBundleExecutable</key><string>App</string>"
                                              << "<key>UIBackgroundModes</key><array><string>fetch</string></array>"
                                              << "</dict></plist>";
        }
        // Must come before any activation: the bundles name an executable "App" that is never
        // written to disk, so there is nothing real to launch.
        kestros::scene::ProcessManager::sharedInstance().setSimulated(true);
        HDRSHLWorkspace::setFinishedBoot(true);
        shell = std::make_shared<HDRSHLUIApplication>();
        HDRSHLUIApplication::preScenardInitializationHook();
        shell->systemAppDidFinishLaunching();
        HDRSHLMainWorkspace::sharedInstance();
        kestros::dispatch::drain();
    }
    // The shell goes before the singletons, the queue is drained after both, and the directory
    // goes last, so the work drained here still finds its files. With the error code overload, a
    // failed removal does not throw out of the destructor.
    ~Device() {
        shell.reset();
        kestros::resetSingletonsForTests();
        kestros::dispatch::drain();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_ActivateRunningApplication(benchmark::State& state) {
    Device device(2);
    auto ws = HDRSHLMainWorkspace::sharedInstance();
    auto a = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier("com.example.app0");
    auto b = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier("com.example.app1");
    int64_t code = -1;
    // Both applications are launched outside the timed loop, which then measures switching and not
    // process start. As b is activated last, toA starts as true and the first round has a real
    // switch to make.
    ws->activateApplicationWithResult(a, [&](int64_t c) { code = c; });
    ws->activateApplicationWithResult(b, [&](int64_t c) { code = c; });
    kestros::dispatch::drain();
    bool toA = true;
    for (auto _ : state) {
        // Both processes run: each round brings the other one back to the front.
        ws->activateApplicationWithResult(toA ? a : b, [&](int64_t c) { code = c; });
        kestros::dispatch::drain();
        toA = !toA;
        if (code != 0) state.SkipWithError("activation failed");
    }
}
BENCHMARK(BM_ActivateRunningApplication)->Unit(benchmark::kMicrosecond);

void BM_AllApplications1000(benchmark::State& state) {
    Device device(1000);
    auto& m = HDRSHLApplicationsManager::sharedInstance();
    m.allApplications();  // the records are built once, on first use
    for (auto _ : state) benchmark::DoNotOptimize(m.allApplications().size());
    // Reported beside the time, so a run that listed fewer than 1,000 applications shows it.
    state.counters["apps"] = static_cast<double>(m.allApplications().size());
}
BENCHMARK(BM_AllApplications1000)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stays outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
