/*
 * Writes captured PCM to a WAVE file, or to an AMR narrow band file through the opencore-amrnb
 * encoder. A file is created with its format, may be told the client's sample format, takes
 * writes, and must be disposed of to free the descriptor and the encoder. Each write turns the
 * client's samples into little-endian 16-bit first; WAVE stores them and renews the header, while
 * AMR gathers them into 160-sample frames. Samples short of a frame wait in the file object until
 * the next write or the dispose. Nothing here locks, so calls on one file must not overlap.
 */
#include "kestros/audio/ExtAudioFile.h"

#include "kestros/audio/AudioFaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencore-amrnb/interf_enc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace kestros::audio {

namespace {

// AMR narrow band: 8000 samples per second in 20 ms frames, written at 12.2 kbit/s.
constexpr uint32_t kAMRFrameSamples = 160;
constexpr const char kAMRMagic[] = "#!AMR\n";

// Halves a 16 kHz stream to the 8 kHz AMR takes: a low-pass below the new Nyquist rate, then every
// other sample.
class Decimator {
public:
    static constexpr size_t kTaps = 31;
    Decimator() {
        // The cutoff as a fraction of the input rate, 0.225. It lies under 4000 Hz, the new
        // Nyquist rate, to leave room for the filter's gradual slope.
        const double cutoff = 3600.0 / 16000.0;
        double sum = 0;
        for (size_t n = 0; n < kTaps; ++n) {
            const double x = double(n) - double(kTaps - 1) / 2;
            // The middle tap, n = 15, has x = 0, where the quotient would be 0/0; its limit, 2 *
            // cutoff, is used.
            const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
            const double window = 0.54 - 0.46 * std::cos(2 * M_PI * double(n) / double(kTaps - 1));
            taps_[n] = sinc * window;
            sum += taps_[n];
        }
        // Makes the taps add up to 1, so a constant input keeps its level.
        for (auto& t : taps_) t /= sum;
    }
    void push(int16_t sample, std::vector<int16_t>& out) {
        history_[at_] = sample;
        at_ = (at_ + 1) % kTaps;
        // Flips on each sample, and the 1st, 3rd, 5th and so on produce output. Skipped samples
        // still enter the history, as the filter needs them all. 320 input samples give 160
        // outputs, one AMR frame.
        odd_ = !odd_;
        if (!odd_) return;
        double acc = 0;
        // at_ has already moved on and now points at the oldest sample, so the sum runs from
        // oldest to newest.
        for (size_t n = 0; n < kTaps; ++n) acc += taps_[n] * history_[(at_ + n) % kTaps];
        // The filter can overshoot near full scale, and without the clamp the cast to 16 bits
        // could wrap a loud peak to the opposite sign.
        out.push_back(int16_t(std::lround(std::clamp(acc, -32768.0, 32767.0))));
    }

private:
    std::array<double, kTaps> taps_{};
    std::array<int16_t, kTaps> history_{};
    size_t at_ = 0;
    bool odd_ = false;
};

}  // namespace

// The state behind an ExtAudioFileRef. It owns the descriptor and the encoder but has no
// destructor to release them; ExtAudioFileDispose does that.
struct OpaqueExtAudioFile {
    int fd = -1;
    AudioFileTypeID fileType = 0;
    AudioStreamBasicDescription fileFormat;
    AudioStreamBasicDescription clientFormat;
    bool hasClientFormat = false;
    // For WAVE this counts sample bytes only, and the header size is added when writing. For AMR
    // it starts at the 6 bytes of the magic and so is the file offset of the next frame.
    uint64_t dataBytes = 0;
    // AMR only.
    void* amrEncoder = nullptr;
    Decimator decimator;
    // Samples at 8 kHz that do not yet fill a frame.
    std::vector<int16_t> amrPending;
};

namespace {

constexpr uint32_t kWAVHeaderBytes = 44;
// The RIFF sizes are 32 bits; a capture never comes near, but a file must not lie about itself.
constexpr uint64_t kMaxWAVDataBytes = 0xFFFFFFFFull - kWAVHeaderBytes;

// Writes the low 16 bits, low byte first, whatever the byte order of the machine; 0x1234 becomes
// 34 12. Higher bits are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::vector<uint8_t> wavHeader(const AudioStreamBasicDescription& f, uint32_t dataBytes) {
    std::vector<uint8_t> h;
    h.reserve(44);  // the canonical header's size
    auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    const uint32_t rate = uint32_t(f.mSampleRate);
    tag("RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and size, so it is 44 - 8 = 36 plus the
    // data. With 32000 data bytes it is 32036.
    put32(h, 36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    put32(h, 16);
    put16(h, 1);  // integer PCM
    put16(h, f.mChannelsPerFrame);
    put32(h, rate);
    // Bytes per second: 16000 Hz mono at 2 bytes a frame gives 32000.
    put32(h, rate * f.mBytesPerFrame);
    put16(h, f.mBytesPerFrame);
    put16(h, f.mBitsPerChannel);
    tag("data");
    put32(h, dataBytes);
    return h;
}

// Writes at a given offset and leaves the file position alone, so the header can be renewed
// without seeking back. A short write goes on with the rest, and a result of 0 counts as failure
// so that the loop cannot spin.
bool writeAll(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

// The bytes-per-frame test demands packed, interleaved samples: 2 for mono, 4 for stereo. Ruling
// out big-endian lets ExtAudioFileWrite copy the bytes unchanged.
bool isLinearPCM16(const AudioStreamBasicDescription& f) {
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) &&
           !(f.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian)) && f.mBitsPerChannel == 16 &&
           f.mChannelsPerFrame >= 1 && f.mBytesPerFrame == 2 * f.mChannelsPerFrame;
}

bool isLinearPCMFloat32(const AudioStreamBasicDescription& f) {
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat) &&
           !(f.mFormatFlags & kAudioFormatFlagIsBigEndian) && f.mBitsPerChannel == 32 && f.mChannelsPerFrame >= 1 &&
           f.mBytesPerFrame == 4 * f.mChannelsPerFrame;
}

// Encodes every whole frame that is waiting and leaves the remainder. With 400 samples pending it
// writes two frames and keeps 80.
bool encodeAMRFrames(OpaqueExtAudioFile* file) {
    size_t used = 0;
    bool ok = true;
    while (ok && file->amrPending.size() - used >= kAMRFrameSamples) {
        uint8_t frame[64];
        const int n = Encoder_Interface_Encode(file->amrEncoder, MR122, file->amrPending.data() + used, frame, 0);
        // Counted before the result is checked, so a frame that fails is dropped and not tried
        // again.
        used += kAMRFrameSamples;
        if (n <= 0 || !writeAll(file->fd, frame, size_t(n), off_t(file->dataBytes))) {
            ok = false;
            break;
        }
        file->dataBytes += uint64_t(n);
    }
    // Erased once after the loop, not per frame, so the remaining samples are moved only once.
    file->amrPending.erase(file->amrPending.begin(), file->amrPending.begin() + long(used));
    return ok;
}

// samples: little-endian 16-bit at the client's rate.
OSStatus writeAMR(OpaqueExtAudioFile* file, const AudioStreamBasicDescription& client, const std::vector<uint8_t>& samples) {
    const bool halve = client.mSampleRate == 16000;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        const auto v = int16_t(uint16_t(samples[i] | (samples[i + 1] << 8)));
        if (halve) file->decimator.push(v, file->amrPending);
        else file->amrPending.push_back(v);
    }
    return encodeAMRFrames(file) ? noErr : kAudioFileUnspecifiedError;
}

}  // namespace

// Fills in the fields that follow from format, rate, channels and bits. 16-bit stereo PCM gets 4
// bytes per frame and per packet. For the compressed formats the byte sizes are set to 0, as they
// have no fixed size per frame.
OSStatus AudioFormatGetFormatInfo(AudioStreamBasicDescription* d) {
    if (!d) return kAudio_ParamError;
    if (d->mSampleRate <= 0 || d->mChannelsPerFrame == 0) return kAudioFormatUnsupportedDataFormatError;
    switch (d->mFormatID) {
        case kAudioFormatLinearPCM: {
            if (d->mBitsPerChannel == 0 || d->mBitsPerChannel % 8 != 0) return kAudioFormatUnsupportedDataFormatError;
            d->mBytesPerFrame = d->mChannelsPerFrame * (d->mBitsPerChannel / 8);
            d->mFramesPerPacket = 1;
            d->mBytesPerPacket = d->mBytesPerFrame;
            return noErr;
        }
        case kAudioFormatAMR:
            if (d->mChannelsPerFrame != 1) return kAudioFormatUnsupportedDataFormatError;
            d->mFramesPerPacket = 160;
            d->mBytesPerPacket = 0;
            d->mBytesPerFrame = 0;
            d->mBitsPerChannel = 0;
            return noErr;
        case kAudioFormatOpus:
        case kAudioFormatSpeex:
            // A packet is a fiftieth of a second, 20 ms: 960 frames at 48000 Hz.
            d->mFramesPerPacket = uint32_t(d->mSampleRate / 50);
            d->mBytesPerPacket = 0;
            d->mBytesPerFrame = 0;
            d->mBitsPerChannel = 0;
            return noErr;
        default: return kAudioFormatUnknownFormatError;
    }
}

OSStatus ExtAudioFileCreateWithURL(const std::filesystem::path& url, AudioFileTypeID fileType,
                                   const AudioStreamBasicDescription* streamFormat, uint32_t flags,
                                   ExtAudioFileRef* outExtAudioFile) {
    if (!streamFormat || !outExtAudioFile) return kAudio_ParamError;
    *outExtAudioFile = nullptr;
    if (fileType != kAudioFileWAVEType && fileType != kAudioFileAMRType) return kAudioFileUnsupportedFileTypeError;
    AudioStreamBasicDescription fileFormat = *streamFormat;
    // The format is checked before the open, so a refused call neither creates a file nor empties
    // an existing one.
    if (fileType == kAudioFileWAVEType) {
        if (!isLinearPCM16(fileFormat) || fileFormat.mSampleRate < 1 || fileFormat.mSampleRate > 384000)
            return kAudioFileUnsupportedDataFormatError;
    } else {
        if (fileFormat.mFormatID != kAudioFormatAMR || fileFormat.mChannelsPerFrame != 1)
            return kAudioFileUnsupportedDataFormatError;
        // Narrow band is 8 kHz whatever rate the caller records at; writes are converted.
        fileFormat.mSampleRate = 8000;
        fileFormat.mFramesPerPacket = kAMRFrameSamples;
    }
    // Without the erase flag an existing file is never overwritten: O_EXCL makes the open fail
    // with EEXIST, reported as a permissions error.
    const int openFlags = O_RDWR | O_CREAT | O_CLOEXEC | ((flags & kAudioFileFlags_EraseFile) ? O_TRUNC : O_EXCL);
    const int fd = ::open(url.c_str(), openFlags, 0644);
    if (fd < 0) return errno == EACCES || errno == EEXIST ? kAudioFilePermissionsError : kAudioFileUnspecifiedError;
    // The WAVE header starts with a data size of 0 and is renewed by each write. For AMR the - 1
    // leaves out the string's closing zero byte.
    const std::vector<uint8_t> header = fileType == kAudioFileWAVEType
                                            ? wavHeader(fileFormat, 0)
                                            : std::vector<uint8_t>(kAMRMagic, kAMRMagic + sizeof kAMRMagic - 1);
    void* encoder = fileType == kAudioFileAMRType ? Encoder_Interface_init(0) : nullptr;
    if (!writeAll(fd, header.data(), header.size(), 0) || (fileType == kAudioFileAMRType && !encoder)) {
        if (encoder) Encoder_Interface_exit(encoder);
        ::close(fd);
        return kAudioFileUnspecifiedError;
    }
    auto* f = new OpaqueExtAudioFile;
    f->fd = fd;
    f->fileType = fileType;
    f->fileFormat = fileFormat;
    f->dataBytes = fileType == kAudioFileAMRType ? header.size() : 0;
    f->amrEncoder = encoder;
    *outExtAudioFile = f;
    return noErr;
}

// Sets the format of the samples passed to later writes. The file format stays as created, and a
// refused format leaves the earlier one in force.
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID property, uint32_t dataSize,
                                 const void* data) {
    if (!file || !data) return kAudio_ParamError;
    if (property != kExtAudioFileProperty_ClientDataFormat) return kExtAudioFileError_InvalidProperty;
    if (dataSize != sizeof(AudioStreamBasicDescription)) return kExtAudioFileError_InvalidPropertySize;
    AudioStreamBasicDescription client;
    // Copied because the caller's pointer carries no promise of alignment.
    std::memcpy(&client, data, sizeof client);
    // No channel conversion; the rate only from 16 kHz speech down to AMR's 8 kHz.
    const bool rateFits = client.mSampleRate == file->fileFormat.mSampleRate ||
                          (file->fileType == kAudioFileAMRType && client.mSampleRate == 16000);
    if ((!isLinearPCM16(client) && !isLinearPCMFloat32(client)) ||
        client.mChannelsPerFrame != file->fileFormat.mChannelsPerFrame || !rateFits)
        return kAudioConverterErr_FormatNotSupported;
    file->clientFormat = client;
    file->hasClientFormat = true;
    return noErr;
}

OSStatus ExtAudioFileWrite(ExtAudioFileRef file, uint32_t numberFrames, const AudioBufferList* ioData) {
    if (!file || !ioData || ioData->mNumberBuffers < 1) return kAudio_ParamError;
    if (file->fd < 0) return kAudioFileNotOpenError;
    if (OSStatus fault = takeAudioFault(AudioFault::FileWrite); fault != noErr) return fault;
    const AudioStreamBasicDescription& client = file->hasClientFormat ? file->clientFormat : file->fileFormat;
    const AudioBuffer& buffer = ioData->mBuffers[0];
    // Widened to 64 bits before multiplying, so a huge frame count cannot wrap round and slip past
    // the size check below.
    const uint64_t clientBytes = uint64_t(numberFrames) * client.mBytesPerFrame;
    if (clientBytes > buffer.mDataByteSize || (numberFrames > 0 && !buffer.mData)) return kAudio_ParamError;
    std::vector<uint8_t> samples;
    if (isLinearPCMFloat32(client)) {
        const size_t count = size_t(numberFrames) * client.mChannelsPerFrame;
        samples.resize(count * 2);
        const auto* in = static_cast<const uint8_t*>(buffer.mData);
        for (size_t i = 0; i < count; ++i) {
            float x;
            std::memcpy(&x, in + 4 * i, 4);
            // NaN becomes silence, since std::clamp would let it through and its conversion to an
            // integer has no defined value.
            if (std::isnan(x)) x = 0;
            // 1.0 gives 32767 and -1.0 gives -32767; 0.5 gives 16383.5, rounded away from zero to
            // 16384.
            const auto v = int16_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
            samples[2 * i] = uint8_t(uint16_t(v));
            samples[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
        }
    } else {
        const auto* in = static_cast<const uint8_t*>(buffer.mData);
        samples.assign(in, in + clientBytes);
    }
    if (file->fileType == kAudioFileAMRType) return writeAMR(file, client, samples);
    // Checked before writing, so the sizes in the header stay within 32 bits and a refused write
    // leaves the file unchanged.
    if (file->dataBytes + samples.size() > kMaxWAVDataBytes) return kAudioFileUnspecifiedError;
    if (!writeAll(file->fd, samples.data(), samples.size(), off_t(kWAVHeaderBytes + file->dataBytes)))
        return kAudioFileUnspecifiedError;
    file->dataBytes += samples.size();
    // Samples go first and the header after them, so the header does not announce data that is not
    // there yet. Renewing it on each write keeps the file readable even if it is never disposed
    // of.
    auto header = wavHeader(file->fileFormat, uint32_t(file->dataBytes));
    if (!writeAll(file->fd, header.data(), header.size(), 0)) return kAudioFileUnspecifiedError;
    return noErr;
}

// Frees the file whatever status it returns, so the reference must not be used again even after an
// error.
OSStatus ExtAudioFileDispose(ExtAudioFileRef file) {
    if (!file) return kAudio_ParamError;
    OSStatus status = noErr;
    if (file->amrEncoder) {
        // The last part of a frame is kept as a whole frame, padded with silence.
        if (!file->amrPending.empty()) {
            // With 100 samples left, 60 zeros are added to make a frame. This has to happen while
            // the encoder and the descriptor are still open.
            file->amrPending.resize(kAMRFrameSamples, 0);
            if (!encodeAMRFrames(file)) status = kAudioFileUnspecifiedError;
        }
        Encoder_Interface_exit(file->amrEncoder);
    }
    if (file->fd >= 0 && ::close(file->fd) != 0) status = kAudioFileUnspecifiedError;
    delete file;
    // Asked for last, so an injected failure still leaves everything released. It replaces any
    // earlier status.
    if (OSStatus fault = takeAudioFault(AudioFault::FileDispose); fault != noErr) status = fault;
    return status;
}

}  // namespace kestros::audio
