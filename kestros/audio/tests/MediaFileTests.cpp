// Media files come from outside: every kind of broken or foreign file is refused with an error
// that says what is wrong, and sound files of the formats the players decode are read whole.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "kestros/audio/MediaFile.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

// A WAV file made of a format chunk of the given fields and a data chunk of the given bytes.
std::vector<uint8_t> wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, std::vector<uint8_t> data,
                         int64_t claimedDataSize = -1) {
    std::vector<uint8_t> out;
    // The fixed 56 bytes are 12 for the RIFF header, 12 for the LIST chunk with its pad byte, 24
    // for the format chunk and 8 for the data chunk's tag and size.
    out.reserve(56 + data.size());  // the chunk headers below and the data
    // Low byte first, as WAV stores its numbers. Bits above the sixteenth are dropped, which lets
    // put32 be built from two calls, low half first.
    auto put16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    auto tag4 = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    tag4("RIFF");
    put32(0);  // readers take the file's own length
    tag4("WAVE");
    tag4("LIST");  // a chunk to skip, of odd size (padded)
    // The size counts the three letters but not the pad byte after them. A reader that steps on by
    // 3 instead of 4 looks for "fmt " one byte too early.
    put32(3);
    out.insert(out.end(), {'a', 'b', 'c', 0});
    tag4("fmt ");
    put32(16);
    put16(tag);
    put16(channels);
    put32(rate);
    // Bytes per second, then bytes per frame: 16-bit stereo at a rate of 4 gives 4 * 2 * 16 / 8 =
    // 16 and 2 * 16 / 8 = 4.
    put32(rate * channels * bits / 8);
    put16(channels * bits / 8);
    put16(bits);
    tag4("data");
    // Minus one means the true size. The parameter is 64 bits wide so that 0xFFFFFFFF can be
    // claimed without being mistaken for that default.
    put32(claimedDataSize >= 0 ? uint32_t(claimedDataSize) : uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Peaks are the largest distance from silence as a share of full scale. 8-bit samples are unsigned
// around 128, so 192 gives 64 / 128 = 0.5. The 16-bit bytes 0, 0x40 are 16384 of 32768, also 0.5,
// and the lowest 32-bit integer gives 1.0. The float 10.0 is held to 1.0.
TEST(MediaFileTest, DecodesEachSampleFormatAndMeasuresItsLengthAndPeak) {
    struct Case {
        const char* name;
        uint16_t tag, channels;
        uint32_t rate;
        uint16_t bits;
        std::vector<uint8_t> data;
        uint64_t frames;
        double peak;
    } cases[] = {
        {"8-bit mono", 1, 1, 8000, 8, {128, 192, 64, 128}, 4, 0.5},
        {"16-bit stereo", 1, 2, 4, 16, {0, 0, 0, 0x40, 0, 0xC0, 0, 0}, 2, 0.5},
        {"24-bit mono", 1, 1, 2, 24, {0, 0, 0x40, 0, 0, 0}, 2, 0.5},
        {"32-bit integer", 1, 1, 1, 32, {0, 0, 0, 0x80}, 1, 1.0},
        {"32-bit float", 3, 1, 2, 32, {0, 0, 0, 0x3F, 0, 0, 0, 0}, 2, 0.5},  // 0.5f
        {"float beyond full scale", 3, 1, 1, 32, {0, 0, 0x20, 0x41}, 1, 1.0},  // 10.0f
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = decodeWAV(wav(c.tag, c.channels, c.rate, c.bits, c.data));
        ASSERT_TRUE(m) << m.error().localizedDescription();
        EXPECT_EQ(m->frameCount, c.frames);
        // For the stereo row, 8 bytes at 4 bytes a frame are 2 frames, and at 4 frames a second
        // they last half a second.
        EXPECT_DOUBLE_EQ(m->duration, double(c.frames) / c.rate);
        EXPECT_NEAR(m->peak, c.peak, 1e-6);
        EXPECT_EQ(m->format.channels, c.channels);
        EXPECT_FALSE(m->truncated);
    }
    // The writer and the reader have to agree: 16000 mono samples at 16000 a second come back as
    // exactly one second.
    std::vector<int16_t> tone(16000, 1000);
    auto written = decodeWAV(encodeWAV16(1, 16000, tone));
    ASSERT_TRUE(written);
    EXPECT_DOUBLE_EQ(written->duration, 1.0);
}

TEST(MediaFileTest, RefusesForeignBrokenAndUndecodableFilesWithTheReason) {
    std::vector<uint8_t> ok = wav(1, 1, 8000, 16, {1, 0, 2, 0});
    // Twenty bytes hold the RIFF header and the LIST chunk's tag and size, but neither its body
    // nor anything after it, so no format chunk can be found.
    auto headerOnly = std::vector<uint8_t>(ok.begin(), ok.begin() + 20);
    auto compressed = wav(2, 1, 8000, 4, {1, 2});
    // The helper writes a format chunk of 16 bytes, which has no room for the extra fields this
    // tag calls for.
    auto extensibleShort = wav(0xFFFE, 1, 8000, 16, {1, 0});
    auto zeroChannels = wav(1, 0, 8000, 16, {1, 0});
    auto hugeRate = wav(1, 1, 4000000, 16, {1, 0});
    auto oddBits = wav(1, 1, 8000, 12, {1, 0});
    // A stereo frame of 16-bit samples takes 4 bytes and only 2 are given, so the file is well
    // formed yet holds no sound.
    auto halfFrame = wav(1, 2, 8000, 16, {1, 0});
    // Written by hand because the helper puts the format chunk ahead of the data.
    std::vector<uint8_t> dataFirst = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 2, 0, 0, 0, 1, 2};
    // The format chunk claims 16 bytes while the file ends 2 bytes into it.
    std::vector<uint8_t> fmtPastEnd = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
    std::vector<uint8_t> text(64, 'x');
    std::memcpy(text.data(), "caff", 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t code;
        // A part of the message that has to appear in it; the rest of the wording is free to
        // change.
        const char* says;
    } cases[] = {
        {"empty", {}, kMediaErrorUnsupportedKind, "not a WAV"},
        {"another kind of file", text, kMediaErrorUnsupportedKind, "not a WAV"},
        {"no chunks", headerOnly, kMediaErrorMalformed, "no format chunk"},
        {"compressed samples", compressed, kMediaErrorUnsupportedFormat, "compressed or unknown"},
        {"short extensible format", extensibleShort, kMediaErrorMalformed, "extensible"},
        {"no channels", zeroChannels, kMediaErrorMalformed, "channel count"},
        {"sample rate out of range", hugeRate, kMediaErrorMalformed, "sample rate"},
        {"12-bit samples", oddBits, kMediaErrorUnsupportedFormat, "12 bits"},
        {"less than a frame", halfFrame, kMediaErrorNoAudio, "no audio frames"},
        {"data before format", dataFirst, kMediaErrorMalformed, "before the format"},
        {"format past the end", fmtPastEnd, kMediaErrorMalformed, "past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = decodeWAV(c.bytes);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().domain(), kMediaErrorDomain);
        EXPECT_EQ(m.error().code(), c.code);
        EXPECT_NE(m.error().localizedDescription().find(c.says), std::string::npos) << m.error().localizedDescription();
    }
}

// Five bytes follow a header that claims 0xFFFFFFFF. At 2 bytes a frame they make 2 whole frames
// and one byte over, and the result is marked as truncated rather than refused.
TEST(MediaFileTest, AFileWhoseDataSizeWasNeverFilledInPlaysWhatItHolds) {
    auto m = decodeWAV(wav(1, 1, 4, 16, {0, 0, 0, 0x40, 0}, 0xFFFFFFFF));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->truncated);
    EXPECT_EQ(m->frameCount, 2u) << "the half frame at the end is left out";
}

class MediaFileReadTest : public testing::DeviceTest {};

TEST_F(MediaFileReadTest, ReadsRegularFilesOnlyAndBoundsTheirSize) {
    std::filesystem::create_directories(root::path("/Library/Ringtones"));
    std::vector<int16_t> samples(800, 0);
    auto bytes = encodeWAV16(1, 8000, samples);
    // The stream is a temporary, so it is closed and its bytes are on disk before the next
    // statement reads the file.
    std::ofstream(root::path("/Library/Ringtones/ok.wav"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto ok = decodeMediaFile(root::path("/Library/Ringtones/ok.wav").string());
    ASSERT_TRUE(ok);
    EXPECT_DOUBLE_EQ(ok->duration, 0.1);

    // The file still begins with the sound that was just decoded, so its length, one byte over the
    // limit, is the only reason left to refuse it.
    std::filesystem::resize_file(root::path("/Library/Ringtones/ok.wav"), kMaxMediaFileBytes + 1);
    struct Case {
        const char* path;
        int64_t code;
    } cases[] = {{"/Library/Ringtones/ok.wav", kMediaErrorTooLarge},
                 {"/Library/Ringtones/missing.wav", kMediaErrorUnreadable},
                 {"/Library/Ringtones", kMediaErrorUnreadable}};
    // The folder exists and the missing file does not, yet both are reported as unreadable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto m = decodeMediaFile(root::path(c.path).string());
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().code(), c.code);
    }
}

}  // namespace
}  // namespace kestros::audio
