// The crown sensor streams image frames continuously while a crown test runs. Each input report is
// decoded by QuillonVesmoHIDDevice on its input run loop and handed through ZRBVesmo to its
// handlers. Measured: the decoder alone (which must allocate nothing per report), and whole
// frames per second through ZRBVesmo with two handlers on two operation queues.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <new>
#include <vector>

#include "PeltoDiagnostics/Drivers/QuillonVesmoHIDDevice.h"
#include "PeltoDiagnostics/Drivers/ZRBVesmo.h"
#include "kestros/device/HIDDeviceManager.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"

namespace {

std::atomic<uint64_t> gAllocations{0};

}  // namespace

// Every allocation of the process is counted, so the decoder's per-report count can be shown.
void* operator new(size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace diagnostics;
namespace hid = kestros::device::hid;

std::vector<uint8_t> imageReport(uint16_t frame) {
    std::vector<uint8_t> r(148, 0);
    r[0] = kVesmoFrameImage;
    r[1] = frame & 0xFF;
    r[2] = frame >> 8;
    for (size_t w = 0; w < 64; ++w) {
        r[20 + 2 * w] = static_cast<uint8_t>(w * 7);
        r[21 + 2 * w] = static_cast<uint8_t>(w);
    }
    return r;
}

hid::DevicePtr sensor() {
    static hid::DevicePtr ref = [] {
        static std::string root = [] {
            char tmpl[] = "/tmp/crown-bench-XXXXXX";
            return std::string(mkdtemp(tmpl));
        }();
        kestros::root::setRoot(root);
        kestros::log::setStderrEnabled(false);
        return hid::simulator::addDevice(kestros::plist::Value::dictionary(
            {{hid::kDeviceUsagePageKey, kestros::plist::Value(kQuillonVesmoUsagePage)},
             {hid::kDeviceUsageKey, kestros::plist::Value(kQuillonVesmoUsage)}}));
    }();
    return ref;
}

void countImage(QuillonVesmoHIDDevice*, uint32_t, uint32_t, uint32_t, const uint8_t* record, void* refcon) {
    *static_cast<uint64_t*>(refcon) += record[8];
}

void BM_DecodeImageReport(benchmark::State& state) {
    auto ref = sensor();
    auto device = QuillonVesmoHIDDevice::create(ref);
    device->open();
    uint64_t sink = 0;
    device->registerImageInputCallback(&countImage, &sink);
    auto report = imageReport(1);
    std::memcpy(device->report(), report.data(), report.size());
    const uint64_t before = gAllocations.load();
    for (auto _ : state) {
        device->parseInputReport(device->report(), 0, report.size());
        benchmark::DoNotOptimize(sink);
    }
    const uint64_t allocations = gAllocations.load() - before;
    state.counters["allocs_per_report"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    device->unregisterImageInputCallback(&countImage);
    if (allocations != 0) state.SkipWithError("the decoder allocated");
}
BENCHMARK(BM_DecodeImageReport);

// Frames through the platform callback, the decoder and ZRBVesmo to two handlers; the handler
// queues are drained every 256 frames, as a running test's serial queue keeps up.
void BM_FramesThroughDriverWithTwoHandlers(benchmark::State& state) {
    auto ref = sensor();
    auto vesmo = ZRBVesmo::create();
    if (!vesmo) {
        state.SkipWithError("no sensor");
        return;
    }
    auto q1 = kestros::dispatch::OperationQueue::create("bench-1");
    auto q2 = kestros::dispatch::OperationQueue::create("bench-2");
    q1->setMaxConcurrentOperationCount(1);
    q2->setMaxConcurrentOperationCount(1);
    std::atomic<uint64_t> got{0};
    auto handler = [&](const std::shared_ptr<ZRBVesmoImageData>& d, const std::optional<DAError>&) {
        got.fetch_add(d->sample(0, 0, 0) != 0xFFFF, std::memory_order_relaxed);
    };
    vesmo->startVesmoImageUpdatesToQueue(q1, handler);
    vesmo->startVesmoImageUpdatesToQueue(q2, handler);
    auto report = imageReport(1);
    uint64_t frames = 0;
    const uint64_t before = gAllocations.load();
    for (auto _ : state) {
        hid::simulator::deliverInputReportNow(ref, 0, report);
        if (++frames % 256 == 0) {
            q1->waitUntilAllOperationsAreFinished();
            q2->waitUntilAllOperationsAreFinished();
        }
    }
    q1->waitUntilAllOperationsAreFinished();
    q2->waitUntilAllOperationsAreFinished();
    state.counters["allocs_per_frame"] =
        static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    if (got.load() != 2 * frames) state.SkipWithError("a handler missed a frame");
    vesmo->stopVesmoImageUpdates();
}
BENCHMARK(BM_FramesThroughDriverWithTwoHandlers);

}  // namespace

BENCHMARK_MAIN();
