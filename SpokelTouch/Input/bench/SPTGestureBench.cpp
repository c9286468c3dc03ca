// The cost of one touch record on the main thread: the recognizer alone, and the whole factory
// path (record to SPTGestureEvent, recognizer, state table, event to the element manager), for a
// tracking finger and for flicks.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "kestros/accessibility/SRGestureRecognizer.h"
#include "kestros/root/Root.h"
#include "SpokelTouch/Input/SPTEventFactory.h"

namespace {

using namespace kestros;
using spokeltouch::SPTEvent;

// The initializer of a function-local static runs once per process, so however many benchmarks
// call this, the folder is made and the root set a single time.
void setRoot() {
    static bool done = [] {
        static const auto root = std::filesystem::temp_directory_path() / "spokeltouch-gesture-bench";
        std::filesystem::create_directories(root);
        // The name before :: is looked up among namespaces and types, so the local variable root
        // does not hide the kestros::root namespace.
        root::setRoot(root);
        return true;
    }();
    (void)done;
}

// Empty callbacks keep the measured time to the recognizer's own work.
struct NullDelegate : accessibility::SRGestureRecognizerDelegate {
    void gestureTrackingCallbackWithFactory(accessibility::SRGestureRecognizer&) override {}
    void gestureTappingCallbackWithFactory(accessibility::SRGestureRecognizer&) override {}
    void gestureSplitTappingCallbackWithFactory(accessibility::SRGestureRecognizer&) override {}
};

// Ends the factory's path: the event pointer is marked as used so that the compiler cannot discard
// the work that made it, and nothing else is done with it.
struct NullManager : spokeltouch::SPTElementManagementProtocol {
    void handleEvent(std::shared_ptr<SPTEvent> event) override { benchmark::DoNotOptimize(event.get()); }
    void setUpdateDelegate(std::weak_ptr<spokeltouch::SPTElementUpdateProtocol>) override {}
};

// A finger moving across the screen, one record per 8 ms of record time.
void BM_RecognizerTrackingRecord(benchmark::State& state) {
    auto delegate = std::make_shared<NullDelegate>();
    auto recognizer = accessibility::SRGestureRecognizer::create(34, 40, delegate);
    accessibility::SRGestureEvent e(1);
    double t = 0;
    e.addFingerWithIdentifier(1, {0.1f, 0.5f}, 0.5f);
    e.setTime(t);
    // The finger goes down before the loop, so the timed records are moves of a finger already on
    // the glass.
    recognizer->handleGestureEvent(e);
    float x = 0.1f;
    for (auto _ : state) {
        // Time here is made up, not read from a clock, so the speed the recognizer sees does not
        // depend on how fast the loop runs: 0.001 of the width per 0.008 s is 0.125 widths a
        // second. Past 0.9 the finger jumps back to 0.1, about once in 800 records.
        t += 0.008;
        x = x > 0.9f ? 0.1f : x + 0.001f;
        // One event object is reused; clearing it first leaves a single finger in each record,
        // with the same identifier 1 throughout.
        e.removeAllFingers();
        e.addFingerWithIdentifier(1, {x, 0.5f}, 0.5f);
        e.setTime(t);
        recognizer->handleGestureEvent(e);
        benchmark::DoNotOptimize(recognizer->gestureState());
    }
}
BENCHMARK(BM_RecognizerTrackingRecord);

// Builds a one-finger record. A lift (6) carries no path, so its coordinates are ignored. The time
// of 0 makes the gesture event stamp the record with the current time, so factory runs go at real
// pace.
accessibility::AXEventRecord hand(uint32_t type, float x, float y) {
    accessibility::AXHandPath p;
    p.index = 1;
    p.location = {x, y};
    std::vector<accessibility::AXHandPath> paths;
    if (type != 6) paths.push_back(p);
    auto r = accessibility::AXEventRecord::hand(type, paths, 0);
    // Marks the coordinates as already 0..1. Without it they would be divided by the screen size,
    // and an x of 0.5 on a 184-point width would become about 0.0027.
    r.normalized = true;
    return r;
}

// Sets the device root before the factory is created, and swaps sound and speech stopping for
// empty functions before the first record, so neither adds to the measured time.
std::shared_ptr<spokeltouch::SPTEventFactory> makeFactory(const std::shared_ptr<NullManager>& manager) {
    setRoot();
    spokeltouch::SPTEventFactoryEnvironment env;
    env.physicalWidthMm = 34;
    env.physicalHeightMm = 40;
    env.screenSize = {184, 224};
    auto factory = spokeltouch::SPTEventFactory::create(env);
    factory->setSoundPlayer([](const std::string&) {});
    factory->setSpeechStopper([](int32_t) {});
    factory->setElementManager(manager);
    return factory;
}

// The factory's whole path for a record of a tracking finger.
void BM_FactoryTrackingRecord(benchmark::State& state) {
    auto manager = std::make_shared<NullManager>();
    auto factory = makeFactory(manager);
    factory->processGestureEvent(spokeltouch::SPTGestureEvent::gestureEventWithEventRepresentation(hand(1, 0.1f, 0.5f), {184, 224}));
    float x = 0.1f;
    for (auto _ : state) {
        x = x > 0.9f ? 0.1f : x + 0.001f;
        // Building the record and its gesture event happens inside the loop on purpose: both
        // belong to the cost of a touch.
        factory->processGestureEvent(
            spokeltouch::SPTGestureEvent::gestureEventWithEventRepresentation(hand(2, x, 0.5f), {184, 224}));
    }
    factory->shutdown();
}
BENCHMARK(BM_FactoryTrackingRecord);

// A whole right flick (down, three moves, lift) through the factory: five records and one
// NextElement event per iteration.
void BM_FactoryFlick(benchmark::State& state) {
    auto manager = std::make_shared<NullManager>();
    auto factory = makeFactory(manager);
    // Each step moves the finger 0.1 of the width to the right while y stays at 0.5, so the motion
    // is purely horizontal.
    const float xs[] = {0.3f, 0.4f, 0.5f, 0.6f};
    for (auto _ : state) {
        factory->processGestureEvent(spokeltouch::SPTGestureEvent::gestureEventWithEventRepresentation(hand(1, xs[0], 0.5f), {184, 224}));
        for (int i = 1; i < 4; ++i)
            factory->processGestureEvent(spokeltouch::SPTGestureEvent::gestureEventWithEventRepresentation(hand(2, xs[i], 0.5f), {184, 224}));
        // The lift closes the gesture within the iteration, so the next one starts from a fresh
        // finger down.
        factory->processGestureEvent(spokeltouch::SPTGestureEvent::gestureEventWithEventRepresentation(hand(6, 0, 0), {184, 224}));
    }
    // Counts records, not flicks (one down, three moves, one lift), so items per second can be set
    // beside the tracking benchmark's iterations.
    state.SetItemsProcessed(state.iterations() * 5);
    factory->shutdown();
}
BENCHMARK(BM_FactoryFlick);

}  // namespace

BENCHMARK_MAIN();
