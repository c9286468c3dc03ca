/*
 * Sends messages through ATQLog, ATQLogHex and the installed logger, then checks the types and
 * texts that come out. The fixture installs a callback that stores them in a vector, so tests read
 * results back in call order. Later tests swap that logger for a subclass or for none, which moves
 * the output elsewhere.
 */
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/atq/ATQLogger.h"
#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class LoggerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The text arrives as a view, so it is copied before the callback returns.
        ATQLogger::instantiate([this](int type, std::string_view text) { got.emplace_back(type, std::string(text)); });
    }
    std::vector<std::pair<int, std::string>> got;
};

TEST_F(LoggerTest, CallbackReceivesTypeAndFormattedText) {
    ATQLog(kestros::atq::kATQLogSend, "AT+CFUN=%d", 1);
    ATQLogger::instance()->log(kestros::atq::kATQLogRecv, 0, "OK %s", "done");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::make_pair(1, std::string("AT+CFUN=1")));
    EXPECT_EQ(got[1], std::make_pair(0, std::string("OK done")));
}

TEST_F(LoggerTest, HexDumpsTheGivenRangeWithTheLabel) {
    const uint8_t bytes[] = {0x41, 0x54, 0x0d, 0x0a, 0xff};
    // 1 and 4 bound a half-open range: bytes 1 to 3 are dumped, whereas a length of 4 would have
    // added ff.
    ATQLogger::instance()->logHex(9, nullptr, "tx", 0, 1, bytes, 4);
    ATQLogHex(4, "PDS", "rx", bytes, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, "tx [54 0d 0a]");
    EXPECT_EQ(got[1].second, "PDS: rx []");
}

TEST_F(LoggerTest, LongTextsAndDumpsAreBounded) {
    std::string big(100000, 'a');
    ATQLog(2, "%s", big.c_str());
    std::vector<uint8_t> bytes(10000, 1);
    ATQLogHex(2, "", "big", bytes.data(), bytes.size());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second.size(), kestros::atq::kATQMaxLogText);
    // The note gives the full input size, although the dump itself is cut.
    EXPECT_NE(got[1].second.find("... (10000 bytes)"), std::string::npos);
}

// Keeps each message as type, colon and text, so type 3 with "timer 5" becomes "3:timer 5".
class SubclassLogger : public ATQLogger {
public:
    using ATQLogger::log;
    std::vector<std::string> lines;
    void log(int type, const char* format, ...) override {
        va_list ap;
        va_start(ap, format);
        char buf[256];
        vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        lines.push_back(std::to_string(type) + ":" + buf);
    }
};

TEST_F(LoggerTest, InstalledSubclassTakesTheLibrarysMessages) {
    auto logger = std::make_shared<SubclassLogger>();
    ATQLogger::instantiate(logger);
    ATQLog(3, "timer %u", 5u);
    EXPECT_EQ(logger->lines, std::vector<std::string>{"3:timer 5"});
    EXPECT_TRUE(got.empty());
}

TEST_F(LoggerTest, WithoutALoggerMessagesGoToTheSystemLog) {
    ATQLogger::instantiate(std::shared_ptr<ATQLogger>());
    // setlogmask returns the previous mask, which is put back once the message is sent.
    int old = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    ATQLog(5, "unrouted %d", 1);
    kestros::log::setlogmask(old);
    EXPECT_TRUE(logs().contains("atq[5]: unrouted 1"));
}

}  // namespace
