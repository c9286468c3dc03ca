// The incremental HTTP message: request header blocks, and response headers assembled across reads
// with what follows them kept as the body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/net/HttpMessage.h"

namespace kestros::net {
namespace {

// The span only points into `s`, so the string must outlive its use. A temporary made from a
// literal in the call lasts until that whole expression ends, which is long enough for
// `appendBytes`.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(HttpMessageTest, SerialisesRequestFieldsInOrderAndDropsSplittingOnes) {
    auto m = HttpMessage::request("ACE", *Url::parse("https://a.example.test/ace"));
    m.setHeaderField("Host", "a.example.test");
    // The line break in this value would start a header line of its own. The expected text holds
    // neither `X-Bad` nor `Injected`, so the whole field is dropped rather than trimmed.
    m.setHeaderField("X-Bad", "one\r\nInjected: yes");
    m.setHeaderField("Content-Length", "1");
    // Names match without regard to case. This replaces the value 1 set just above, and the field
    // keeps its first spelling and its place.
    m.setHeaderField("content-length", "2000000000");
    EXPECT_EQ(text(m.serializedMessage()),
              "ACE /ace HTTP/1.0\r\nHost: a.example.test\r\nContent-Length: 2000000000\r\n\r\n");
}

TEST(HttpMessageTest, AssemblesResponseHeaderAcrossReadsAndKeepsWhatFollows) {
    auto m = HttpMessage::emptyResponse();
    ASSERT_TRUE(m.appendBytes(bytes("HTTP/1.1 301 Moved\r\nLocation: https://b.exam")));
    EXPECT_FALSE(m.isHeaderComplete());
    // The cuts fall inside the field value and then between the CR and LF of a line end, so a line
    // end has to be recognised across reads.
    ASSERT_TRUE(m.appendBytes(bytes("ple.test/ace\r")));
    ASSERT_TRUE(m.appendBytes(bytes("\n\r")));
    EXPECT_FALSE(m.isHeaderComplete());
    // This LF completes the blank line begun by the CR of the previous read. The two bytes after
    // it already belong to the body.
    ASSERT_TRUE(m.appendBytes(bytes("\n\xAA\xCC")));
    ASSERT_TRUE(m.isHeaderComplete());
    EXPECT_EQ(m.statusCode(), 301);
    EXPECT_EQ(m.headerField("location"), "https://b.example.test/ace");
    EXPECT_EQ(text(m.body()), "\xAA\xCC");
}

TEST(HttpMessageTest, RejectsWhatIsNotAnHttpHeader) {
    struct Case {
        std::string input;
        int64_t code;
    } cases[] = {
        {"SMTP 220 hello\r\n\r\n", kHttpMessageMalformed},
        {"HTTP/1.1 2x0 OK\r\n\r\n", kHttpMessageMalformed},
        {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", kHttpMessageMalformed},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(kHttpMessageMaxHeaderBytes, 'a'), kHttpMessageTooLarge},
    };
    // The last case holds no final blank line. Its length alone exceeds the limit, so it must fail
    // at once and not wait for more input.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        auto m = HttpMessage::emptyResponse();
        auto s = m.appendBytes(bytes(c.input));
        ASSERT_FALSE(s);
        EXPECT_TRUE(s.error().is(kHttpMessageErrorDomain, c.code));
        EXPECT_FALSE(m.isHeaderComplete());
        EXPECT_FALSE(m.appendBytes(bytes("HTTP/1.1 200 OK\r\n\r\n"))) << "a failed message takes no more";
    }
}

TEST(HttpMessageTest, CollectsARequestHeaderInPiecesAndSerialisesItWithChangedFields) {
    auto m = HttpMessage::emptyRequest();
    ASSERT_TRUE(m.appendBytes(bytes("POST /ace HT")));
    // The spaces around `old` are stripped from the value, and the trailing CR has to wait for the
    // LF in the next piece.
    ASSERT_TRUE(m.appendBytes(bytes("TP/1.1\r\nHost: a.example.test\r\nX-Kind:  old \r")));
    EXPECT_FALSE(m.isHeaderComplete());
    ASSERT_TRUE(m.appendBytes(bytes("\n\r\n\x01\x02")));
    ASSERT_TRUE(m.isHeaderComplete());
    EXPECT_EQ(m.method(), "POST");
    EXPECT_EQ(m.target(), "/ace");
    EXPECT_EQ(m.headerField("x-kind"), "old");
    EXPECT_EQ(text(m.body()), "\x01\x02");
    // A changed field stays where it was and a new one goes to the end. The serialised text ends
    // at the blank line, without the two body bytes collected so far.
    m.setHeaderField("X-Kind", "new");
    m.setHeaderField("X-Added", "1");
    EXPECT_EQ(text(m.serializedMessage()),
              "POST /ace HTTP/1.1\r\nHost: a.example.test\r\nX-Kind: new\r\nX-Added: 1\r\n\r\n");
    // Once the header is complete, further bytes go straight to the body, here 2 + 4 = 6 in all.
    ASSERT_TRUE(m.appendBytes(bytes("more")));
    EXPECT_EQ(text(m.body()), "\x01\x02more");
}

TEST(HttpMessageTest, RejectsWhatIsNotARequestHeader) {
    // Each input is wrong in one way: a status line, an unsupported version, no version, a
    // lower-case method, a control byte in the target, a space in a field name, a bare CR in a
    // value, and too many bytes. The literal holding `\x01` is split so that the `b` is not read
    // as part of the hex escape.
    const std::string cases[] = {
        "HTTP/1.1 200 OK\r\n\r\n",
        "POST /ace HTTP/2\r\n\r\n",
        "POST /ace\r\n\r\n",
        "post /ace HTTP/1.1\r\n\r\n",
        "POST /a\x01" "b HTTP/1.1\r\n\r\n",
        "POST /ace HTTP/1.1\r\nBad Name: v\r\n\r\n",
        "POST /ace HTTP/1.1\r\nX: a\rb\r\n\r\n",
        "POST /ace HTTP/1.1\r\nX: " + std::string(kHttpMessageMaxHeaderBytes, 'a'),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.substr(0, 40));
        auto m = HttpMessage::emptyRequest();
        ASSERT_FALSE(m.appendBytes(bytes(c)));
        EXPECT_FALSE(m.isHeaderComplete());
    }
    // One made to be sent takes nothing.
    auto sent = HttpMessage::request("GET", Url{});
    EXPECT_FALSE(sent.appendBytes(bytes("x")));
}

TEST(HttpMessageTest, NamesStatusCodes) {
    EXPECT_EQ(localizedStringForStatusCode(503), "service unavailable");
    // 299 has no text of its own and falls back to the one for its class, while 999 belongs to no
    // class and gives an empty string.
    EXPECT_EQ(localizedStringForStatusCode(299), "success");
    EXPECT_EQ(localizedStringForStatusCode(999), "");
}

}  // namespace
}  // namespace kestros::net
