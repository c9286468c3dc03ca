/*
 * Reads WAV data into a format, length and peak level, mixes it down to 16-bit mono, and writes
 * 16-bit PCM WAV. decodeWAV walks the RIFF chunks, hands the format chunk to parseFormat and
 * measures the data chunk; decodeMediaFile first loads a file from disk and passes it the bytes.
 * decodeWAVMono16 runs decodeWAV for its checks, then finds the samples again with
 * dataChunkOffset. The peak and the mixdown both go through sampleValue, which brings every
 * accepted encoding onto one scale from -1 to 1.
 */
#include "kestros/audio/MediaFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kestros::audio {
namespace {

Error mediaError(MediaError code, std::string text) { return Error(kMediaErrorDomain, code, std::move(text)); }

// Built up byte by byte, so neither the host's byte order nor the alignment of p matters: 0x34
// 0x12 reads as 0x1234. The caller must know that two bytes are there.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

constexpr uint16_t kFormatPCM = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Takes the body of the format chunk without its 8-byte header. Sample width is settled before the
// block size is compared, so the division by 8 there is exact.
Result<MediaFormat> parseFormat(std::span<const uint8_t> fmt) {
    if (fmt.size() < 16) return mediaError(kMediaErrorMalformed, "WAV format chunk is shorter than 16 bytes");
    uint16_t tag = le16(&fmt[0]);
    MediaFormat f;
    f.channels = le16(&fmt[2]);
    f.sampleRate = le32(&fmt[4]);
    const uint16_t blockAlign = le16(&fmt[12]);
    f.bitsPerSample = le16(&fmt[14]);
    if (tag == kFormatExtensible) {
        // cbSize (2), valid bits (2), channel mask (4), then the sub-format whose first two bytes
        // are the plain format tag.
        if (fmt.size() < 40 || le16(&fmt[16]) < 22)
            return mediaError(kMediaErrorMalformed, "WAV extensible format chunk is too short");
        // Replaces the wrapper tag with the real one, so the branches below treat an extensible
        // file just like a plain PCM or float file.
        tag = le16(&fmt[24]);
    }
    if (tag == kFormatPCM) {
        f.encoding = SampleEncoding::Integer;
        if (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 24 && f.bitsPerSample != 32)
            return mediaError(kMediaErrorUnsupportedFormat,
                              "WAV integer samples of " + std::to_string(f.bitsPerSample) + " bits are not decoded");
    } else if (tag == kFormatFloat) {
        f.encoding = SampleEncoding::Float;
        if (f.bitsPerSample != 32 && f.bitsPerSample != 64)
            return mediaError(kMediaErrorUnsupportedFormat,
                              "WAV float samples of " + std::to_string(f.bitsPerSample) + " bits are not decoded");
    } else {
        return mediaError(kMediaErrorUnsupportedFormat,
                          "WAV sample format " + std::to_string(tag) + " is compressed or unknown; only PCM and float are decoded");
    }
    // Zero has to be refused here and for the rate below, because decodeWAV divides by both.
    if (f.channels == 0 || f.channels > kMaxMediaChannels)
        return mediaError(kMediaErrorMalformed, "WAV channel count " + std::to_string(f.channels) + " is out of range");
    if (f.sampleRate == 0 || f.sampleRate > kMaxMediaSampleRate)
        return mediaError(kMediaErrorMalformed, "WAV sample rate " + std::to_string(f.sampleRate) + " is out of range");
    // Frames must be packed without padding, since samples are later addressed by width and
    // channel alone. Stereo 24-bit needs 2 * 3 = 6.
    if (blockAlign != uint32_t(f.channels) * (f.bitsPerSample / 8))
        return mediaError(kMediaErrorMalformed, "WAV block size does not match channels and sample size");
    return f;
}

// One sample as a signed fraction of full scale.
double sampleValue(const uint8_t* p, const MediaFormat& f) {
    if (f.encoding == SampleEncoding::Float) {
        double v;
        if (f.bitsPerSample == 32) {
            uint32_t bits = le32(p);
            float x;
            std::memcpy(&x, &bits, 4);
            v = x;
        } else {
            uint64_t bits = uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
            std::memcpy(&v, &bits, 8);
        }
        // Not-a-number and infinite samples play as silence and full scale.
        if (std::isnan(v)) return 0;
        return std::clamp(v, -1.0, 1.0);
    }
    switch (f.bitsPerSample) {
        // 8-bit samples are unsigned with silence at 128: 0 gives -1.0, 128 gives 0 and 255 gives
        // about 0.992.
        case 8: return (int(p[0]) - 128) / 128.0;
        case 16: return int16_t(le16(p)) / 32768.0;
        case 24: {
            // The three bytes go into the top of a 32-bit word and are shifted back down, which
            // copies the sign bit. FF FF FF becomes 0xFFFFFF00, then -1; without this, negative
            // samples would read as large positive ones.
            int32_t v = int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8;
            return v / 8388608.0;
        }
        default: return int32_t(le32(p)) / 2147483648.0;
    }
}

double sampleMagnitude(const uint8_t* p, const MediaFormat& f) { return std::min(1.0, std::fabs(sampleValue(p, f))); }

// Where the data chunk of a file that decodeWAV accepted starts.
size_t dataChunkOffset(std::span<const uint8_t> bytes) {
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) return at + 8;
        const uint32_t size = le32(bytes.data() + at + 4);
        at = size_t(uint64_t(at) + 8 + size + (size & 1));
    }
    return bytes.size();
}

}  // namespace

Result<DecodedMedia> decodeWAV(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxMediaFileBytes) return mediaError(kMediaErrorTooLarge, "media file is larger than 16 MiB");
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return mediaError(kMediaErrorUnsupportedKind, "not a WAV (RIFF WAVE) file");
    std::optional<MediaFormat> format;
    size_t at = 12;
    // The bound guarantees a whole 8-byte chunk header, so the reads below stay inside the file
    // and the available count cannot go below zero.
    while (at + 8 <= bytes.size()) {
        const uint8_t* header = bytes.data() + at;
        const uint32_t size = le32(header + 4);
        const size_t body = at + 8;
        const size_t available = bytes.size() - body;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (format) return mediaError(kMediaErrorMalformed, "WAV file has two format chunks");
            if (size > available) return mediaError(kMediaErrorMalformed, "WAV format chunk runs past the end of the file");
            auto parsed = parseFormat(bytes.subspan(body, size));
            if (!parsed) return parsed.error();
            format = *parsed;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!format) return mediaError(kMediaErrorMalformed, "WAV data chunk comes before the format chunk");
            DecodedMedia m;
            m.format = *format;
            // A writer that never came back to fill in the size leaves it too large: what the
            // file holds is played.
            m.truncated = size > available;
            // Limits the length to bytes that exist: a size field of 0xFFFFFFFF with 1000 bytes
            // left gives 1000 and marks the result truncated.
            const size_t length = std::min<size_t>(size, available);
            const size_t sampleBytes = format->bitsPerSample / 8;
            const size_t frameBytes = sampleBytes * format->channels;
            // Whole frames only. Ten bytes of 16-bit stereo make 10 / 4 = 2 frames, and the last
            // two bytes are ignored.
            m.frameCount = length / frameBytes;
            if (m.frameCount == 0) return mediaError(kMediaErrorNoAudio, "WAV file holds no audio frames");
            m.duration = double(m.frameCount) / format->sampleRate;
            const uint8_t* samples = bytes.data() + body;
            const size_t count = size_t(m.frameCount) * format->channels;
            for (size_t i = 0; i < count; ++i) m.peak = std::max(m.peak, sampleMagnitude(samples + i * sampleBytes, *format));
            return m;
        }
        // Other chunks (lists, cues, facts) are skipped; chunks are padded to an even size.
        const uint64_t next = uint64_t(body) + size + (size & 1);
        if (next > bytes.size()) break;
        at = size_t(next);
    }
    if (!format) return mediaError(kMediaErrorMalformed, "WAV file has no format chunk");
    return mediaError(kMediaErrorMalformed, "WAV file has no data chunk");
}

Result<DecodedMedia> decodeMediaFile(const std::string& filePath) {
    // Non-blocking mode keeps the open from hanging on a pipe with no writer; such a path is then
    // turned away by the regular-file check below.
    const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return mediaError(kMediaErrorUnreadable, std::string("cannot open media file: ") + std::strerror(errno));
    // Declared only after the open succeeded, so each return from here on closes a valid
    // descriptor.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return mediaError(kMediaErrorUnreadable, std::string("cannot read media file: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return mediaError(kMediaErrorUnreadable, "media path is not a regular file");
    if (uint64_t(st.st_size) > kMaxMediaFileBytes) return mediaError(kMediaErrorTooLarge, "media file is larger than 16 MiB");
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return mediaError(kMediaErrorUnreadable, std::string("cannot read media file: ") + std::strerror(errno));
        // The file may have shrunk since its size was taken. The buffer is then cut to what
        // arrived; bytes added later are not read, which keeps the size limit in force.
        if (n == 0) break;
        got += size_t(n);
    }
    bytes.resize(got);
    return decodeWAV(bytes);
}

// Averages the channels of each frame. The sample pointer is valid only because decodeWAV has
// accepted these bytes and counted frames that lie within them.
Result<MonoSamples16> decodeWAVMono16(std::span<const uint8_t> bytes) {
    auto decoded = decodeWAV(bytes);
    if (!decoded) return decoded.error();
    const MediaFormat& f = decoded->format;
    const size_t sampleBytes = f.bitsPerSample / 8;
    const uint8_t* samples = bytes.data() + dataChunkOffset(bytes);
    MonoSamples16 out;
    out.sampleRate = f.sampleRate;
    out.samples.reserve(size_t(decoded->frameCount));
    for (uint64_t frame = 0; frame < decoded->frameCount; ++frame) {
        double sum = 0;
        for (uint16_t c = 0; c < f.channels; ++c)
            sum += sampleValue(samples + (size_t(frame) * f.channels + c) * sampleBytes, f);
        const double v = std::clamp(sum / f.channels, -1.0, 1.0);
        // Scaling by 32767 keeps both ends inside int16_t, so -1.0 becomes -32767. A stereo frame
        // of 0.5 and 0 averages 0.25, giving 8191.75, stored as 8192.
        out.samples.push_back(int16_t(std::lround(v * 32767.0)));
    }
    return out;
}

// Expects interleaved samples. Everything goes through put16 and put32, which emit the low byte
// first whatever the host's byte order is.
std::vector<uint8_t> encodeWAV16(uint16_t channels, uint32_t sampleRate, std::span<const int16_t> samples) {
    std::vector<uint8_t> out;
    auto put16 = [&](uint32_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    out.reserve(44 + size_t(dataBytes));  // the canonical header and the samples
    tag("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36. Two samples give 40 in a 48-byte file.
    put32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(kFormatPCM);
    put16(channels);
    put32(sampleRate);
    put32(sampleRate * channels * 2);
    put16(channels * 2);
    put16(16);
    tag("data");
    put32(dataBytes);
    for (int16_t v : samples) put16(uint16_t(v));
    return out;
}

}  // namespace kestros::audio
