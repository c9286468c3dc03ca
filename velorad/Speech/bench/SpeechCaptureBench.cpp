// Time to beep: from a spoken request's start to the moment the recorder asks the voice
// controller to record (the start alert), on real threads and the real clock.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "kestros/audio/VoiceController.h"
#include "kestros/log/Log.h"
#include "velorad/Speech/VLDSpeechManager.h"
#include "velorad/Speech/VLDSpeechManagerDelegate.h"

namespace {

struct Waiter : VLDSpeechManagerDelegate {
    std::mutex lock;
    std::condition_variable changed;
    int willStarts = 0;
    int ends = 0;
    void speechManagerWillStartRecordingAtTimestamp(VLDSpeechManager&, double, bool, const std::optional<std::string>&) override {
        std::lock_guard l(lock);
        ++willStarts;
        changed.notify_all();
    }
    void speechManagerDidCancelWithSessionUUID(VLDSpeechManager&, const std::optional<std::string>&) override { end(); }
    void speechManagerDidFailWithError(VLDSpeechManager&, const kestros::Error&, const std::optional<std::string>&) override {
        end();
    }
    void end() {
        std::lock_guard l(lock);
        ++ends;
        changed.notify_all();
    }
    template <class P>
    bool wait(P done) {
        std::unique_lock l(lock);
        return changed.wait_for(l, std::chrono::seconds(5), done);
    }
};

void BM_TimeToBeep(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / ("velorad-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("KESTROS_ROOT", root.c_str(), 1);
    // Formatting every info line of a capture would be most of what is measured.
    kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kWarning));
    auto manager = std::make_shared<VLDSpeechManager>();
    auto waiter = std::make_shared<Waiter>();
    manager->setDelegate(waiter);
    manager->eagerlyInitializeAudioRecording();
    auto options = kestros::af::AFSpeechRequestOptions::initWithActivationEvent(kestros::af::kAFSpeechEventButton);
    options.useAutomaticEndpointing = false;
    int round = 0;
    for (auto _ : state) {
        manager->startSpeechCaptureForRequestWithOptions(options, "BENCH");
        ++round;
        if (!waiter->wait([&] { return waiter->willStarts >= round; })) state.SkipWithError("no start");
        state.PauseTiming();
        manager->cancelSpeechCaptureSuppressingAlert(true);
        if (!waiter->wait([&] { return waiter->ends >= round; })) state.SkipWithError("no end");
        state.ResumeTiming();
    }
    manager->setDelegate({});
    // The queue is idle once a synchronous call has run: the manager dies here, not on a worker.
    (void)manager->isStopped();
    manager.reset();
    std::filesystem::remove_all(root);
}
// Each round waits for its capture to end (a few milliseconds), so the rounds are counted.
BENCHMARK(BM_TimeToBeep)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
