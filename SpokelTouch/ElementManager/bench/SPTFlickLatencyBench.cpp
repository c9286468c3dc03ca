// Flick-to-speech latency: from a right flick handed to the element manager to the spoken request
// of the next element entering the output queue, over an application of 10,000 elements (the
// fetcher walks its window, the manager makes the element current and describes it).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/root/Root.h"

namespace {

using namespace spokeltouch;

constexpr int kElementCount = 10000;

// A device root of its own under the temporary folder, removed when the benchmark ends.
struct TemporaryRoot {
    std::filesystem::path path;
    TemporaryRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "spokeltouch-flick-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path = pattern;
            kestros::root::setRoot(path);
            // The sounds the flick plays come from the source tree's bundle.
            ::setenv("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR, 1);
        }
    }
    ~TemporaryRoot() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

std::string fixtureJSON() {
    // One column of buttons; only the first ones are on screen, the flick walks the reading order.
    std::string json = R"({"bundleIdentifier": "com.kestros.flickbench", "name": "Flick Bench", "frame": [0, 0, 320, 480], "elements": [)";
    for (int i = 0; i < kElementCount; ++i) {
        if (i) json += ",";
        json += R"({"label": "Button )" + std::to_string(i) + R"(", "traits": ["button"], "frame": [10, )" +
                std::to_string(10 + 44 * i) + R"(, 300, 40]})";
    }
    json += "]}";
    return json;
}

// The spoken text of a request, its actions joined.
std::string spokenText(const SPTOutputRequestPtr& request) {
    std::string text;
    for (const auto& action : request->outputActions()) text += action->string() + " ";
    return text;
}

// Whether text holds the label as a whole ("Button 1" is not in "Button 10").
bool namesLabel(const std::string& text, const std::string& label) {
    for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
        const size_t after = at + label.size();
        if (after == text.size() || text[after] < '0' || text[after] > '9') return true;
    }
    return false;
}

// Waits for the request that speaks the flicked-to element: other requests (sounds, hints)
// reaching the output queue do not end a measurement.
struct RequestWatcher {
    std::mutex m;
    std::condition_variable cv;
    std::string expected;
    bool seen = false;
    void note(const SPTOutputRequestPtr& request) {
        const std::string text = spokenText(request);
        std::lock_guard lock(m);
        if (seen || expected.empty() || !namesLabel(text, expected)) return;
        seen = true;
        cv.notify_all();
    }
    void expect(std::string label) {
        std::lock_guard lock(m);
        expected = std::move(label);
        seen = false;
    }
    bool wait() {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen; });
    }
};

void BM_FlickToSpeech(benchmark::State& state) {
    TemporaryRoot root;
    if (root.path.empty()) {
        state.SkipWithError("no temporary device root");
        return;
    }
    SPTSetScreenMetricsForTests(320, 480, 2);
    kestros::accessibility::AXPreferences::setAccessibilityEnabled(true);
    auto app = kestros::accessibility::AXFixtureApplication::fromJSON(fixtureJSON());
    if (!app.ok()) {
        state.SkipWithError(app.error().description().c_str());
        return;
    }
    (*app)->registerInProcess();
    kestros::accessibility::bringInProcessApplicationToFront((*app)->pid());
    auto workspace = SPTWorkspace::create();
    auto manager = SPTElementManager::create();

    RequestWatcher watcher;
    SPTOutputRequest::setRequestEnqueuedBlock([&watcher](const SPTOutputRequestPtr& r) { watcher.note(r); });

    auto touchFirst = [&] {
        auto event = SPTEvent::touchEventWithCommand(SPTEventCommandTracking);
        event->setTouchPoint(SPTPoint{20, 20});
        manager->handleEvent(event);
        manager->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandIdle));
        manager->waitUntilIdle();
    };
    touchFirst();
    int at = 0;  // the current element's number
    std::vector<double> latencies;
    for (auto _ : state) {
        if (at == kElementCount - 1) {
            touchFirst();
            at = 0;
        }
        watcher.expect("Button " + std::to_string(at + 1));
        const auto start = std::chrono::steady_clock::now();
        manager->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandNextElement));
        if (!watcher.wait()) {
            state.SkipWithError("the next element was not spoken within 5 s of a flick");
            break;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        latencies.push_back(took.count() * 1e6);
        ++at;
    }
    manager->waitUntilIdle();
    SPTOutputRequest::setRequestEnqueuedBlock({});
    if (!latencies.empty()) {
        // The mean hides the slow flicks a wearer notices: the 95th percentile is reported too.
        std::sort(latencies.begin(), latencies.end());
        double sum = 0;
        for (double l : latencies) sum += l;
        const size_t p95 = std::min(latencies.size() - 1, (latencies.size() * 95 + 99) / 100 - 1);
        state.counters["mean_us"] = sum / static_cast<double>(latencies.size());
        state.counters["p95_us"] = latencies[p95];
    }
    manager.reset();
    workspace.reset();
    (*app)->unregisterInProcess();
}
BENCHMARK(BM_FlickToSpeech)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
