#pragma once

// Test signals for the audio tests: deterministic noise written as 16-bit WAVE files under the
// device root, the way the server's signal assets arrive.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestros/audio/MediaFile.h"
#include "kestros/root/Root.h"

namespace diagnostics::testing {

inline std::vector<int16_t> noiseSamples(size_t frames, uint32_t seed, double amplitude = 0.5) {
    std::vector<int16_t> out(frames);
    uint32_t s = seed;
    for (auto& v : out) {
        s = s * 1664525u + 1013904223u;
        const double u = double(s >> 8) / double(1u << 24) * 2.0 - 1.0;
        v = int16_t(u * amplitude * 32767.0);
    }
    return out;
}

// Writes /tmp/diagnostics/assets/<name> and answers its real path.
inline std::filesystem::path writeSignal(const std::string& name, size_t frames, uint32_t seed = 7) {
    const auto path = kestros::root::path(std::string("/tmp/diagnostics/assets/") + name);
    std::filesystem::create_directories(path.parent_path());
    const auto bytes = kestros::audio::encodeWAV16(1, 44100, noiseSamples(frames, seed));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

}  // namespace diagnostics::testing
