#include "kestros/audio/AudioFilePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>

#include "kestros/audio/MediaFile.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::audio {

namespace {

constexpr size_t kMaxAudioFileBytes = 16 * 1024 * 1024;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The 80-bit extended float of the COMM chunk; NaN for what is not a plain positive number.
double extended80(const uint8_t* p) {
    int exponent = ((p[0] & 0x7F) << 8) | p[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | p[2 + i];
    if ((p[0] & 0x80) || exponent == 0x7FFF) return NAN;
    if (mantissa == 0) return 0;
    return std::ldexp(double(mantissa), exponent - 16383 - 63);
}

void putExtended80(uint8_t* p, uint32_t value) {
    std::memset(p, 0, 10);
    if (value == 0) return;
    int shift = 0;
    uint64_t m = value;
    while (!(m & (uint64_t(1) << 63))) {
        m <<= 1;
        ++shift;
    }
    int exponent = 16383 + 63 - shift;
    p[0] = uint8_t(exponent >> 8);
    p[1] = uint8_t(exponent);
    for (int i = 0; i < 8; ++i) p[2 + i] = uint8_t(m >> (56 - 8 * i));
}

Error malformed(const std::string& what) { return Error(kAudioFileErrorDomain, kAudioFileErrorMalformed, what); }

std::mutex gPlaysMutex;
std::deque<AudioFilePlay> gPlays;
dispatch::Once gResetOnce;

void recordPlay(const std::string& path, float volume) {
    gResetOnce([] {
        registerSingletonReset([] {
            std::lock_guard l(gPlaysMutex);
            gPlays.clear();
        });
    });
    {
        std::lock_guard l(gPlaysMutex);
        // The screen reader plays sounds all day: only the newest plays are kept.
        if (gPlays.size() >= kMaxRecordedFilePlays) gPlays.pop_front();
        gPlays.push_back({path, volume, time::clock().monotonicNanoseconds()});
    }
    auto log = root::path(kAudioFilePlayLog);
    std::error_code ec;
    std::filesystem::create_directories(log.parent_path(), ec);
    // Interface sounds play all day: the record keeps its newest part only.
    if (std::filesystem::file_size(log, ec) > 1024 * 1024 && !ec) std::filesystem::rename(log, log.string() + ".old", ec);
    std::ofstream out(log, std::ios::app);
    if (out) out << time::clock().wallNanoseconds() << '\t' << volume << '\t' << path << '\n';
}

}  // namespace

Result<AudioFileInfo> decodeAIFF(const uint8_t* bytes, size_t size) {
    if (size < 12 || std::memcmp(bytes, "FORM", 4) != 0 || std::memcmp(bytes + 8, "AIFF", 4) != 0)
        return malformed("not an AIFF file");
    if (size > kMaxAudioFileBytes) return Error(kAudioFileErrorDomain, kAudioFileErrorTooLarge, "AIFF file too large");
    size_t end = std::min<size_t>(size, size_t(be32(bytes + 4)) + 8);
    std::optional<AudioFileInfo> info;
    std::optional<uint64_t> soundBytes;
    size_t at = 12;
    while (at + 8 <= end) {
        const uint8_t* chunk = bytes + at;
        uint64_t length = be32(chunk + 4);
        if (length > end - at - 8) return malformed("an AIFF chunk runs past the end of the file");
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            if (length < 18) return malformed("short COMM chunk");
            AudioFileInfo i;
            i.channels = be16(chunk + 8);
            i.frameCount = be32(chunk + 10);
            i.bitsPerSample = be16(chunk + 14);
            double rate = extended80(chunk + 16);
            if (!(rate >= 1 && rate <= 384000)) return malformed("AIFF sample rate out of range");
            i.sampleRate = uint32_t(std::lround(rate));
            if (i.channels == 0 || i.channels > 8) return malformed("AIFF channel count out of range");
            if (i.bitsPerSample == 0 || i.bitsPerSample > 32) return malformed("AIFF sample size out of range");
            i.duration = double(i.frameCount) / rate;
            info = i;
        } else if (std::memcmp(chunk, "SSND", 4) == 0) {
            if (length < 8) return malformed("short SSND chunk");
            uint32_t offset = be32(chunk + 8);
            if (offset > length - 8) return malformed("SSND offset past its chunk");
            soundBytes = length - 8 - offset;
        }
        at += 8 + length + (length & 1);
    }
    if (!info) return malformed("AIFF file without COMM chunk");
    uint64_t frameBytes = uint64_t(info->channels) * ((info->bitsPerSample + 7) / 8);
    if (info->frameCount > 0 && (!soundBytes || *soundBytes / frameBytes < info->frameCount))
        return malformed("AIFF sound data shorter than its frame count");
    return *info;
}

Status writeAIFF(const std::string& filePath, uint32_t sampleRate, const std::vector<int16_t>& samples) {
    std::string out;
    auto put32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(char(v >> s));
    };
    auto put16 = [&](uint16_t v) {
        out.push_back(char(v >> 8));
        out.push_back(char(v));
    };
    uint32_t data = uint32_t(samples.size() * 2);
    out += "FORM";
    put32(4 + (8 + 18) + (8 + 8 + data));
    out += "AIFF";
    out += "COMM";
    put32(18);
    put16(1);
    put32(uint32_t(samples.size()));
    put16(16);
    uint8_t ext[10];
    putExtended80(ext, sampleRate);
    out.append(reinterpret_cast<const char*>(ext), 10);
    out += "SSND";
    put32(8 + data);
    put32(0);
    put32(0);
    for (int16_t s : samples) put16(uint16_t(s));
    return root::writeFileAtomically(filePath, out);
}

struct AudioFilePlayer::State : std::enable_shared_from_this<State> {
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("audio-file-player");
    mutable std::mutex mutex;
    float volume = 1;
    bool playing = false;
    uint64_t generation = 0;
    std::function<void(bool)> finished;

    void end(uint64_t g, bool success) {
        std::function<void(bool)> callback;
        {
            std::lock_guard l(mutex);
            if (g != generation || !playing) return;
            playing = false;
            callback = finished;
        }
        if (callback) callback(success);
    }
};

AudioFilePlayer::AudioFilePlayer(std::string path, AudioFileInfo info)
    : path_(std::move(path)), info_(info), state_(std::make_shared<State>()) {}

AudioFilePlayer::~AudioFilePlayer() {
    std::lock_guard l(state_->mutex);
    ++state_->generation;
    state_->finished = nullptr;
}

Result<std::shared_ptr<AudioFilePlayer>> AudioFilePlayer::createWithContentsOfURL(const std::string& devicePath) {
    auto real = root::path(devicePath);
    if (!root::isInside(real))
        return Error(kAudioFileErrorDomain, kAudioFileErrorUnreadable, "outside the device root: " + devicePath);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(real, ec))
        return Error(kAudioFileErrorDomain, kAudioFileErrorUnreadable, "no such sound file: " + devicePath);
    auto bytes = root::readFile(real, kMaxAudioFileBytes + 1);
    if (!bytes.ok()) return Error(kAudioFileErrorDomain, kAudioFileErrorUnreadable, bytes.error().description());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes->data());
    AudioFileInfo info;
    if (bytes->size() >= 4 && std::memcmp(p, "FORM", 4) == 0) {
        auto decoded = decodeAIFF(p, bytes->size());
        if (!decoded.ok()) return decoded.error();
        info = *decoded;
    } else {
        auto decoded = decodeWAV(std::span<const uint8_t>(p, bytes->size()));
        if (!decoded.ok()) return malformed(decoded.error().description());
        info.channels = decoded->format.channels;
        info.sampleRate = decoded->format.sampleRate;
        info.bitsPerSample = decoded->format.bitsPerSample;
        info.frameCount = decoded->frameCount;
        info.duration = decoded->duration;
    }
    return std::shared_ptr<AudioFilePlayer>(new AudioFilePlayer(devicePath, info));
}

float AudioFilePlayer::volume() const {
    std::lock_guard l(state_->mutex);
    return state_->volume;
}

void AudioFilePlayer::setVolume(float volume) {
    std::lock_guard l(state_->mutex);
    state_->volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
}

bool AudioFilePlayer::play() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(root::path(path_), ec)) return false;
    uint64_t g;
    float volume;
    {
        std::lock_guard l(state_->mutex);
        g = ++state_->generation;
        state_->playing = true;
        volume = state_->volume;
    }
    recordPlay(path_, volume);
    std::weak_ptr<State> weak = state_;
    state_->queue->after(std::chrono::nanoseconds(int64_t(info_.duration * 1e9)), [weak, g] {
        if (auto s = weak.lock()) s->end(g, true);
    });
    return true;
}

void AudioFilePlayer::stop() {
    std::function<void(bool)> callback;
    {
        std::lock_guard l(state_->mutex);
        if (!state_->playing) return;
        state_->playing = false;
        ++state_->generation;
        callback = state_->finished;
    }
    if (callback) state_->queue->async([callback] { callback(false); });
}

bool AudioFilePlayer::isPlaying() const {
    std::lock_guard l(state_->mutex);
    return state_->playing;
}

void AudioFilePlayer::setFinishedCallback(std::function<void(bool)> callback) {
    std::lock_guard l(state_->mutex);
    state_->finished = std::move(callback);
}

std::vector<AudioFilePlay> recordedFilePlays() {
    std::lock_guard l(gPlaysMutex);
    return {gPlays.begin(), gPlays.end()};
}

void clearRecordedFilePlays() {
    std::lock_guard l(gPlaysMutex);
    gPlays.clear();
}

}  // namespace kestros::audio
