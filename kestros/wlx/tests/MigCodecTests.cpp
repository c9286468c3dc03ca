// The shell's routine layout: requests unpacked with the stub checks, replies packed in the
// documented sizes, and the client's reading of both reply forms.

#include <gtest/gtest.h>

#include <cstring>

#include "kestros/mach/Port.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSMigCodec.h"

namespace kestros::wlx {
namespace {

using namespace kestros::mach;
using T = MigType;

class MigCodecTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        resetForTests();
        DeviceTest::TearDown();
    }
    // A request as the server sees it: the packed bytes with a format-0 audit trailer after them.
    static std::vector<uint32_t> received(std::vector<uint8_t> bytes, uint32_t pid = 4242) {
        // The byte count is rounded up to whole words, and 13 more words make 52 zeroed bytes of
        // room for the audit trailer. Using words rather than bytes for the buffer keeps the
        // header and trailer aligned for the casts.
        std::vector<uint32_t> words((bytes.size() + 3) / 4 + 13, 0);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        // The trailer starts at the rounded message size, which is where a receiver looks for it.
        auto* trailer = reinterpret_cast<mach_msg_audit_trailer_t*>(reinterpret_cast<uint8_t*>(words.data()) +
                                                                    round_msg(uint32_t(bytes.size())));
        trailer->msgh_trailer_type = 0;
        trailer->msgh_trailer_size = sizeof(mach_msg_audit_trailer_t);
        // Slot 5 of the token is the one audit_token_to_pid reads, so the pid given here comes
        // back in the token check.
        trailer->msgh_audit.val[5] = pid;
        return words;
    }
    // The header is a view into the vector, so it is valid only while the vector lives and is not
    // resized.
    static mach_msg_header_t* header(std::vector<uint32_t>& w) { return reinterpret_cast<mach_msg_header_t*>(w.data()); }
};

TEST_F(MigCodecTest, StringRequestHasTheDocumentedOffsets) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(migPackRequest(2000003, std::vector<MigValue>{std::string("com.x")}, bytes));
    // The 40 bytes before the text are a 24-byte header, 8 bytes of NDR, a 4-byte offset and a
    // 4-byte count, which puts the count at offset 36.
    ASSERT_EQ(bytes.size(), 40u + 8u);  // "com.x" + NUL padded to 8
    uint32_t count;
    std::memcpy(&count, bytes.data() + 36, 4);
    // The count includes the terminating NUL but not the padding: 5 characters and 1 make 6.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data() + 40)), "com.x");

    auto w = received(bytes);
    std::vector<MigValue> args;
    // The size passed is that of the whole buffer, trailer included. The length of the message
    // itself comes from its header.
    ASSERT_EQ(migUnpackRequest(header(w), w.size() * 4, std::vector<T>{T::String}, args), KERN_SUCCESS);
    EXPECT_EQ(std::get<std::string>(args[0]), "com.x");
    audit_token_t token;
    ASSERT_EQ(migRequestAuditToken(header(w), w.size() * 4, token), KERN_SUCCESS);
    EXPECT_EQ(audit_token_to_pid(token), 4242u);
}

TEST_F(MigCodecTest, BareRequestIsTheHeaderAlone) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(migPackRequest(2000002, {}, bytes));
    // Without arguments there is no NDR record either, so only the 24-byte header remains.
    EXPECT_EQ(bytes.size(), 24u);
}

// Each broken request is answered by the layer before any handler.
TEST_F(MigCodecTest, RefusesMalformedRequests) {
    struct Case {
        const char* name;
        std::vector<T> types;
        // Each case starts from a well-formed message and damages one thing, so a refusal can be
        // traced to that one check.
        std::function<void(std::vector<uint8_t>&)> breakIt;
        kern_return_t expected;
    };
    // Copying with memcpy writes a word at any offset without relying on the alignment of a byte
    // vector.
    auto setWord = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    // Offset 4 holds the message size, 36 the string count and 40 the first character. The string
    // com.example takes 12 bytes with its NUL, so the message is 52 bytes long and filling 12
    // bytes with letters wipes out the terminator. A count of 1025 is one above the limit, and
    // four trailing bytes make 56 where the string accounts for 52.
    const Case cases[] = {
        {"string count 1025", {T::String}, [&](auto& b) { setWord(b, 36, 1025); }, MIG_BAD_ARGUMENTS},
        {"string without NUL", {T::String}, [](auto& b) { std::memset(b.data() + 40, 'a', 12); }, MIG_BAD_ARGUMENTS},
        {"size one word short", {T::String}, [&](auto& b) { setWord(b, 4, uint32_t(b.size() - 4)); },
         MIG_BAD_ARGUMENTS},
        {"complex bit on a simple routine", {T::String},
         [&](auto& b) { setWord(b, 0, MACH_MSGH_BITS_COMPLEX | 0x1513); }, MIG_BAD_ARGUMENTS},
        {"trailing bytes", {T::String}, [&](auto& b) { b.resize(b.size() + 4); setWord(b, 4, uint32_t(b.size())); },
         MIG_BAD_ARGUMENTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(migPackRequest(2000003, std::vector<MigValue>{std::string("com.example")}, bytes));
        c.breakIt(bytes);
        // The trailer is added after the damage, so it follows the bytes as they now stand,
        // including those of the lengthened message.
        auto w = received(bytes);
        std::vector<MigValue> args;
        EXPECT_EQ(migUnpackRequest(header(w), w.size() * 4, c.types, args), c.expected);
    }
}

TEST_F(MigCodecTest, DataCountMustMatchItsDescriptor) {
    std::vector<uint8_t> bytes;
    // The payload travels out of line: its five bytes are not part of the packed message, which
    // holds only a descriptor and a count.
    std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
    ASSERT_TRUE(migPackRequest(2000055, std::vector<MigValue>{payload}, bytes));
    // header, count, descriptor, NDR, byte count
    ASSERT_EQ(bytes.size(), 24u + 4 + 12 + 8 + 4);
    uint32_t wrong = 4;
    // The count sits at offset 48, after 24 bytes of header, 4 of descriptor count, 12 of
    // descriptor and 8 of NDR. It now says 4 while the descriptor still says 5, and the mismatch
    // is reported as a type error.
    std::memcpy(bytes.data() + 48, &wrong, 4);
    auto w = received(bytes);
    std::vector<MigValue> args;
    EXPECT_EQ(migUnpackRequest(header(w), w.size() * 4, std::vector<T>{T::Data}, args), MIG_TYPE_ERROR);
}

TEST_F(MigCodecTest, PortMustBeAMovedSendRight) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(migPackRequest(2000033, std::vector<MigValue>{mach_port_t(7)}, bytes));
    // The size is made up of 24 bytes of header, 4 of descriptor count and 12 for the port
    // descriptor.
    ASSERT_EQ(bytes.size(), 40u);  // no NDR for a port alone
    auto w = received(bytes);
    std::vector<MigValue> args;
    // As packed the disposition is MOVE_SEND (17), what a receiver sees as PORT_SEND.
    ASSERT_EQ(migUnpackRequest(header(w), w.size() * 4, std::vector<T>{T::Port}, args), KERN_SUCCESS);
    uint32_t copySend = mach_msg_port_descriptor_t::makeFlags(MACH_MSG_TYPE_COPY_SEND);
    // The descriptor starts at offset 28 and its flags word lies 8 bytes into it, hence 36. Only
    // the disposition differs from the message just accepted, so the refusal must come from that.
    std::memcpy(reinterpret_cast<uint8_t*>(w.data()) + 36, &copySend, 4);
    EXPECT_EQ(migUnpackRequest(header(w), w.size() * 4, std::vector<T>{T::Port}, args), MIG_TYPE_ERROR);
}

TEST_F(MigCodecTest, MissingAuditTrailerIsATrailerError) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(migPackRequest(2000005, std::vector<MigValue>{true}, bytes));
    auto w = received(bytes);
    // The trailer's size field follows its 4-byte type. Writing the low byte is enough on a
    // little-endian machine, since the former size of 52 fits in one byte.
    reinterpret_cast<uint8_t*>(w.data())[bytes.size() + 4] = 8;  // trailer size 8: no token
    audit_token_t token;
    EXPECT_EQ(migRequestAuditToken(header(w), w.size() * 4, token), MIG_TRAILER_ERROR);
}

TEST_F(MigCodecTest, RepliesHaveTheDocumentedSizes) {
    mach_msg_header_t request{};
    // A reply is built from the request's header: its bits carry the right to reply with, and its
    // id determines the id of the reply.
    request.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
    request.msgh_id = 2000045;
    // These 400 words are the 1600 bytes passed as the capacity below.
    std::vector<uint32_t> reply(400, 0);
    auto* r = reinterpret_cast<mach_msg_header_t*>(reply.data());

    ASSERT_TRUE(migPackReply(request, r, 1600, KERN_SUCCESS, std::vector<MigValue>{1.5f, 2.5f, true, false}));
    // Header, NDR and return code take 24, 8 and 4 bytes, and each of the four values takes 4
    // more: 36 and 16 make 52. A boolean fills a whole word.
    EXPECT_EQ(r->msgh_size, 52u);
    // The reply's id is the request's id plus 100.
    EXPECT_EQ(r->msgh_id, 2000145);
    std::vector<MigValue> out;
    ASSERT_EQ(migUnpackReply(r, 1600, 2000045, std::vector<T>{T::Float32, T::Float32, T::Boolean, T::Boolean}, out),
              KERN_SUCCESS);
    EXPECT_EQ(std::get<float>(out[1]), 2.5f);
    EXPECT_TRUE(std::get<bool>(out[2]));

    // With a return code other than success the value is left out. The reply shrinks to its first
    // 36 bytes, and the client gets the code 5 back.
    ASSERT_TRUE(migPackReply(request, r, 1600, 5, std::vector<MigValue>{1.5f}));
    EXPECT_EQ(r->msgh_size, 36u);
    EXPECT_EQ(migUnpackReply(r, 1600, 2000045, std::vector<T>{T::Float32}, out), 5);

    request.msgh_id = 2000003;
    ASSERT_TRUE(migPackReply(request, r, 1600, KERN_SUCCESS, std::vector<MigValue>{std::string("/Apps/X.app")}));
    // The path has 11 characters and a NUL, which makes 12. The 44 bytes before it are the 36 of a
    // plain reply plus the string's offset and count.
    EXPECT_EQ(r->msgh_size, 44u + 12u);
    // The largest reply allows 1024 bytes of text after those 44 bytes.
    EXPECT_EQ(migMaxReplySize(std::vector<T>{T::String}), 1068u);
}

TEST_F(MigCodecTest, DataReplyIsComplexWith52Bytes) {
    mach_msg_header_t request{};
    request.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
    request.msgh_id = 2000001;
    std::vector<uint32_t> reply(100, 0);
    auto* r = reinterpret_cast<mach_msg_header_t*>(reply.data());
    ASSERT_TRUE(migPackReply(request, r, 400, KERN_SUCCESS, std::vector<MigValue>{std::vector<uint8_t>{9, 8, 7}}));
    // The sum is 24 for the header, 4 for the descriptor count, 12 for the descriptor, 8 for the
    // NDR and 4 for the byte count. A successful data reply carries no return code, and the
    // complex bit tells the client which form it has.
    EXPECT_EQ(r->msgh_size, 52u);
    EXPECT_TRUE(r->msgh_bits & MACH_MSGH_BITS_COMPLEX);
    std::vector<MigValue> out;
    ASSERT_EQ(migUnpackReply(r, 400, 2000001, std::vector<T>{T::Data}, out), KERN_SUCCESS);
    EXPECT_EQ(std::get<std::vector<uint8_t>>(out[0]), (std::vector<uint8_t>{9, 8, 7}));

    // An empty result still travels as a block of length 0.
    ASSERT_TRUE(migPackReply(request, r, 400, KERN_SUCCESS, std::vector<MigValue>{std::vector<uint8_t>{}}));
    // The size matches that of the three-byte result, because the descriptor and count are present
    // whatever the length.
    EXPECT_EQ(r->msgh_size, 52u);
}

TEST_F(MigCodecTest, ReplyOfAnotherRoutineIsAMismatch) {
    mach_msg_header_t request{};
    request.msgh_id = 1000000;
    std::vector<uint32_t> reply(100, 0);
    auto* r = reinterpret_cast<mach_msg_header_t*>(reply.data());
    // This reply gets the id 1000100, while a client that called routine 2000000 waits for
    // 2000100. The mismatch is found although the value itself has the right type.
    ASSERT_TRUE(migPackReply(request, r, 400, KERN_SUCCESS, std::vector<MigValue>{int32_t(1)}));
    std::vector<MigValue> out;
    EXPECT_EQ(migUnpackReply(r, 400, 2000000, std::vector<T>{T::Int32}, out), MIG_REPLY_MISMATCH);
}

TEST_F(MigCodecTest, OversizedStringArgumentIsNotPacked) {
    std::vector<uint8_t> bytes;
    // With its NUL this string takes exactly 1024 bytes, the most a string may have. One character
    // more would need a count of 1025, which the unpacking side refuses too.
    EXPECT_TRUE(migPackRequest(1, std::vector<MigValue>{std::string(1023, 'a')}, bytes));
    EXPECT_FALSE(migPackRequest(1, std::vector<MigValue>{std::string(1024, 'a')}, bytes));
}

}  // namespace
}  // namespace kestros::wlx
