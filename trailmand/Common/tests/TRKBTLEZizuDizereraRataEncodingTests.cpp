/*
 * Pins the payload packet to exact bytes and checks how the decoder treats damaged, refused,
 * oversized and compressed input. Packets are either written as hex literals, which fix the wire
 * form independently of the encoder, or made by encodeAsData and read back. Where a refusal should
 * be logged, or should be silent, the fixture's captured log messages are searched as well. The
 * sizes in the compression tests depend on the 37 bytes that an otherwise empty packet takes.
 */
#include <gtest/gtest.h>

#include <random>

#include "kestros/activity/ActivityErrors.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Common/TRKBTLEZizuDizereraRataEncoding.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {
namespace {

using Payload = DedoZeduzedeToBTLEPayload;

class PayloadPacketTest : public kestros::testing::DeviceTest {
protected:
    // Dereferences the parsed result directly, so the literals have to be well-formed hex.
    static Bytes hex(std::string_view text) { return *TRKDataFromHexString(text); }
    // Looks for a part of a message in all that was captured so far; a test that tries several
    // inputs must clear the log between them.
    bool logged(std::string_view text) {
        for (const auto& message : logs().messages())
            if (message.find(text) != std::string::npos) return true;
        return false;
    }
    // With all else unset the packet is the user info plus 37 bytes, which lets a test choose its
    // exact size.
    static std::shared_ptr<Payload> withUserInfo(Bytes userInfo) {
        return Payload::init(std::nullopt, std::nullopt, std::nullopt, std::move(userInfo), std::nullopt, std::nullopt);
    }
};

// Header 1; title, user info absent; the type record {"teamID":""} with top byte 0x01; URL and
// streams absent.
constexpr const char* kEmptyPacket =
    "01000000 00000000 00000000 0d000001 7b227465616d4944223a22227d 00000000 00000000";
// "Read later", user info deadbeef, team QX7TEAM001 with type com.example.reader.article, the
// URL https://reader.example/a/17 and one byte of streams data.
constexpr const char* kFullPacket =
    "01000000 0a000001 52656164206c61746572 04000001 deadbeef"
    " 3b000001 7b227465616d4944223a225158375445414d303031222c2274797065223a22636f6d2e6578616d706c652e7265616465722e61727469636c65227d"
    " 1b000001 68747470733a2f2f7265616465722e6578616d706c652f612f3137 01000001 05";

TEST_F(PayloadPacketTest, EncodesTheGoldenBytes) {
    auto empty = Payload::init(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(TRKHexStringFromData(empty->encodeAsData()), TRKHexStringFromData(hex(kEmptyPacket)));

    // The identifier is random and a date is given, yet the expected bytes are constant: neither
    // may reach the wire.
    auto full = Payload::init(kestros::UUID::random(), "Read later", 1000.0, Bytes{0xde, 0xad, 0xbe, 0xef},
                              "QX7TEAM001", "com.example.reader.article");
    full->setWebpageURL("https://reader.example/a/17");
    full->setStreamsData(Bytes{0x05});
    EXPECT_EQ(TRKHexStringFromData(full->encodeAsData()), TRKHexStringFromData(hex(kFullPacket)));
}

TEST_F(PayloadPacketTest, DecodesWhatItEncodesExceptIdentifierAndDate) {
    auto decoded = Payload::initWithData(hex(kFullPacket));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->title(), "Read later");
    EXPECT_EQ(decoded->userInfoPayload(), (Bytes{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(decoded->teamID(), "QX7TEAM001");
    EXPECT_EQ(decoded->activityType(), "com.example.reader.article");
    EXPECT_EQ(decoded->webpageURL(), "https://reader.example/a/17");
    EXPECT_EQ(decoded->streamsData(), Bytes{0x05});
    EXPECT_FALSE(decoded->uniqueIdentifier());
    EXPECT_FALSE(decoded->when());
    EXPECT_FALSE(decoded->error());
    // The description shows the user info as hex after a dollar sign, followed by the URL and the
    // team and type in braces.
    EXPECT_EQ(decoded->description(),
              "TRKBTLEZizuDizereraRataEncoding \"Read later\" $deadbeef https://reader.example/a/17"
              " {teamID=QX7TEAM001 activityType=com.example.reader.article}");

    auto empty = Payload::initWithData(hex(kEmptyPacket));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->title());
    EXPECT_FALSE(empty->userInfoPayload());
    // Empty, not absent: the encoder writes {"teamID":""} for a missing team, the 13 bytes (0d) in
    // kEmptyPacket.
    EXPECT_EQ(empty->teamID(), "");
    EXPECT_FALSE(empty->activityType());
    EXPECT_FALSE(empty->webpageURL());
}

TEST_F(PayloadPacketTest, EmptyTitleAndURLGoOutEmptyAndComeBackAbsent) {
    auto p = Payload::init(std::nullopt, "", std::nullopt, std::nullopt, "T", std::nullopt);
    p->setWebpageURL("");
    Bytes bytes = p->encodeAsData();
    // Bytes 4 to 7 are the title's length word, 0x01000000 with its low byte first: an item that
    // is present with length 0.
    EXPECT_EQ(TRKHexStringFromData(std::span(bytes).subspan(4, 4)), "00000001");
    auto back = Payload::initWithData(bytes);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->title());
    EXPECT_FALSE(back->webpageURL());
    // The team comes after both the title and the user info, so reading it shows that the empty
    // items did not shift the rest.
    EXPECT_EQ(back->teamID(), "T");
}

// Every packet here has a valid header and must decode; the damage may cost the item concerned but
// not the ones after it.
TEST_F(PayloadPacketTest, ReadsDamagedItemsAsAbsentAndGoesOn) {
    struct Case {
        const char* what;
        const char* packet;
        std::optional<std::string> title;
        std::optional<Bytes> userInfo;
        std::optional<std::string> teamID;
        std::optional<std::string> url;
    };
    // In the over-long case the title claims 255 bytes where 6 are left. The cursor moves past
    // that length word alone, so the next word, 02000001, is read as the user info's length and
    // gives 48 69. In the last case byte 1 is f0, whose lowest bit, the compression flag, is
    // clear.
    const Case cases[] = {
        {"length word with another top byte", "01000000 02000077 4869 00000000 00000000 00000000 00000000", "Hi",
         std::nullopt, std::nullopt, std::nullopt},
        {"zero length with a top byte", "01000000 000000ff 01000001 aa", std::nullopt, Bytes{0xaa}, std::nullopt,
         std::nullopt},
        {"item longer than the packet: the cursor moves past its length word", "01000000 ff000001 02000001 4869",
         std::nullopt, Bytes{0x48, 0x69}, std::nullopt, std::nullopt},
        {"type record that is an array", "01000000 02000001 4869 00000000 07000001 5b2231222c325d 03000001 612f62",
         "Hi", std::nullopt, std::nullopt, "a/b"},
        {"type record that is no JSON", "01000000 00000000 00000000 03000001 7b7b7b 00000000", std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
        {"title that is no UTF-8", "01000000 02000001 c328 01000001 01", std::nullopt, Bytes{0x01}, std::nullopt,
         std::nullopt},
        {"items missing at the end", "01000000 02000001 4869 0100", "Hi", std::nullopt, std::nullopt, std::nullopt},
        {"header with other bits", "01f0ff00", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = Payload::initWithData(hex(c.packet));
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(p->title(), c.title) << c.what;
        EXPECT_EQ(p->userInfoPayload(), c.userInfo) << c.what;
        EXPECT_EQ(p->teamID(), c.teamID) << c.what;
        EXPECT_EQ(p->webpageURL(), c.url) << c.what;
    }
}

// Each packet is refused with its own code. Version 0 with the compression flag shows that the
// version is judged before any decompression, as the code is UnknownVersion and not Decompression.
TEST_F(PayloadPacketTest, RefusesPacketsThatAreNone) {
    struct Case {
        const char* what;
        const char* packet;
        int64_t code;
        const char* log;  // nullptr: silently
    };
    // The flagged packet without a stream gives bzip2 no input at all: nothing is taken or
    // produced, which the decoder treats as a stream that ends early.
    const Case cases[] = {
        {"nothing", "", TRKPayloadPacketErrorTooShort, nullptr},
        {"three bytes", "010000", TRKPayloadPacketErrorTooShort, nullptr},
        {"version 2", "02000000", TRKPayloadPacketErrorUnknownVersion,
         "Received BTLETrailmark packet with unknown version, 2, so discarding it."},
        {"version 0 compressed", "00010000", TRKPayloadPacketErrorUnknownVersion, "unknown version, 0,"},
        {"error packet with garbage", "0f000000 03000001 010203", TRKPayloadPacketErrorUnreadableError,
         "Received BTLETrailmark error packet, but unable to de-archive it, so discarding it."},
        {"error packet without its item", "0f000000", TRKPayloadPacketErrorUnreadableError, "unable to de-archive"},
        {"compressed packet that is no bzip2", "01010000 0102030405", TRKPayloadPacketErrorDecompression, nullptr},
        {"compressed packet without a stream", "01010000", TRKPayloadPacketErrorDecompression, nullptr},
    };
    for (const auto& c : cases) {
        // Without this a line logged for an earlier case could satisfy the search, or break the
        // check for silence.
        logs().clear();
        auto r = Payload::decode(hex(c.packet));
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().domain(), kTRKPayloadPacketErrorDomain) << c.what;
        EXPECT_EQ(r.error().code(), c.code) << c.what;
        if (c.log) EXPECT_TRUE(logged(c.log)) << c.what;
        else EXPECT_TRUE(logs().messages().empty()) << c.what;
        // Comes after the log checks because it decodes once more and may log the same line again.
        EXPECT_FALSE(Payload::initWithData(hex(c.packet))) << c.what;
    }
}

TEST_F(PayloadPacketTest, ErrorPacketCarriesOnlyTheError) {
    namespace activity = kestros::activity;
    kestros::Error sent(activity::KRActivityContinuationErrorDomain, activity::KRActivityContinuationErrorPayloadTooLarge,
                        "Payload too large");
    // An int64_t, so it has to come back through the integer branch of the archived user
    // information; integerInfo reads it below.
    sent.set(activity::KREncodedPayloadSizeKey, int64_t(9985));
    auto p = Payload::initWithNSError(sent);
    // Set to show that an error suppresses the other fields, which is checked on the decoded
    // packet below.
    p->setTitle("not sent");
    Bytes bytes = p->encodeAsData();
    EXPECT_EQ(TRKHexStringFromData(std::span(bytes).first(4)), "0f000000");
    auto back = Payload::initWithData(bytes);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->error());
    EXPECT_EQ(back->error()->domain(), activity::KRActivityContinuationErrorDomain);
    // The number is written out to pin the value on the wire, and it shows that a negative code
    // survives the archive.
    EXPECT_EQ(back->error()->code(), -110);
    EXPECT_EQ(back->error()->integerInfo(activity::KREncodedPayloadSizeKey), 9985);
    // The archive holds domain, code and userInfo and nothing else, so the text has to be
    // recoverable from these.
    EXPECT_EQ(back->error()->localizedDescription(), "Payload too large");
    EXPECT_FALSE(back->title());
    EXPECT_FALSE(back->userInfoPayload());
    EXPECT_FALSE(back->teamID());
}

// Another class in an error packet is refused before anything of it is made.
class Intruder final : public kestros::plist::Archivable {
public:
    std::string className() const override { return "TRKTestIntruder"; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override { coder.encodeString("domain", "x"); }
    static kestros::Result<std::shared_ptr<Intruder>> decode(kestros::plist::Unarchiver&) {
        // Counts the calls, so a test can tell whether the unarchiver got as far as building the
        // object.
        ++made;
        return std::make_shared<Intruder>();
    }
    static inline int made = 0;
};

TEST_F(PayloadPacketTest, ErrorPacketOfAnotherClassIsRefused) {
    // Registered on purpose: the class is then known to the unarchiver, and the refusal has to
    // come from the list of allowed classes, not from an unknown name.
    kestros::plist::registerArchivableClass<Intruder>("TRKTestIntruder");
    auto archive = kestros::plist::archivedData(std::make_shared<const Intruder>());
    ASSERT_TRUE(archive);
    // Put together by hand, since encodeAsData puts no class but its own error object into an
    // error packet.
    Bytes packet = hex("0f000000");
    uint32_t length = uint32_t(archive->size()) | 0x01000000u;
    // Shifts of 0, 8, 16 and 24 write the length word low byte first, as the encoder does.
    for (int i = 0; i < 4; ++i) packet.push_back(uint8_t(length >> (8 * i)));
    packet.insert(packet.end(), archive->begin(), archive->end());
    Intruder::made = 0;
    EXPECT_FALSE(Payload::initWithData(packet));
    EXPECT_EQ(Intruder::made, 0);
    EXPECT_TRUE(logged("unable to de-archive it"));
}

TEST_F(PayloadPacketTest, CompressesOnlyAboveTheThresholdAndWhenShorter) {
    // 37 bytes of framing around the user info of an otherwise empty packet.
    auto atLimit = withUserInfo(Bytes(kTRKPayloadCompressionThreshold - 37, 'a'))->encodeAsData();
    // The 37 bytes are the header (4), five length words (20) and the type record {"teamID":""}
    // (13). With 102,363 bytes of user info the packet is exactly 102,400 long, which is not yet
    // above the threshold.
    EXPECT_EQ(atLimit.size(), kTRKPayloadCompressionThreshold);
    // Byte 1 holds bits 8 to 15 of the header, so the compression flag 0x100 shows up here as
    // 0x01.
    EXPECT_EQ(atLimit[1], 0x00);

    // One byte more than before, making 102,401, the smallest packet for which compression is
    // tried.
    Bytes compressible(kTRKPayloadCompressionThreshold - 36, 'a');
    auto above = withUserInfo(compressible)->encodeAsData();
    EXPECT_EQ(TRKHexStringFromData(std::span(above).first(4)), "01010000");
    EXPECT_LT(above.size(), 1000u);
    auto back = Payload::initWithData(above);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->userInfoPayload(), compressible);
    EXPECT_EQ(back->teamID(), "");

    // A fixed seed gives the same noise on each run. Random bytes do not get shorter under bzip2,
    // so the plain packet of 200,037 bytes must go out with the flag clear.
    std::mt19937 random(357);
    Bytes noise(200000);
    for (auto& b : noise) b = uint8_t(random());
    auto incompressible = withUserInfo(noise)->encodeAsData();
    EXPECT_EQ(TRKHexStringFromData(std::span(incompressible).first(4)), "01000000");
    EXPECT_EQ(incompressible.size(), noise.size() + 37);
}

TEST_F(PayloadPacketTest, CutCompressedStreamGivesNothing) {
    auto packet = withUserInfo(Bytes(300000, 'z'))->encodeAsData();
    ASSERT_EQ(packet[1], 0x01);
    // The cuts take away the last byte, half the packet, and nearly all of it; with 5 bytes kept,
    // a single byte of the stream follows the header. The flag survives each cut, so decompression
    // is always attempted.
    for (size_t keep : {packet.size() - 1, packet.size() / 2, size_t(12), size_t(5)}) {
        Bytes cut(packet.begin(), packet.begin() + keep);
        auto r = Payload::decode(cut);
        ASSERT_FALSE(r.ok()) << keep;
        EXPECT_EQ(r.error().code(), TRKPayloadPacketErrorDecompression) << keep;
    }
}

TEST_F(PayloadPacketTest, RefusesPacketsOverTheReceiversMaximum) {
    auto packet = Payload::init(std::nullopt, "Hi", std::nullopt, Bytes(100, 1), "T", "t")->encodeAsData();
    // The maximum is inclusive: a packet of just that size is accepted, and one byte less of
    // allowance refuses it.
    EXPECT_TRUE(Payload::initWithData(packet, packet.size()));
    auto r = Payload::decode(packet, packet.size() - 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), TRKPayloadPacketErrorTooLarge);
    EXPECT_TRUE(logged("more than the maximum of"));
}

TEST_F(PayloadPacketTest, DecompressionStopsAtItsLimit) {
    // A packet of a few kilobytes that would grow to 9 MiB.
    auto bomb = withUserInfo(Bytes(kTRKMaximumDecompressedPayloadSize + (1 << 20), 0))->encodeAsData();
    ASSERT_EQ(bomb[1], 0x01);
    // Makes sure the input is small, so that the refusal can only be due to what it expands to.
    ASSERT_LT(bomb.size(), 64u * 1024);
    auto r = Payload::decode(bomb);
    ASSERT_FALSE(r.ok());
    // A code of its own, distinct from that of a corrupt stream.
    EXPECT_EQ(r.error().code(), TRKPayloadPacketErrorDecompressedTooLarge);

    Bytes mebibyte(1 << 20);
    // The pattern repeats every 251 bytes, which does not divide the 2048-byte output buffer: a
    // lost chunk would shift the rest by 40 (2048 = 8 × 251 + 40) and fail the comparison, which a
    // constant fill would reveal by length alone.
    for (size_t i = 0; i < mebibyte.size(); ++i) mebibyte[i] = uint8_t(i % 251);
    auto fits = Payload::initWithData(withUserInfo(mebibyte)->encodeAsData());
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->userInfoPayload(), mebibyte);
}

TEST_F(PayloadPacketTest, ItemTooLongForItsLengthWordIsLeftOut) {
    // 16,777,216 bytes is 0x01000000, one more than the 24 length bits can hold; masked, the
    // length would read 0.
    auto p = Payload::init(std::nullopt, "Hi", std::nullopt, Bytes(kTRKPayloadMaximumItemLength + 1, 7), "T", "t");
    auto back = Payload::initWithData(p->encodeAsData());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->userInfoPayload());
    EXPECT_EQ(back->title(), "Hi");
    // The type record follows the item left out, so reading it shows that the zero word kept the
    // later items in place.
    EXPECT_EQ(back->activityType(), "t");
    EXPECT_TRUE(logged("too long to send"));
}

}  // namespace
}  // namespace trailmand
