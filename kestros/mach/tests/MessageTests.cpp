// Golden bytes of the message shapes the programs exchange, and the bounds of the readers.

#include <gtest/gtest.h>

#include "kestros/mach/Message.h"

namespace kestros::mach {
namespace {

std::string hex(const std::vector<uint8_t>& b) { return toHex(b); }
std::string hex(const void* p, size_t n) { return toHex({static_cast<const uint8_t*>(p), n}); }

// Three different names, so that a swapped field shows in the golden bytes; 0x103 appears there as
// 03010000, low byte first.
constexpr mach_port_t kRemote = 0x103, kLocal = 0x203, kPort = 0x303;

// The size is 24 for the header, 4 for the descriptor count and 12 for the descriptor. The writer
// is given bits without the complex flag, so its presence in the output shows that body() sets it.
TEST(MessageLayout, CheckInRequestCarriesOnePortDescriptorIn40Bytes) {
    MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE), kRemote, kLocal, 4792174);
    w.body().port(kPort, MACH_MSG_TYPE_COPY_SEND);
    EXPECT_EQ(hex(w.finish()),
              "13150080"   // bits: copy-send remote, make-send-once local, complex
              "28000000"   // size 40
              "03010000"   // remote: the service port
              "03020000"   // local: the reply port
              "00000000"   // voucher
              "6e1f4900"   // id 4792174
              "01000000"   // one descriptor
              "03030000"   // port name
              "00000000"   // padding
              "00001300"); // disposition 19 in bits 16-23, type 0 (port)
}

// An error reply is 24 bytes of header, 8 of NDR and 4 of return code. The request's local
// disposition must not leak into the reply's bits, as the reply names no local port.
TEST(MessageLayout, ErrorReplyIs36BytesWithIdPlus100) {
    mach_msg_header_t request{MACH_MSGH_BITS(MACH_MSG_TYPE_PORT_SEND_ONCE, MACH_MSG_TYPE_PORT_SEND), 24, kRemote,
                              kLocal, 0, 2000109};
    mig_reply_error_t reply{};
    fillErrorReply(request, reply, MIG_BAD_ID);
    EXPECT_EQ(hex(&reply, sizeof reply),
              "12000000"           // bits: the request's remote disposition only (move-send-once)
              "24000000"           // size 36
              "03010000"           // remote: the request's reply port
              "00000000"           // no local port
              "00000000"           // voucher
              "51851e00"           // id 2000109 + 100
              "0000000001000000"   // NDR record
              "d1feffff");         // -303
}

// 24 for the header, 4 for the count, 12 for the descriptor, 8 for NDR and 4 for the integer make
// 52, or 0x34. The seven bytes themselves are not part of the message.
TEST(MessageLayout, OutOfLineReplyIs52Bytes) {
    MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0), kRemote, 0, 2000001 + 100);
    w.body().ool(0x10000, 7).ndr().uint32(7);
    EXPECT_EQ(hex(w.finish()),
              "12000080" "34000000" "03010000" "00000000" "00000000" "e5841e00"
              "01000000"           // descriptor count
              "00000100"           // address
              "07000000"           // size
              "00010001"           // not deallocated, virtual copy, type 1
              "0000000001000000"   // NDR record
              "07000000");         // byte count
}

// The text starts at 40 and its 6 bytes are padded to 8, which gives a size of 48, or 0x30. The
// count keeps the unpadded 6, so a reader can tell the text from its padding.
TEST(MessageLayout, StringRequestHasOffsetCountAndPaddedBytes) {
    MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE), kRemote, kLocal, 2000003);
    w.ndr();
    ASSERT_TRUE(w.string("com.a"));
    EXPECT_EQ(hex(w.finish()),
              "13150000" "30000000" "03010000" "03020000" "00000000" "83841e00"
              "0000000001000000"   // NDR 24-31
              "00000000"           // offset word 32
              "06000000"           // count 36: 5 bytes and the NUL
              "636f6d2e61000000"); // bytes from 40, padded to 4
}

// Five 4-byte values follow the 32 bytes of header and NDR, which makes 52. The out-of-line reply
// has the same size, so only the complex bit tells the two shapes apart.
TEST(MessageLayout, ScalarReplyOfRoutine2000045Is52Bytes) {
    MessageWriter w(MACH_MSG_TYPE_MOVE_SEND_ONCE, kRemote, 0, 2000145);
    w.ndr().int32(0).float32(1.5f).float32(-2.0f).boolean(true).boolean(false);
    EXPECT_EQ(hex(w.finish()),
              "12000000" "34000000" "03010000" "00000000" "00000000" "11851e00"
              "0000000001000000" "00000000"
              "0000c03f" "000000c0"   // float32 1.5, -2.0
              "01000000" "00000000"); // booleans in 4-byte slots
}

// A fixed array takes its full length in the message whatever the text, rounded up to 4 bytes, and
// its last byte is kept for the NUL. Of the 2000 characters given for an array of 1024, at most
// 1023 can stay.
TEST(MessageLayout, FixedCharArraysAreTruncatedTerminatedAndPadded) {
    struct Case {
        size_t array;
        std::string text;
        size_t size;
        std::string body;
    } cases[] = {
        {256, "tok", 24 + 8 + 256, "746f6b00"},
        {1024, std::string(2000, 'x'), 24 + 8 + 1024, "78787878"},
        {3, "abcdef", 24 + 8 + 4, "61620000"},  // 2 chars, NUL, pad
    };
    for (const auto& c : cases) {
        MessageWriter w(0x1513, kRemote, kLocal, 5781576);
        w.ndr().chars(c.text, c.array);
        const auto& b = w.finish();
        // Fatal, because the checks below index into the bytes and would read past a shorter
        // message.
        ASSERT_EQ(b.size(), c.size) << c.array;
        EXPECT_EQ(hex(b.data() + 32, 4), c.body) << c.array;
        // The array begins at 32, so for a length of 3 this is byte 34, just after the two
        // characters that were kept.
        EXPECT_EQ(b[32 + c.array - 1], 0) << "always terminated";
    }
    // The largest request of the privileged helper: char path[1024].
    MessageWriter w(0x1513, kRemote, kLocal, 5781576);
    w.ndr().chars("/var/x", 1024);
    EXPECT_EQ(w.finish().size(), 1056u);
}

// 24 header, 4 count, 12 descriptor, 8 NDR, two arrays of 256 and a 4-byte integer add up to 564.
// The descriptor follows the count at byte 28; its three words are address, size and flags.
TEST(MessageLayout, PreferenceWriteRequestIs564Bytes) {
    MessageWriter w(0x80001513, kRemote, kLocal, 8683555);
    w.body().ool(0x20000, 1).ndr().chars("com.app", 256).chars("key", 256).int32(1);
    const auto& b = w.finish();
    EXPECT_EQ(b.size(), 564u);
    EXPECT_EQ(hex(b.data() + 28, 12), "00000200" "01000000" "00010001");
}

TEST(MessageStrings, CountBoundsAreEnforced) {
    // The limit of 1024 includes the NUL: 1023 characters just fit, while 1024 would need a count
    // of 1025 and the writer refuses them.
    EXPECT_TRUE(MessageWriter(0, 0, 0, 1).string(std::string(1023, 'a')));
    EXPECT_FALSE(MessageWriter(0, 0, 0, 1).string(std::string(1024, 'a')));

    // Built by hand, since the writer would not produce such counts. The stated count and the
    // bytes really present are set apart from each other, and the 'a' filling means there is no
    // NUL unless one is asked for.
    auto request = [](uint32_t count, size_t bytes, bool nul) {
        std::vector<uint8_t> m(24 + 8 + 8 + round_msg(uint32_t(bytes)), 'a');
        mach_msg_header_t h{0, uint32_t(m.size()), 0, 0, 0, 2000003};
        std::memcpy(m.data(), &h, sizeof h);
        std::memcpy(m.data() + 24, &NDR_record, 8);
        uint32_t zero = 0;
        std::memcpy(m.data() + 32, &zero, 4);
        std::memcpy(m.data() + 36, &count, 4);
        if (nul && bytes) m[40 + bytes - 1] = 0;
        return m;
    };
    struct Case {
        const char* what;
        uint32_t count;
        size_t bytes;
        bool nul;
        kern_return_t expected;
    } cases[] = {
        {"1023 characters and the NUL fit", 1024, 1024, true, KERN_SUCCESS},
        {"count 1025 is refused", 1025, 1028, true, MIG_BAD_ARGUMENTS},
        {"no NUL within the count", 8, 8, false, MIG_BAD_ARGUMENTS},
        {"count past the end of the message", 64, 8, true, MIG_BAD_ARGUMENTS},
    };
    for (const auto& c : cases) {
        auto m = request(c.count, c.bytes, c.nul);
        MessageReader r(m.data(), m.size());
        // The string follows the NDR record, so the reader must step over that first.
        ASSERT_TRUE(r.ndr());
        std::string s;
        EXPECT_EQ(r.string(s), c.expected) << c.what;
        if (c.expected == KERN_SUCCESS) {
            // The count of 1024 includes the NUL, the resulting string does not.
            EXPECT_EQ(s.size(), 1023u);
        }
    }
}

// The limit is the size in the header, not that of the buffer. 28 bytes leave room for one integer
// after the header; the second read fails although 36 more bytes are there, and the failure stays
// visible in ok().
TEST(MessageReaderBounds, NeverReadsPastTheHeaderSize) {
    std::vector<uint8_t> m(64, 0);
    mach_msg_header_t h{0, 28, 0, 0, 0, 1};  // claims 28 of the 64 bytes
    std::memcpy(m.data(), &h, sizeof h);
    MessageReader r(m.data(), m.size());
    int32_t v;
    EXPECT_TRUE(r.int32(v));
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(r.int32(v));
    EXPECT_FALSE(r.ok());
    // Ten bytes cannot hold the 24-byte header, so the reader is unusable from the start.
    MessageReader tooShort(m.data(), 10);
    EXPECT_FALSE(tooShort.ok());
}

// The whole start time travels, its high half in word 6: a process that later takes the pid has a
// start time that differs, maybe only in that half.
TEST(AuditTrailer, TheSendersTokenCarriesItsWholeStartTime) {
    const uint64_t started = (uint64_t(0x12) << 32) | 0x3456789A;
    const audit_token_t token = auditTokenOfSender(501, 20, 4321, started);
    EXPECT_EQ(audit_token_to_pid(token), 4321u);
    EXPECT_EQ(token.val[1], 501u);
    EXPECT_EQ(token.val[2], 20u);
    EXPECT_EQ(token.val[6], 0x12u);
    EXPECT_EQ(token.val[7], 0x3456789Au) << "word 7 stays the pid version";
    EXPECT_EQ(audit_token_to_start_time(token), started);
    // Adding 2^32 turns word 6 from 0x12 into 0x13 and leaves word 7 as it was, so a comparison of
    // the low half alone would miss the difference.
    EXPECT_NE(audit_token_to_start_time(auditTokenOfSender(501, 20, 4321, started + (uint64_t(1) << 32))), started);
}

TEST(AuditTrailer, TokenIsReadAtTrailerOffset20OnlyForFormat0OfAtLeast32Bytes) {
    struct Case {
        uint32_t type;
        uint32_t size;
        bool found;
    } cases[] = {{0, 52, true}, {0, 32, true}, {0, 20, false}, {1, 52, false}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(26 + 2 + 52, 0);  // message of 26 bytes: trailer at 28
        mach_msg_header_t h{0, 26, 0, 0, 0, 1};
        std::memcpy(buf.data(), &h, sizeof h);
        mach_msg_audit_trailer_t t{};
        t.msgh_trailer_type = c.type;
        t.msgh_trailer_size = c.size;
        // Each word gets its own value, so the result shows which one was read: the pid is word 5,
        // hence 105. A trailer that is not accepted gives a token with pid 0.
        for (uint32_t i = 0; i < 8; ++i) t.msgh_audit.val[i] = 100 + i;
        std::memcpy(buf.data() + 28, &t, sizeof t);
        audit_token_t token = auditTokenFromTrailer(reinterpret_cast<mach_msg_header_t*>(buf.data()), buf.size());
        EXPECT_EQ(audit_token_to_pid(token), c.found ? 105u : 0u) << c.type << "/" << c.size;
    }
    // A trailer behind the 24-byte message would end at 76, but the buffer stops at 40. The result
    // must be an empty token, not a read past the end.
    std::vector<uint8_t> shortBuf(40, 0);
    mach_msg_header_t h{0, 24, 0, 0, 0, 1};
    std::memcpy(shortBuf.data(), &h, sizeof h);
    EXPECT_EQ(audit_token_to_pid(auditTokenFromTrailer(reinterpret_cast<mach_msg_header_t*>(shortBuf.data()),
                                                       shortBuf.size())),
              0u);
}

}  // namespace
}  // namespace kestros::mach
