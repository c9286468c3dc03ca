// Replaying speech-log files of any bytes, all at once: the replay never crashes, starts only a
// file that reads, reports exactly one stop, and delivers what the stop counts.

#include <fstream>

#include "FuzzSupport.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/plist/Value.h"
#include "velorad/Speech/VLDSpeechPlaybackSimulator.h"

using namespace kestros;

namespace {
// Sums the lists it is handed and keeps the total named by the stop apart from that sum, so the
// two can be compared once the replay ends.
struct Counter : VLDSpeechCapturingDelegate {
    int starts = 0, stops = 0;
    size_t delivered = 0;
    uint32_t stopTotal = 0;
    void speechCapturingDidStartRecordingSuccessfully(bool, const std::optional<Error>&, std::shared_ptr<VLDRecordingInfo>) override {
        ++starts;
    }
    void speechCapturingDidRecordSpeechPackets(const std::vector<plist::Bytes>& p, uint32_t) override { delivered += p.size(); }
    void speechCapturingDidStopRecordingWithError(const std::optional<Error>&, int64_t, uint32_t total) override {
        ++stops;
        stopTotal = total;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& root = fuzz::temporaryRoot();
    if (size > fuzz::kMaxInput) return 0;
    // A function-local static is initialised once per process, so the preference is written on the
    // first accepted input and stays set for later ones.
    static const bool immediate = [] {
        af::_RIVevodazuvudSetValueForKey("Simulate Immediate Speech Capture", plist::Value(true));
        return true;
    }();
    (void)immediate;
    const auto path = root / "Request-2026_05_06-070809.spx";
    {
        // The path is the same for each input, so truncation drops what a longer earlier input
        // left. The scope closes the stream, which flushes it before the replay reads the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto counter = std::make_shared<Counter>();
    auto simulator = VLDSpeechPlaybackSimulator::create();
    simulator->setDelegate(counter);
    int completions = 0;
    // The checks below read the counts without waiting, so they rely on the whole replay having
    // run before this call returns.
    simulator->startPlaybackWithURLNarrowBandDictationCompletion(path, false, false, [&] { ++completions; });
    if (completions != 1) fuzz::fail("the completion did not run once");
    if (counter->stops != 1) fuzz::fail("not exactly one stop");
    // An empty input must start too: it delivers 0 packets and its stop must count 0.
    if (counter->starts != 1) fuzz::fail("a readable file did not start");
    if (counter->delivered != counter->stopTotal) fuzz::fail("the stop counts other packets than were delivered");
    return 0;
}
