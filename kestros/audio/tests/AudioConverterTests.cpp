// The audio converter's PCM-to-Opus path: 20 ms packets that decode back to 20 ms of audio, input
// handed over in odd amounts kept for the next packet, the input procedure's status ending a fill.

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <vector>

#include "kestros/audio/AudioConverter.h"
#include "kestros/audio/AudioFaults.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

// Mono signed 16-bit samples, where one frame is one packet of 2 bytes. The size fields depend on
// the channel count, which is why the stereo case further down changes three fields together.
AudioStreamBasicDescription pcm16k() {
    AudioStreamBasicDescription f;
    f.mSampleRate = 16000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = 2;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 2;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 16;
    return f;
}

// 320 frames at 16000 Hz are 20 ms. The byte sizes are left at their defaults because Opus packets
// vary in length.
AudioStreamBasicDescription opus16k() {
    AudioStreamBasicDescription f;
    f.mSampleRate = 16000;
    f.mFormatID = kAudioFormatOpus;
    f.mFramesPerPacket = 320;
    f.mChannelsPerFrame = 1;
    return f;
}

// A 440 Hz sine at about a quarter of the 16-bit range, which gives the encoder real signal to
// work on without clipping.
std::vector<int16_t> tone(size_t frames) {
    std::vector<int16_t> s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
    return s;
}

// Hands out at most `chunk` frames a call from `samples`, then answers `endStatus`.
struct Source {
    std::vector<int16_t> samples;
    // Index of the next sample to hand out. It equals samples.size() once the input is used up,
    // which tests read to see how much was consumed.
    size_t at = 0;
    // Zero means no cap: each call then gets as many frames as it asks for, as far as they last.
    uint32_t chunk = 0;
    OSStatus endStatus = OSStatus(fourCharCode("mpty"));
    // The request of each call as it came in, noted before it is cut down to what is delivered.
    std::vector<uint32_t> asked;

    explicit Source(std::vector<int16_t> s, uint32_t c = 0, OSStatus end = OSStatus(fourCharCode("mpty")))
        : samples(std::move(s)), chunk(c), endStatus(end) {}

    // The converter's input callback. The frame count carries the request in and the delivered
    // amount out. The buffer points straight into samples without a copy, so the source must stay
    // alive and its vector unchanged while a fill uses the data.
    static OSStatus proc(AudioConverterRef, uint32_t* frames, AudioBufferList* data, AudioStreamPacketDescription** aspd,
                         void* user) {
        auto* s = static_cast<Source*>(user);
        // Linear PCM has packets of constant size, so the converter has no need to ask for packet
        // descriptions.
        EXPECT_EQ(aspd, nullptr);
        s->asked.push_back(*frames);
        const size_t left = s->samples.size() - s->at;
        // End of input is zero frames plus a status. With an error such as 'mpty' the fill returns
        // that status along with the packets already made; with noErr it simply ends.
        if (left == 0) {
            *frames = 0;
            data->mBuffers[0] = {1, 0, nullptr};
            return s->endStatus;
        }
        // The smallest of what is left, what was asked and the cap: 960 left, 320 asked and a cap
        // of 100 deliver 100, and without a cap 320.
        uint32_t n = uint32_t(std::min<size_t>({left, *frames, s->chunk ? s->chunk : *frames}));
        *frames = n;
        // A mono 16-bit frame takes 2 bytes, so 100 frames are announced as 200 bytes.
        data->mBuffers[0] = {1, n * 2, s->samples.data() + s->at};
        s->at += n;
        return noErr;
    }
};

// Owns one converter set to 32 kbit/s and disposes of it at the end of the scope. The constructor
// checks with EXPECT because a fatal ASSERT cannot be used in a constructor, so ref may stay null
// after a failure and the destructor tests for that.
struct Encoder {
    AudioConverterRef ref = nullptr;
    Encoder() {
        auto in = pcm16k();
        auto out = opus16k();
        EXPECT_EQ(AudioConverterNew(&in, &out, &ref), noErr);
        const uint32_t rate = 32000;
        EXPECT_EQ(AudioConverterSetProperty(ref, kAudioConverterEncodeBitRate, sizeof rate, &rate), noErr);
    }
    ~Encoder() {
        if (ref) AudioConverterDispose(ref);
    }
    // One fill of up to `packets` packets into an 8192-byte buffer.
    OSStatus fill(Source& source, uint32_t& packets, std::vector<std::vector<uint8_t>>& out) {
        std::vector<uint8_t> buffer(8192);
        // Sized from the request before the call, because the fill overwrites packets with the
        // number it produced.
        std::vector<AudioStreamPacketDescription> descriptions(packets);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {1, uint32_t(buffer.size()), buffer.data()};
        OSStatus st = AudioConverterFillComplexBuffer(ref, Source::proc, &source, &packets, &list, descriptions.data());
        for (uint32_t i = 0; i < packets; ++i) {
            // Packets differ in size, so each one is found through the offset and length in its
            // description. It is then copied out, since the buffer ends with this call.
            auto* p = buffer.data() + descriptions[i].mStartOffset;
            out.emplace_back(p, p + descriptions[i].mDataByteSize);
        }
        return st;
    }
};

class AudioConverterTest : public testing::DeviceTest {};

TEST_F(AudioConverterTest, EncodesTwentyMillisecondPacketsThatDecodeBack) {
    Encoder e;
    ASSERT_NE(e.ref, nullptr);
    // Twelve packets of input against requests of ten: the first fill stops at its limit with
    // noErr, the second delivers the remaining two and passes on the source's end status.
    Source source(tone(320 * 12));
    std::vector<std::vector<uint8_t>> packets;
    uint32_t n = 10;
    EXPECT_EQ(e.fill(source, n, packets), noErr);
    EXPECT_EQ(n, 10u);
    n = 10;
    EXPECT_EQ(e.fill(source, n, packets), OSStatus(fourCharCode("mpty")));
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(packets.size(), 12u);
    int err = 0;
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &err);
    ASSERT_EQ(err, OPUS_OK);
    size_t total = 0;
    for (const auto& p : packets) {
        ASSERT_FALSE(p.empty());
        // 32 kbit/s for 20 ms is 80 bytes; variable rate stays in its neighbourhood.
        EXPECT_LT(p.size(), 200u);
        // Room for 960 samples is 60 ms at this rate, three times what a packet should decode to,
        // so a packet that is too long shows up as a wrong count.
        int16_t pcm[960];
        const int frames = opus_decode(decoder, p.data(), opus_int32(p.size()), pcm, 960, 0);
        EXPECT_EQ(frames, 320);
        // A negative result is an Opus error code. Taking it as zero keeps it from wrapping around
        // in the unsigned sum.
        total += size_t(std::max(frames, 0));
    }
    opus_decoder_destroy(decoder);
    EXPECT_EQ(total, 320u * 12);
}

TEST_F(AudioConverterTest, KeepsInputDeliveredShortOfAPacket) {
    Encoder e;
    // 100 frames a call: each packet takes four calls, the last one's rest carries over.
    Source source(tone(320 * 3), 100);
    std::vector<std::vector<uint8_t>> packets;
    uint32_t n = 10;
    EXPECT_EQ(e.fill(source, n, packets), OSStatus(fourCharCode("mpty")));
    // 960 frames make exactly three packets, so no partial packet is left when the source runs
    // out.
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(source.at, source.samples.size());
    ASSERT_GE(source.asked.size(), 2u);
    EXPECT_EQ(source.asked[0], 320u);
    // The converter keeps the 100 frames it got and asks only for the rest of the packet: 320 -
    // 100 = 220.
    EXPECT_EQ(source.asked[1], 220u);
}

TEST_F(AudioConverterTest, AProcedureThatSucceedsWithoutDataEndsTheFill) {
    Encoder e;
    // One packet of input, then zero frames with noErr. The fill must return that packet and stop,
    // not keep calling for the other nine.
    Source source(tone(320), 0, noErr);
    std::vector<std::vector<uint8_t>> packets;
    uint32_t n = 10;
    EXPECT_EQ(e.fill(source, n, packets), noErr);
    EXPECT_EQ(n, 1u);
}

TEST_F(AudioConverterTest, RefusesFormatsItDoesNotEncode) {
    // Each case starts from the format pair the other tests encode with and alters one aspect of
    // it, so a refusal can be put down to that aspect. The lambdas capture nothing and so convert
    // to plain function pointers.
    struct Case {
        const char* name;
        void (*change)(AudioStreamBasicDescription& in, AudioStreamBasicDescription& out);
    } cases[] = {
        {"stereo input", [](auto& in, auto&) { in.mChannelsPerFrame = 2, in.mBytesPerFrame = 4, in.mBytesPerPacket = 4; }},
        {"float input", [](auto& in, auto&) { in.mFormatFlags = kAudioFormatFlagIsFloat, in.mBitsPerChannel = 32; }},
        {"rates differ", [](auto&, auto& out) { out.mSampleRate = 8000; }},
        {"rate the encoder lacks", [](auto& in, auto& out) { in.mSampleRate = out.mSampleRate = 44100; }},
        {"not Opus out", [](auto&, auto& out) { out.mFormatID = kAudioFormatSpeex; }},
        {"not 20 ms", [](auto&, auto& out) { out.mFramesPerPacket = 160; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = pcm16k();
        auto out = opus16k();
        c.change(in, out);
        // A non-null dummy that is never dereferenced. Starting from it, the null check below
        // proves that the failed call cleared the reference.
        AudioConverterRef ref = reinterpret_cast<AudioConverterRef>(1);
        EXPECT_EQ(AudioConverterNew(&in, &out, &ref), kAudioConverterErr_FormatNotSupported);
        EXPECT_EQ(ref, nullptr);
    }
}

TEST_F(AudioConverterTest, BitRatePropertyIsChecked) {
    Encoder e;
    const uint32_t rate = 32000;
    // Two bytes where the property takes a 32-bit value, so the size is refused before the value
    // matters.
    const uint16_t small = 1;
    EXPECT_EQ(AudioConverterSetProperty(e.ref, fourCharCode("xxxx"), sizeof rate, &rate), kAudioConverterErr_UnknownProperty);
    EXPECT_EQ(AudioConverterSetProperty(e.ref, kAudioConverterEncodeBitRate, sizeof small, &small),
              kAudioConverterErr_BadPropertySizeError);
    // The size is right this time and the value is not, which has an error of its own.
    const uint32_t absurd = 10;
    EXPECT_EQ(AudioConverterSetProperty(e.ref, kAudioConverterEncodeBitRate, sizeof absurd, &absurd), kAudio_ParamError);
    uint32_t read = 0;
    uint32_t size = sizeof read;
    EXPECT_EQ(AudioConverterGetProperty(e.ref, kAudioConverterEncodeBitRate, &size, &read), noErr);
    // The rate set by the Encoder constructor is still there after the three refused calls.
    EXPECT_EQ(read, rate);
    // The size argument tells how much room the caller offers. It has to be put back to 4 before
    // the next read that is meant to succeed.
    size = 2;
    EXPECT_EQ(AudioConverterGetProperty(e.ref, kAudioConverterEncodeBitRate, &size, &read),
              kAudioConverterErr_BadPropertySizeError);
    const uint32_t other = 24000;
    EXPECT_EQ(AudioConverterSetProperty(e.ref, kAudioConverterEncodeBitRate, sizeof other, &other), noErr);
    size = sizeof read;
    EXPECT_EQ(AudioConverterGetProperty(e.ref, kAudioConverterEncodeBitRate, &size, &read), noErr);
    EXPECT_EQ(read, other);
}

TEST_F(AudioConverterTest, InjectedFaultsFailTheCallsAfterTheOnesLetThrough) {
    // The last argument lets one call through first: the Encoder below is created normally and the
    // next AudioConverterNew fails.
    setAudioFaultForTests(AudioFault::ConverterNew, kAudio_ParamError, 1);
    {
        Encoder works;
        EXPECT_NE(works.ref, nullptr);
    }
    auto in = pcm16k();
    auto out = opus16k();
    AudioConverterRef ref = reinterpret_cast<AudioConverterRef>(&in);
    EXPECT_EQ(AudioConverterNew(&in, &out, &ref), kAudio_ParamError);
    EXPECT_EQ(ref, nullptr);
    // Cleared first so that the creation fault cannot reach the Encoder made next.
    clearAudioFaultsForTests();
    Encoder e;
    // Set without a number of calls to let through, so the very first fill fails.
    setAudioFaultForTests(AudioFault::ConverterFill, OSStatus(-1));
    Source source(tone(320 * 2));
    std::vector<std::vector<uint8_t>> packets;
    uint32_t n = 10;
    EXPECT_EQ(e.fill(source, n, packets), OSStatus(-1));
    EXPECT_EQ(n, 0u);
    // The fault strikes before the input procedure is asked for anything, so no input is lost.
    EXPECT_EQ(source.at, 0u);
}

}  // namespace
}  // namespace kestros::audio
