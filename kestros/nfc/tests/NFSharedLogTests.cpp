#include <gtest/gtest.h>

#include <string>

#include "kestros/log/Log.h"
#include "kestros/nfc/NFSharedLog.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::nfc;

namespace {
void logLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logLine(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    NFSharedLogLock();
    NFSharedLogv(nullptr, level, format, args);
    NFSharedLogUnlock();
    va_end(args);
}
}  // namespace

class NFSharedLogTest : public kestros::testing::DeviceTest {};

TEST_F(NFSharedLogTest, WritesEachLineAtItsLevel) {
    logLine(3, "%s %s", "prefix", "an error");
    logLine(5, "%d notices", 2);
    ASSERT_EQ(logs().messages().size(), 2u);
    EXPECT_EQ(logs().messages()[0], "prefix an error");
    EXPECT_EQ(logs().priorities()[0], 3);
    EXPECT_EQ(logs().messages()[1], "2 notices");
    EXPECT_EQ(logs().priorities()[1], 5);
}

TEST_F(NFSharedLogTest, WritesLongLinesWholeAndSkipsMaskedLevels) {
    std::string longText(3000, 'x');
    logLine(6, "%s", longText.c_str());
    ASSERT_EQ(logs().messages().size(), 1u);
    EXPECT_EQ(logs().messages()[0], longText);

    int previous = log::setlogmask(log::logUpTo(log::kNotice));
    logLine(7, "%s", "debug");
    log::setlogmask(previous);
    EXPECT_FALSE(logs().contains("debug"));
}
