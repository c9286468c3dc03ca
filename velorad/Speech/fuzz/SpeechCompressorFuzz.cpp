// Recorded-audio dictation PCM from a client, in chunks of any sizes: the compressor never
// crashes, encodes every whole 20 ms packet as soon as it has the samples, keeps only the rest and
// counts what it sent. The first byte of each chunk header gives the chunk's length.

#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "velorad/Speech/VLDSpeechCompressor.h"

using namespace kestros;

namespace {

struct Delegate : VLDSpeechCapturingDelegate {
    uint64_t packets = 0;
    uint32_t lastTotal = 0;
    void speechCapturingDidStartRecordingSuccessfully(bool, const std::optional<Error>&,
                                                      std::shared_ptr<VLDRecordingInfo>) override {}
    void speechCapturingDidRecordSpeechPackets(const std::vector<plist::Bytes>& list, uint32_t total) override {
        for (const auto& p : list) {
            if (p.empty() || p.size() > 1275) fuzz::fail("packet size out of range");
        }
        packets += list.size();
        lastTotal = total;
    }
    void speechCapturingDidStopRecordingWithError(const std::optional<Error>&, int64_t, uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::temporaryRoot();
    if (size > fuzz::kMaxInput) return 0;
    auto delegate = std::make_shared<Delegate>();
    VLDSpeechCompressor compressor;
    compressor.setDelegate(delegate);
    compressor.reset();
    compressor.startCompression();
    size_t at = 0;
    uint64_t fed = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(size_t(data[at]) * 7, size - at - 1);
        ++at;
        compressor.addAudioSampleData({data + at, length});
        at += length;
        fed += length;
        if (compressor.bufferedByteCount() >= 640) fuzz::fail("a whole packet was left unencoded");
        if (delegate->packets != fed / 640) fuzz::fail("packets do not match the samples given");
        if (delegate->lastTotal != compressor.packetIndex() || compressor.packetIndex() != delegate->packets)
            fuzz::fail("total packet count is off");
    }
    return 0;
}
