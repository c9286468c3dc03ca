// Audio files written from client PCM: WAVE files that read back as written (also before they are
// disposed of), float client data converted, AMR and unknown formats refused.

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "kestros/audio/ExtAudioFile.h"
#include "kestros/audio/MediaFile.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

// Mono packed samples at 16000 Hz, with the byte sizes derived from the bit depth: 16 bits give 2
// bytes a frame, 32 bits give 4.
AudioStreamBasicDescription pcm(uint32_t bits, bool isFloat) {
    AudioStreamBasicDescription f;
    f.mSampleRate = 16000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = bits;
    f.mBytesPerFrame = f.mBytesPerPacket = bits / 8;
    f.mFramesPerPacket = 1;
    return f;
}

class ExtAudioFileTest : public testing::DeviceTest {
protected:
    std::filesystem::path file() { return root() / "capture.wav"; }
    // Frames and bytes are passed separately so that a test can make them disagree. The const_cast
    // is needed because an AudioBufferList holds a plain pointer, whether it is read or written.
    OSStatus write(ExtAudioFileRef f, const void* data, uint32_t frames, uint32_t bytes) {
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {1, bytes, const_cast<void*>(data)};
        return ExtAudioFileWrite(f, frames, &list);
    }
};

TEST_F(ExtAudioFileTest, WaveFileReadsBackAsWrittenBeforeAndAfterDispose) {
    auto format = pcm(16, false);
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(file(), kAudioFileWAVEType, &format, kAudioFileFlags_EraseFile, &f), noErr);
    ASSERT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof format, &format), noErr);
    std::vector<int16_t> samples(1600, 16384);
    ASSERT_EQ(write(f, samples.data(), 1600, 3200), noErr);
    // Reads the file while it is still open for writing. The sizes in its header must already
    // match the data after a write, or the frame count or the truncated flag would come out wrong.
    auto early = decodeMediaFile(file().string());
    ASSERT_TRUE(early) << early.error().description();
    EXPECT_EQ(early->frameCount, 1600u);
    EXPECT_FALSE(early->truncated);
    // The buffer offers 3200 bytes, but 800 frames take only 1600 of them. The frame count
    // decides, so the file ends up with 1600 + 800 = 2400 frames.
    ASSERT_EQ(write(f, samples.data(), 800, 3200), noErr);
    EXPECT_EQ(ExtAudioFileDispose(f), noErr);
    auto m = decodeMediaFile(file().string());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->frameCount, 2400u);
    EXPECT_EQ(m->format.sampleRate, 16000u);
    EXPECT_EQ(m->format.channels, 1u);
    // The samples are all 16384, which is half of the 16-bit full scale of 32768.
    EXPECT_NEAR(m->peak, 0.5, 0.001);
}

TEST_F(ExtAudioFileTest, FloatClientDataIsConvertedAndClipped) {
    auto format = pcm(16, false);
    // The file stays 16-bit and only the client side is float, so the write has to convert.
    auto client = pcm(32, true);
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(file(), kAudioFileWAVEType, &format, kAudioFileFlags_EraseFile, &f), noErr);
    ASSERT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
    // -3.0 lies outside the float range of -1 to 1 and must be cut to full scale, which gives the
    // peak of 1.0 expected below. If it were dropped, the peak would be 0.25.
    std::vector<float> samples = {0.25f, -3.0f, 0.0f, 0.1f};
    ASSERT_EQ(write(f, samples.data(), 4, 16), noErr);
    ExtAudioFileDispose(f);
    auto m = decodeMediaFile(file().string());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->frameCount, 4u);
    EXPECT_NEAR(m->peak, 1.0, 0.001);
}

TEST_F(ExtAudioFileTest, RefusesWhatItCannotWrite) {
    auto format = pcm(16, false);
    ExtAudioFileRef f = nullptr;
    EXPECT_EQ(ExtAudioFileCreateWithURL(file(), kAudioFileAMRType, &format, kAudioFileFlags_EraseFile, &f),
              kAudioFileUnsupportedFileTypeError);
    EXPECT_EQ(f, nullptr);
    // The parent folder does not exist, and creating an audio file does not create it.
    EXPECT_EQ(ExtAudioFileCreateWithURL(root() / "missing" / "a.wav", kAudioFileWAVEType, &format,
                                        kAudioFileFlags_EraseFile, &f),
              kAudioFileUnspecifiedError);
    // A file that is already there may be replaced only with the erase flag: passing 0 is refused,
    // and the same call with the flag succeeds.
    std::ofstream(file()) << "kept";
    EXPECT_EQ(ExtAudioFileCreateWithURL(file(), kAudioFileWAVEType, &format, 0, &f), kAudioFilePermissionsError);
    ASSERT_EQ(ExtAudioFileCreateWithURL(file(), kAudioFileWAVEType, &format, kAudioFileFlags_EraseFile, &f), noErr);
    // The file is mono, so client data with two channels is refused and not mixed down.
    auto stereo = pcm(16, false);
    stereo.mChannelsPerFrame = 2;
    stereo.mBytesPerFrame = 4;
    EXPECT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof stereo, &stereo),
              kAudioConverterErr_FormatNotSupported);
    int16_t one = 1;
    // More frames than the buffer holds.
    EXPECT_EQ(write(f, &one, 2, 2), kAudio_ParamError);
    ExtAudioFileDispose(f);
}

TEST_F(ExtAudioFileTest, FormatInfoCompletesDescriptions) {
    AudioStreamBasicDescription amr;
    amr.mFormatID = kAudioFormatAMR;
    amr.mSampleRate = 8000;
    amr.mChannelsPerFrame = 1;
    EXPECT_EQ(AudioFormatGetFormatInfo(&amr), noErr);
    // AMR packets cover 20 ms, which is 160 frames at 8000 Hz. The caller left this field for the
    // call to fill in.
    EXPECT_EQ(amr.mFramesPerPacket, 160u);
    AudioStreamBasicDescription lpcm;
    lpcm.mFormatID = kAudioFormatLinearPCM;
    lpcm.mSampleRate = 16000;
    lpcm.mChannelsPerFrame = 2;
    lpcm.mBitsPerChannel = 16;
    EXPECT_EQ(AudioFormatGetFormatInfo(&lpcm), noErr);
    // Derived from the other fields: 2 channels of 16 bits are 4 bytes.
    EXPECT_EQ(lpcm.mBytesPerFrame, 4u);
    AudioStreamBasicDescription unknown;
    // Rate and channel count are filled in as for AMR above, so the refusal is due to the format
    // code alone.
    unknown.mFormatID = fourCharCode("zzzz");
    unknown.mSampleRate = 8000;
    unknown.mChannelsPerFrame = 1;
    EXPECT_EQ(AudioFormatGetFormatInfo(&unknown), kAudioFormatUnknownFormatError);
}

}  // namespace
}  // namespace kestros::audio
