// The fabric hub's wire: length-prefixed frames, then envelopes and device records inside them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/lks/Fabric.h"

// Decoded results are discarded, so malformed input just ends the run or skips that part.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    // Static, so the call is made once per process, not for every input.
    static const auto& root = kestros::fuzz::temporaryRoot();
    (void)root;
    // takeFrames removes consumed bytes from its argument, so it needs a mutable copy.
    std::vector<uint8_t> buffer(data, data + size);
    auto frames = kestros::lks::takeFrames(buffer);
    if (!frames) return 0;
    for (auto& f : *frames) {
        if (const auto* e = f.get("envelope")) {
            if (auto env = kestros::lks::envelopeFromValue(*e)) {
                (void)env->timeout();
                (void)env->fireAndForget();
                (void)kestros::lks::envelopeToValue(*env);
            }
        }
        // Checked independently of "envelope": one frame may exercise both decoders.
        if (const auto* d = f.get("device")) (void)kestros::lks::recordFromValue(*d);
    }
    return 0;
}
