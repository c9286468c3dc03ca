#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "kestros/log/Log.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Util/trelvo_log.h"
#include "kestros/net/PlatformAddress.h"

namespace {

using kestros::plist::Value;

class TrelvoLogTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A mask of 0 asks setlogmask for the current mask without changing it.
        previousMask_ = kestros::log::setlogmask(0);
    }
    void TearDown() override {
        // The level goes back first, because setting it also changes the log mask; the saved mask
        // then has the last word.
        trelvo_log_set_level(6, false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    int previousMask_ = 0;
};

TEST_F(TrelvoLogTest, LevelZeroMeansInfoAndNegativeMeansNothing) {
    trelvo_log_set_level(0, false);
    EXPECT_EQ(trelvo_log_current_level(), 6);
    EXPECT_FALSE(trelvo_log_debug_enabled());
    // A negative level becomes 0. The second argument switches datapath logging by itself, even at
    // this level.
    trelvo_log_set_level(-3, true);
    EXPECT_EQ(trelvo_log_current_level(), 0);
    EXPECT_TRUE(trelvo_log_datapath_enabled());
}

TEST_F(TrelvoLogTest, DebugLevelLetsDebugLinesThroughAndSetsTheFilter) {
    trelvo_log_set_level(7, false);
    EXPECT_EQ(trelvo_log_client_filter(), 0x1FFu);
    // One bit for each priority from 0 to 7 gives 0xFF, and a mask of 0 only reads it.
    EXPECT_EQ(kestros::log::setlogmask(0), 0xFF);
    EXPECT_TRUE(trelvo_log_debug_enabled());
    trelvo_log(TRELVO_LOG_DEBUG, "%s hello %d", "probe", 42);
    EXPECT_TRUE(logs().contains("probe hello 42"));
    // "From 6" holds only if the level is 6 on entry, which TearDown sees to after each test.
    EXPECT_TRUE(logs().contains("trelvo_log_set_level meshold changing log level from 6 to 7"));
}

TEST_F(TrelvoLogTest, LinesAboveTheLevelAreNotWritten) {
    trelvo_log_set_level(5, false);
    // Info is level 6: at notice level its test answers no, as the writer would drop the line.
    EXPECT_FALSE(trelvo_log_info_enabled());
    EXPECT_TRUE(trelvo_log_level_enabled(TRELVO_LOG_NOTICE));
    trelvo_log(TRELVO_LOG_INFO, "%s not written", "probe");
    trelvo_log(TRELVO_LOG_NOTICE, "%s written", "probe");
    EXPECT_FALSE(logs().contains("probe not written"));
    EXPECT_TRUE(logs().contains("probe written"));
    trelvo_log_set_level(6, false);
    EXPECT_TRUE(trelvo_log_info_enabled());
}

kestros::net::kernel::sockaddr_in v4(const uint8_t a[4], uint16_t port) {
    kestros::net::kernel::sockaddr_in sa{};
    sa.sin_len = sizeof sa;
    sa.sin_family = kestros::net::kernel::kFamilyInet;
    sa.sin_port = htons(port);
    memcpy(sa.sin_addr, a, 4);
    return sa;
}

TEST_F(TrelvoLogTest, FormatsSocketAddresses) {
    const uint8_t a[4] = {192, 0, 2, 7};
    auto in = v4(a, 8080);
    kestros::net::kernel::sockaddr_in6 in6{};
    in6.sin6_len = sizeof in6;
    in6.sin6_family = kestros::net::kernel::kFamilyInet6;
    in6.sin6_port = htons(443);
    in6.sin6_addr[0] = 0x20;
    in6.sin6_addr[1] = 0x01;
    in6.sin6_addr[2] = 0x0d;
    in6.sin6_addr[3] = 0xb8;
    in6.sin6_addr[15] = 1;
    // Eight bytes are the header alone, with no name and no address, so the index is all there is
    // to print.
    kestros::net::kernel::sockaddr_dl indexOnly{};
    indexOnly.sdl_len = 8;
    indexOnly.sdl_family = kestros::net::kernel::kFamilyLink;
    indexOnly.sdl_index = 4;
    kestros::net::kernel::sockaddr_dl named{};
    named.sdl_len = sizeof named;
    named.sdl_family = kestros::net::kernel::kFamilyLink;
    named.sdl_index = 9;
    // sdl_data holds the name first and the address right after it: three bytes "en0", then a4 and
    // 0b. They print as "a4:b%en0", the address bytes in hex without leading zeros, and the name
    // is used in place of index 9.
    named.sdl_nlen = 3;
    named.sdl_alen = 2;
    memcpy(named.sdl_data, "en0\xa4\x0b", 5);
    uint8_t local[16] = {16, kestros::net::kernel::kFamilyLocal};
    memcpy(local + 2, "/var/run/x", 10);
    // Length 2 covers the length and family bytes and leaves no path. The next record claims only
    // 1 byte, too few even for its family.
    uint8_t shortLocal[4] = {2, kestros::net::kernel::kFamilyLocal};
    uint8_t tooShort[4] = {1, kestros::net::kernel::kFamilyInet};
    uint8_t other[4] = {4, 77};
    // Index 0 with no name and no address leaves nothing to show, unlike the index-only record
    // above.
    kestros::net::kernel::sockaddr_dl empty{};
    empty.sdl_len = 8;
    empty.sdl_family = kestros::net::kernel::kFamilyLink;
    // A length too short for the name and address it claims: marked, then printed as far as the
    // record's own bytes go.
    kestros::net::kernel::sockaddr_dl truncated{};
    // Nine bytes cover the header and one address byte, while sdl_alen claims three. There is no
    // name, so the index follows the percent sign.
    truncated.sdl_len = 9;
    truncated.sdl_family = kestros::net::kernel::kFamilyLink;
    truncated.sdl_index = 2;
    truncated.sdl_alen = 3;
    memcpy(truncated.sdl_data, "\x0a\x1b\xc2", 3);

    // IPv4 puts the port after a colon and IPv6 after a dot, as colons are already part of an IPv6
    // address.
    struct Case {
        const void* address;
        const char* expected;
    } cases[] = {
        {&in, "192.0.2.7:8080"},     {&in6, "2001:db8::1.443"}, {&indexOnly, "4"},
        {&named, "a4:b%en0"},       {local, "/var/run/x"},     {shortLocal, "<invalid>"},
        {tooShort, "<invalid>"},    {other, "<unsupported af: 77>"}, {&empty, "<invalid>"},
        {&truncated, "<invalid>a:1b:c2%2"},
        {nullptr, "<NULL>"},
    };
    for (const auto& c : cases) EXPECT_EQ(trelvo_format("%N", c.address), c.expected);
}

const char* noInterfaces(unsigned, char*) { return nullptr; }
const char* oneInterface(unsigned index, char* buffer) {
    if (index != 3) return nullptr;
    strcpy(buffer, "pdp_ip0");
    return buffer;
}

TEST_F(TrelvoLogTest, InterfaceIndexPrintsTheNameOrTheNumber) {
    trelvo_log_set_interface_name_function(&noInterfaces);
    EXPECT_EQ(trelvo_format("if %I", 12u), "if 12");
    trelvo_log_set_interface_name_function(&oneInterface);
    EXPECT_EQ(trelvo_format("%I/%I", 3u, 5u), "pdp_ip0/5");
}

TEST_F(TrelvoLogTest, StandardConversionsKeepTheirArguments) {
    // The conversions draw on one argument list, so each must take exactly its own size or the
    // later ones go wrong. The long long, the size_t and the star test this; the star takes 4 as
    // the width and then prints 9 as "   9".
    EXPECT_EQ(trelvo_format("%s=%5.2f %lld %zu %x %c %% %-3d|%*d", "v", 3.14159, -5ll, size_t(7), 255u, 'q', 1, 4, 9),
              "v= 3.14 -5 7 ff q % 1  |   9");
}

TEST_F(TrelvoLogTest, ObjectsDumpWithHiddenPasswords) {
    // The dump starts on a new line, indents two spaces for each level and labels array elements
    // by index. A password's key stays visible while its value is replaced, and an empty
    // dictionary says so.
    Value dict = Value::dictionary({
        {"name", Value("north")},
        {"Password", Value("s3cret")},
        {"on", Value(true)},
        {"count", Value(int32_t(3))},
        {"list", Value::array({Value(int64_t(5)), Value::dictionary({})})},
    });
    std::string text = trelvo_format("%@", &dict);
    EXPECT_EQ(text,
              "\n  name : north\n  Password : <hidden>\n  on : True\n  count : (Int) 3\n  list\n"
              "    0 : (LongLong) 5\n    1\n      <empty>");
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(trelvo_format("%@", static_cast<const Value*>(nullptr)), "<NULL>");
}

TEST_F(TrelvoLogTest, NinthConversionReusesTheFirstBuffer) {
    std::vector<Value> numbers;
    for (int i = 0; i < 9; ++i) numbers.push_back(Value(int32_t(i)));
    std::vector<const char*> texts;
    for (const auto& n : numbers) texts.push_back(trelvo_cf_cstring(&n));
    // Results come from eight buffers used in turn, so a returned pointer keeps its text only
    // until the eighth conversion after it. Here texts[0] already reads "(Int) 8".
    EXPECT_EQ(texts[8], texts[0]);
    EXPECT_STREQ(texts[8], "(Int) 8");
    for (int i = 1; i < 8; ++i) EXPECT_NE(texts[i], texts[0]);
}

TEST_F(TrelvoLogTest, CStringsOfScalars) {
    Value s("plain"), t(true), d(2.5), data = Value::data(kestros::plist::Bytes{'h', 'i'});
    // Compares pointers, not text: a string value hands out its own storage, so the result lives
    // no longer than the value.
    EXPECT_EQ(trelvo_cf_cstring(&s), s.stringValue().c_str());
    EXPECT_STREQ(trelvo_cf_cstring(&t), "true");
    EXPECT_STREQ(trelvo_cf_cstring(&d), "(Double) 2.500000");
    EXPECT_STREQ(trelvo_cf_cstring(&data), "hi");
    EXPECT_STREQ(trelvo_cf_cstring(nullptr), "NULL");
}

TEST_F(TrelvoLogTest, ConversionsAreCappedAndFailuresShowQuestionMarks) {
    Value longData = Value::data(kestros::plist::Bytes(600, 'x'));
    Value withNul = Value::data(kestros::plist::Bytes{'a', 0, 'b'});
    // 600 bytes are cut to 511 characters. Data with a zero byte inside cannot be shown whole as a
    // C string, and gives question marks instead.
    EXPECT_EQ(std::string(trelvo_cf_cstring(&longData)), std::string(511, 'x'));
    EXPECT_STREQ(trelvo_cf_cstring(&withNul), "???");
}

// A backtrace maker appends to the text it is given, and returns false when it has none.
bool noBacktrace(std::string*) { return false; }
bool oneFrame(std::string* text) {
    *text += "\n#1 probe_frame";
    return true;
}

TEST_F(TrelvoLogTest, ErrorsCarryABacktraceOrSayThereIsNone) {
    struct Case {
        trelvo_backtrace_function maker;
        const char* expected;
    } cases[] = {
        {&oneFrame, "probe failed, dumping backtrace:\n#1 probe_frame"},
        {&noBacktrace, "probe failed, no backtrace"},
    };
    for (const auto& c : cases) {
        trelvo_log_set_backtrace_function(c.maker);
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s failed", "probe");
        EXPECT_TRUE(logs().contains(c.expected)) << c.expected;
    }
    // Null brings back the platform's own backtrace, whose frames vary, so only the heading is
    // checked.
    trelvo_log_set_backtrace_function(nullptr);
    trelvo_log_backtrace(TRELVO_LOG_ERR, "%s platform", "probe");
    EXPECT_TRUE(logs().contains("probe platform, dumping backtrace:\n"));
}

TEST_F(TrelvoLogTest, AppendFormatGrowsAndRefusesNullArguments) {
    // The text has to start as null or malloc'd memory. Appending may move it, hence the pointer
    // to the pointer, and the caller frees the result.
    char* text = nullptr;
    trelvo_append_format(&text, "%s", "one");
    trelvo_append_format(&text, ", %d", 2);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "one, 2");
    free(text);
    trelvo_append_format(nullptr, "%s", "x");
    EXPECT_TRUE(logs().contains("trelvo_append_format called with null buffer"));
    char* other = nullptr;
    // A null format is logged and leaves the pointer as it was, so there is nothing to free.
    trelvo_append_format(&other, nullptr);
    EXPECT_TRUE(logs().contains("trelvo_append_format called with null format"));
    EXPECT_EQ(other, nullptr);
}

}  // namespace
