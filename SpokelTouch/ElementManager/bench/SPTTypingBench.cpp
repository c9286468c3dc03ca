// Two costs of editing text under the screen reader:
// - settling a burst of 1,000 layout-change notifications (every other one naming an element): from
//   the first posted to the one layout pass they collapse into, the layout timer's 0.75 s settle
//   delay included, with the handler passes that ran (the intake drops waiting ones) and the
//   layout passes;
// - typing-echo latency: from a value change posted to the speech component being handed the
//   echoed character (where the synthesizer starts the utterance).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputComponent.h"
#include "SpokelTouch/Output/SPTOutputEvent.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/root/Root.h"

namespace spokeltouch {

// The manager's counters and keyboard focus, for the benchmark.
struct SPTTypingTestAccess {
    // The counter is read on the manager's own thread, so the read cannot overlap an update made
    // there. The caller blocks until it has run.
    static uint64_t layoutPasses(SPTElementManager& m) {
        uint64_t n = 0;
        m.elementManagerThread()->runAndWait([&] { n = m.layoutPassesRun_; });
        return n;
    }
    static uint64_t layoutNotifications(SPTElementManager& m) {
        uint64_t n = 0;
        m.elementManagerThread()->runAndWait([&] { n = m.layoutChangeNotificationsHandled_; });
        return n;
    }
    static void setFirstResponder(SPTElementManager& m, const SPTElementPtr& e) {
        m.elementManagerThread()->runAndWait([&] { m.setFirstResponder(e); });
    }
};

}  // namespace spokeltouch

namespace {

using namespace spokeltouch;
namespace ax = kestros::accessibility;
using kestros::plist::Value;

constexpr int kBurst = 1000;

// An empty path means that the folder could not be made; Setup checks for it before anything else
// starts.
struct TemporaryRoot {
    std::filesystem::path path;
    TemporaryRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "spokeltouch-typing-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern holds the real folder name afterwards.
        if (::mkdtemp(pattern.data())) {
            path = pattern;
            kestros::root::setRoot(path);
            ::setenv("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR, 1);
        }
    }
    ~TemporaryRoot() {
        std::error_code ignored;
        // The error-code form is used so that a failed removal cannot throw out of the destructor.
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// The benchmarks address these elements by id: 1 is the field that is typed into, 3 the button
// that the layout notifications name.
constexpr const char* kFixture = R"({"bundleIdentifier": "com.kestros.typingbench", "name": "Typing Bench",
  "frame": [0, 0, 320, 480], "elements": [
    {"id": 1, "label": "Message", "value": "", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 300, 40]},
    {"id": 2, "label": "Send", "traits": ["button"], "frame": [0, 100, 100, 40]},
    {"id": 3, "label": "Cancel", "traits": ["button"], "frame": [0, 160, 100, 40]}
  ]})";

// Stands in for the speech component: notes when it is handed an action to speak.
class StartWatcher : public SPTOutputComponent {
public:
    void handleEvent(const SPTOutputEvent& event) override {
        // Other output events are ignored, so the count rises only when there is an action to
        // perform.
        if (event.type() != SPTOutputEventPerformAction) return;
        std::lock_guard lock(m_);
        ++started_;
        cv_.notify_all();
    }
    uint64_t started() {
        std::lock_guard lock(m_);
        return started_;
    }
    // Compares with a count taken before the change was posted, so speech that starts before this
    // call is still noticed. Gives false after 5 s without a new start.
    bool waitBeyond(uint64_t count) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return started_ > count; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t started_ = 0;
};

// The state that each benchmark builds afresh. On a failure the constructor stops early with ok
// false and the reason in error, leaving the later pointers null, which the destructor allows for.
struct Setup {
    // Declared first so that it is destroyed last: the folder goes only after the manager, the
    // workspace and the application have been let go.
    TemporaryRoot root;
    ax::AXFixtureApplicationPtr app;
    std::shared_ptr<SPTWorkspace> workspace;
    std::shared_ptr<SPTElementManager> manager;
    bool ok = false;
    std::string error;
    Setup() {
        if (root.path.empty()) {
            error = "no temporary device root";
            return;
        }
        SPTSetScreenMetricsForTests(320, 480, 2);
        ax::AXPreferences::setAccessibilityEnabled(true);
        auto fixture = ax::AXFixtureApplication::fromJSON(kFixture);
        if (!fixture.ok()) {
            error = fixture.error().description();
            return;
        }
        app = *fixture;
        app->registerInProcess();
        // The application is registered and in front before the workspace and the manager are
        // created.
        ax::bringInProcessApplicationToFront(app->pid());
        workspace = SPTWorkspace::create();
        manager = SPTElementManager::create();
        ok = workspace && manager;
    }
    ~Setup() {
        // Queued work finishes while the workspace and the application still exist; then they are
        // taken down in the reverse of the order in which they were set up.
        if (manager) manager->waitUntilIdle();
        manager.reset();
        workspace.reset();
        if (app) app->unregisterInProcess();
    }
};

void BM_SettleLayoutBurst(benchmark::State& state) {
    Setup s;
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const Value element = ax::AXElementRef{s.app->pid(), 3}.toValue();
    uint64_t handlerPasses = 0, layoutPasses = 0, bursts = 0;
    for (auto _ : state) {
        // The counters run on for the manager's whole life, so each burst is measured as a
        // difference from its start.
        const uint64_t notesBefore = SPTTypingTestAccess::layoutNotifications(*s.manager);
        const uint64_t passesBefore = SPTTypingTestAccess::layoutPasses(*s.manager);
        // Odd rounds name the button and even rounds carry an empty value, 500 of each.
        for (int i = 0; i < kBurst; ++i) s.manager->handleNotification(1001, (i % 2) ? element : Value());
        // The pass runs on the layout timer; wait for it (bounded).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Each poll is itself run on the manager's thread. A burst that misses the deadline raises
        // no error but lowers the average: 19 passes over 20 bursts would show as 0.95.
        while (SPTTypingTestAccess::layoutPasses(*s.manager) == passesBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Handler work that is still queued has to finish before the counters are read, or it
        // would be counted in the next burst.
        s.manager->waitUntilIdle();
        handlerPasses += SPTTypingTestAccess::layoutNotifications(*s.manager) - notesBefore;
        layoutPasses += SPTTypingTestAccess::layoutPasses(*s.manager) - passesBefore;
        ++bursts;
    }
    if (bursts) {
        state.counters["handler_passes_per_burst"] = double(handlerPasses) / double(bursts);
        state.counters["layout_passes_per_burst"] = double(layoutPasses) / double(bursts);
    }
}
// The count is fixed because every burst includes the 0.75 s settle delay: 20 of them take at
// least 15 s.
BENCHMARK(BM_SettleLayoutBurst)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_TypingEchoLatency(benchmark::State& state) {
    Setup s;
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    auto watcher = std::make_shared<StartWatcher>();
    // Takes the place of speech before the first character is typed, so the measurement ends at
    // the hand-over and no synthesizer is involved.
    SPTOutputManager::outputManager().setComponentForType(SPTOutputComponentSpeech, watcher);
    // Value 0 is character feedback, under which a single typed letter is echoed at once; with
    // words alone, these letters would never end a word.
    s.workspace->setSwTypingFeedback(0);
    auto field = SPTElement::elementWithUIElement(ax::AXUIElement::create(ax::AXElementRef{s.app->pid(), 1}));
    SPTTypingTestAccess::setFirstResponder(*s.manager, field);
    std::string value;
    const Value single(std::string(ax::kAXValueChangeTypeSingleInsert));
    for (auto _ : state) {
        state.PauseTiming();
        // A long field starts afresh.
        if (value.size() >= 200) {
            // The text, the caret and the notification change together, and the manager settles
            // before typing goes on, so that the next letter is compared with an empty field. In
            // 500 iterations this happens twice, at the 201st and the 401st.
            value.clear();
            s.app->changeAttribute(1, ax::kAXValueAttribute, Value(value));
            s.app->changeAttribute(1, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{0, 0}));
            s.manager->handleNotification(1005, Value(std::string(ax::kAXValueChangeTypeDelete)));
            s.manager->waitUntilIdle();
        }
        // Cycles through a to z, starting again with "a" at length 26, so no break character is
        // ever typed.
        value += char('a' + value.size() % 26);
        s.app->changeAttribute(1, ax::kAXValueAttribute, Value(value));
        // The caret goes right after the new letter, because the echo looks at the character
        // before it: at length 3 the caret is 3 and the letter is at index 2.
        s.app->changeAttribute(1, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{int64_t(value.size()), 0}));
        // Read before the notification is posted; read afterwards, it could already include the
        // echo and the wait would run out.
        const uint64_t before = watcher->started();
        state.ResumeTiming();
        // The notification carries only the kind of change, so the field's value and selection
        // have to be in place by now.
        s.manager->handleNotification(1005, single);
        if (!watcher->waitBeyond(before)) {
            state.SkipWithError("the typed character did not reach speech within 5 s");
            break;
        }
    }
}
BENCHMARK(BM_TypingEchoLatency)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
