#include "QRM/Source/Common/QRMStatsLog.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1000000000;

class QRMStatsLogTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // 2026-12-21 noon, local time.
        setLocal(2026, 12, 21, 12, 0, 0);
    }
    void TearDown() override {
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }
    void setLocal(int y, int mo, int d, int h, int mi, int s) {
        struct tm tm {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        clock().setWall(static_cast<int64_t>(mktime(&tm)) * kSecond);
    }
    static std::string read(const std::string& path) {
        auto r = kestros::root::readFile(path);
        return r.ok() ? r.value() : std::string("<missing>");
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text.substr(start, nl - start));
        return out;
    }
};

TEST_F(QRMStatsLogTest, TimeZonePrintsWholeHoursWithAWestSignFromOneHour) {
    struct Case {
        int minutes;
        bool dst;
        const char* text;
    };
    const Case cases[] = {
        {-330, false, "-0500 ST"}, {330, false, "+0500 ST"}, {-30, false, "+0000 ST"},
        {-59, false, "+0000 ST"},  {-60, false, "-0100 ST"}, {-90, false, "-0100 ST"},
        {0, false, "+0000 ST"},    {60, true, "+0100 DST"},  {-420, true, "-0700 DST"},
    };
    for (const Case& c : cases) EXPECT_EQ(QRMStatsLog::formatTimeZone(c.minutes, c.dst), c.text) << c.minutes;
}

TEST_F(QRMStatsLogTest, NewLiveFileGetsHeaderAndLinesAfterFlush) {
    // The header's versions are the radio module's, never the device's build.
    kestros::device::setAnswerForTests("BuildVersion", kestros::plist::Value("23A100"));
    auto& log = QRMStatsLog::instance();
    log.log(5, "call ended after %d s", 42);
    log.flush();
    auto l = lines(read(log.livePath()));
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "Version=4");
    EXPECT_EQ(l[1].rfind("IncidentIdentifier=", 0), 0u);
    EXPECT_EQ(l[1].size(), std::string("IncidentIdentifier=").size() + 36);
    EXPECT_EQ(l[2].rfind("Date=2026-12-21;AP=;BB=;Model=", 0), 0u) << l[2];
    EXPECT_EQ(l[2].find("23A100"), std::string::npos) << l[2];
    EXPECT_NE(l[2].find(";Machine="), std::string::npos);
    EXPECT_NE(l[3].find("12:00:00 "), std::string::npos) << l[3];
    EXPECT_NE(l[3].find(" [clm] call ended after 42 s"), std::string::npos) << l[3];
}

TEST_F(QRMStatsLogTest, OverlongLineIsCutAndMarked) {
    auto& log = QRMStatsLog::instance();
    log.log(5, "%s", std::string(300, 'x').c_str());
    log.flush();
    auto l = lines(read(log.livePath()));
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[3].size(), 253u);
    EXPECT_EQ(l[4], "<PREVIOUS MESSAGE TRUNCATED>");
}

TEST_F(QRMStatsLogTest, FirstLineAfterMidnightRotatesToDatedFile) {
    auto& log = QRMStatsLog::instance();
    log.log(5, "yesterday");
    setLocal(2026, 12, 22, 0, 0, 5);
    log.log(5, "today");
    log.flush();
    std::string dated = read(log.datedPath(2026, 12, 21));
    EXPECT_NE(dated.find("Date=2026-12-21;"), std::string::npos);
    EXPECT_NE(dated.find("yesterday"), std::string::npos);
    EXPECT_EQ(dated.find("today"), std::string::npos);
    auto l = lines(read(log.livePath()));
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "Version=4");
    EXPECT_EQ(l[2].rfind("Date=2026-12-22;", 0), 0u);
    EXPECT_NE(l[3].find("today"), std::string::npos);
}

TEST_F(QRMStatsLogTest, SameDayLiveFileIsReused) {
    QRMStatsLog::instance().log(5, "first run");
    QRMStatsLog::instance().flush();
    kestros::resetSingletonsForTests();
    auto& log = QRMStatsLog::instance();
    log.log(5, "second run");
    log.flush();
    auto l = lines(read(log.livePath()));
    ASSERT_EQ(l.size(), 5u);
    EXPECT_NE(l[3].find("first run"), std::string::npos);
    EXPECT_NE(l[4].find("second run"), std::string::npos);
}

TEST_F(QRMStatsLogTest, LiveFileWithoutHeaderIsReplaced) {
    std::string live = QRMStatsLog::instance().livePath();
    kestros::resetSingletonsForTests();
    std::ofstream(live) << "garbage\n";
    auto& log = QRMStatsLog::instance();
    log.flush();
    EXPECT_EQ(lines(read(live))[0], "Version=4");
}

TEST_F(QRMStatsLogTest, DisabledByPropertyWritesNothing) {
    ASSERT_TRUE(QRMPersistentProperties::setString("QRMStatsLog::fEnabled", "0x0"));
    auto& log = QRMStatsLog::instance();
    EXPECT_FALSE(log.isEnabled());
    log.log(5, "dropped");
    log.flush();
    EXPECT_FALSE(fs::exists(log.livePath()));
}

TEST_F(QRMStatsLogTest, FullBufferFlushesBeforeTheLine) {
    auto& log = QRMStatsLog::instance();
    const std::string text(200, 'y');
    for (int i = 0; i < 100; ++i) log.log(5, "%03d %s", i, text.c_str());
    // Without a flush, only whole buffers reached the file.
    std::string partial = read(log.livePath());
    EXPECT_NE(partial.find("000 "), std::string::npos);
    EXPECT_EQ(partial.find("099 "), std::string::npos);
    log.flush();
    auto l = lines(read(log.livePath()));
    ASSERT_EQ(l.size(), 103u);
    EXPECT_NE(l[102].find("099 "), std::string::npos);
}

}  // namespace
