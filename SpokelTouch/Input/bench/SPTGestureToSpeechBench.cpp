// Gesture-to-speech latency: from a touch record of the event tap entering the event factory to
// the synthesizer starting to speak the element under the finger, in one process (the workspace's
// own factory, element manager and output, the timed fake synthesizer). One finger stays down and
// moves between two buttons, so that every record changes the current element and is spoken; the
// end is the start time the synthesizer records for the utterance that names the button.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/audio/TTSSynthesizer.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/time/Clock.h"

namespace {

using namespace spokeltouch;
namespace ax = kestros::accessibility;

// A device root of its own under the temporary folder, removed when the benchmark ends.
struct TemporaryRoot {
    std::filesystem::path path;
    TemporaryRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "spokeltouch-gesture-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path = pattern;
            kestros::root::setRoot(path);
        }
    }
    ~TemporaryRoot() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// The pause between two measured moves (not measured).
constexpr int kPauseMs = 20;

constexpr const char* kFixture = R"({"bundleIdentifier": "com.kestros.gesturebench", "name": "Gesture Bench",
  "frame": [0, 0, 320, 480], "elements": [
    {"label": "Alpha", "traits": ["button"], "frame": [10, 10, 300, 200]},
    {"label": "Bravo", "traits": ["button"], "frame": [10, 212, 300, 200]}]})";

struct Target {
    const char* label;
    SPTPoint point;
};
// Two buttons one above the other; the finger crosses their border by a few points each way, at
// a speed the recognizer reads as exploring, not as a flick. The first touch lands on Bravo:
// Alpha, the first element, is current (and spoken) already.
constexpr Target kTargets[] = {{"Bravo", {160, 224}}, {"Alpha", {160, 200}}};

// The records' own times step 0.3 s apart whatever the benchmark's pace: the recognizer reads
// speed from them, so a move every few microseconds would read as a flick, and the factory speaks
// at most one tracking echo per 0.15 s of record time. They start far enough back that they never
// run ahead of the process clock: records from ahead of it were not all taken.
constexpr int kIterations = 400;
uint64_t nextRecordTime() {
    const auto tb = kestros::time::timebase();
    static const uint64_t step = kestros::time::nanosecondsToTicks(300'000'000, tb);
    static uint64_t at = kestros::time::ticks() - std::min(kestros::time::ticks(), step * (kIterations + 20));
    at += step;
    return at;
}

ax::AXEventRecord handRecord(uint32_t type, SPTPoint at) {
    std::vector<ax::AXHandPath> paths;
    if (type != ax::kAXHandEventFingerLift) {
        ax::AXHandPath p;
        p.index = 1;
        p.location = {at.x, at.y};
        paths.push_back(p);
    }
    ax::AXEventRecord r = ax::AXEventRecord::hand(type, paths, nextRecordTime());
    r.handInfo->currentFingerCount = static_cast<uint32_t>(paths.size());
    return r;
}

// Serves the main run loop (where the factory and the workspace post their work) until pred holds.
template <class Pred>
bool serveMainUntil(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.0002, true);
    }
    return true;
}

void BM_GestureToSpeech(benchmark::State& state) {
    TemporaryRoot root;
    if (root.path.empty()) {
        state.SkipWithError("no temporary device root");
        return;
    }
    kestros::audio::TTSSynthesizer::setDefaultBackend(kestros::audio::TTSBackend::TimedFake);
    SPTSetScreenMetricsForTests(320, 480, 2);
    ax::AXPreferences::setAccessibilityEnabled(true);
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    ax::AXPreferences::setScreenReaderEnabled(true);
    auto app = ax::AXFixtureApplication::fromJSON(kFixture);
    if (!app.ok()) {
        state.SkipWithError(app.error().description().c_str());
        return;
    }
    (*app)->registerInProcess();
    ax::bringInProcessApplicationToFront((*app)->pid());
    // No process exit, and the event tap's registration granted: there is no event server here.
    SPTWorkspace::setExitHandlerForTests([](int) {});
    SPTWorkspace::setEventRegistrationForTests([] { return true; });
    auto workspace = SPTWorkspace::create();
    if (workspace) {
        workspace->enableRunLoop();
        workspace->initialize();
    }
    if (!workspace || !workspace->eventFactory()) {
        (*app)->unregisterInProcess();
        state.SkipWithError("the workspace did not start");
        return;
    }
    auto factory = workspace->eventFactory();
    // As the workspace's own run does: a far timer keeps the default mode from running empty, so
    // that serving it serves the main queue.
    auto keepLoop = kestros::runloop::Timer::create(std::chrono::hours(24 * 365), std::chrono::hours(24 * 365),
                                                    [](kestros::runloop::Timer&) {});
    kestros::runloop::RunLoop::main()->addTimer(keepLoop, kestros::runloop::kDefaultMode);
    // Whatever was said while the application came to the front is not a touch's.
    serveMainUntil([] { return false; }, std::chrono::milliseconds(1500));

    // One finger stays down and moves from button to button, as a wearer explores the screen:
    // each move onto the other button is one measured record. (Lifting between touches would
    // make two touches in quick succession a double tap.)
    int next = 0;
    std::vector<double> latencies;
    auto touch = [&](uint32_t type, std::chrono::milliseconds limit = std::chrono::seconds(5)) -> std::optional<double> {
        const Target& t = kTargets[next];
        kestros::audio::clearRecordedUtterances();
        const int64_t start = kestros::time::monotonicNanoseconds();
        factory->handleEventRecord(handRecord(type, t.point));
        int64_t started = 0;
        serveMainUntil(
            [&] {
                for (const auto& u : kestros::audio::recordedUtterances())
                    if (u.text.find(t.label) != std::string::npos) {
                        started = u.startedMonotonicNanoseconds;
                        return true;
                    }
                return false;
            },
            limit);
        next = 1 - next;
        if (started == 0) return std::nullopt;
        return double(started - start) / 1e9;
    };
    // The finger lands on Bravo and rests: the recognizer, which times a rest on the process
    // clock, tracks it from the next record, which speaks Bravo. Not measured.
    factory->handleEventRecord(handRecord(ax::kAXHandEventFingerDown, kTargets[0].point));
    serveMainUntil([] { return false; }, std::chrono::milliseconds(800));
    bool landed = false;
    // A loaded machine may need another resting record or two before the rest counts.
    for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
        next = 0;
        landed = touch(ax::kAXHandEventFingerMoved, std::chrono::milliseconds(1000)).has_value();
    }
    if (!landed) state.SkipWithError("the first touch was not spoken");
    for (auto _ : state) {
        if (!landed) break;
        auto took = touch(ax::kAXHandEventFingerMoved);
        if (!took) {
            state.SkipWithError("a touch was not spoken within 5 s");
            break;
        }
        state.SetIterationTime(*took);
        latencies.push_back(*took * 1e6);
        // A finger crosses elements some tens of milliseconds apart, not back to back: the
        // manager finishes its step before the next record comes.
        serveMainUntil([] { return false; }, std::chrono::milliseconds(kPauseMs));
    }
    factory->handleEventRecord(handRecord(ax::kAXHandEventFingerLift, kTargets[next].point));
    serveMainUntil([] { return false; }, std::chrono::milliseconds(50));
    if (!latencies.empty()) {
        // The mean hides the slow touches a wearer notices: the 95th percentile is reported too.
        std::sort(latencies.begin(), latencies.end());
        double sum = 0;
        for (double l : latencies) sum += l;
        const size_t p95 = std::min(latencies.size() - 1, (latencies.size() * 95 + 99) / 100 - 1);
        state.counters["mean_us"] = sum / static_cast<double>(latencies.size());
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p95_us"] = latencies[p95];
    }
    kestros::runloop::RunLoop::main()->removeTimer(keepLoop, kestros::runloop::kDefaultMode);
    workspace.reset();
    // The output threads finish what they were given before the process goes.
    ax::SRThreadKeys::settleForTests();
    SPTOutputManager::resetForTests();
    SPTWorkspace::setExitHandlerForTests(nullptr);
    SPTWorkspace::setEventRegistrationForTests(nullptr);
    (*app)->unregisterInProcess();
}
BENCHMARK(BM_GestureToSpeech)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
