// The incremental HTTP message: request header blocks, and response headers assembled across reads
// with what follows them kept as the body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/net/HttpMessage.h"

namespace kestros::net {
namespace {

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(HttpMessageTest, SerialisesRequestFieldsInOrderAndDropsSplittingOnes) {
    auto m = HttpMessage::request("ACE", *Url::parse("https://a.example.test/ace"));
    m.setHeaderField("Host", "a.example.test");
    m.setHeaderField("X-Bad", "one\r\nInjected: yes");
    m.setHeaderField("Content-Length", "1");
    m.setHeaderField("content-length", "2000000000");
    EXPECT_EQ(text(m.serializedMessage()),
              "ACE /ace HTTP/1.0\r\nHost: a.example.test\r\nContent-Length: 2000000000\r\n\r\n");
}

TEST(HttpMessageTest, AssemblesResponseHeaderAcrossReadsAndKeepsWhatFollows) {
    auto m = HttpMessage::emptyResponse();
    ASSERT_TRUE(m.appendBytes(bytes("HTTP/1.1 301 Moved\r\nLocation: https://b.exam")));
    EXPECT_FALSE(m.isHeaderComplete());
    ASSERT_TRUE(m.appendBytes(bytes("ple.test/ace\r")));
    ASSERT_TRUE(m.appendBytes(bytes("\n\r")));
    EXPECT_FALSE(m.isHeaderComplete());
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

TEST(HttpMessageTest, NamesStatusCodes) {
    EXPECT_EQ(localizedStringForStatusCode(503), "service unavailable");
    EXPECT_EQ(localizedStringForStatusCode(299), "success");
    EXPECT_EQ(localizedStringForStatusCode(999), "");
}

}  // namespace
}  // namespace kestros::net
