#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "kestros/device/DeviceInfo.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/PivantaBTLEItem.h"
#include "trailmand/Server/TRKDebugLoggingConnector.h"

namespace trailmand {
namespace {

std::vector<std::string> linesOf(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DebugLoggingConnectorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(true));
    }
    TRKPivantaItemPtr item() {
        auto i = std::make_shared<TRKPivantaItem>(*kestros::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                                                  TRKSuggestedActionTypeUserActivity, std::nullopt);
        i->setTitle("Trail to Mount Orvel");
        i->setBundleIdentifier("com.example.hikes");
        i->setEncodedUserInfo(Bytes{0xde, 0xad, 0xbe, 0xef, 0x01});
        return i;
    }
};

TEST_F(DebugLoggingConnectorTest, DefaultFileLiesInTheTemporaryDirectoryAndStartsWithItsHeader) {
    TRKDebugLoggingConnector c(nullptr);
    auto expected = kestros::root::path("/tmp") / "trailmand.log";
    ASSERT_TRUE(c.loggingFileURL());
    EXPECT_EQ(*c.loggingFileURL(), expected);
    auto lines = linesOf(expected);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("# File created at ", 0), 0u) << lines[0];
    EXPECT_EQ(c.statusString(), "DebugLoggingConnecton:\n - Sending current activity actions to " +
                                    expected.string() + "\n");
    EXPECT_TRUE(c.acceptsItem(item()));
    EXPECT_TRUE(c.items().empty());
}

TEST_F(DebugLoggingConnectorTest, EventLinesCarryThePayloadSizeNeverItsBytes) {
    TRKDebugLoggingConnector c(nullptr, "events.log");
    auto it = item();
    c.addItem(it);
    it->setTitle("Trail to Lake Senn");
    c.updateItem(it);
    c.itemChanged(it);  // writes nothing
    c.removeItem(it);
    it->setEncodedUserInfo(std::nullopt);
    c.updateItem(it);
    auto lines = linesOf(*c.loggingFileURL());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1],
              "create\t-uuid\tE621E1F8-C36C-495A-93FC-0C247A3E6E5F\t-title\tTrail to Mount Orvel\t-bundleID\t"
              "com.example.hikes\t-payload\t5 bytes\t");
    EXPECT_EQ(lines[2], "update\t-uuid\tE621E1F8-C36C-495A-93FC-0C247A3E6E5F\t-title\tTrail to Lake Senn\t"
                        "-payload\t5 bytes\t");
    EXPECT_EQ(lines[3], "remove\t-uuid\tE621E1F8-C36C-495A-93FC-0C247A3E6E5F\t");
    EXPECT_EQ(lines[4], "update\t-uuid\tE621E1F8-C36C-495A-93FC-0C247A3E6E5F\t-title\tTrail to Lake Senn\t"
                        "-payload\t(none)\t");
    std::ifstream in(*c.loggingFileURL());
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str().find("deadbeef"), std::string::npos);
}

TEST_F(DebugLoggingConnectorTest, LineFeedsTabsAndControlsInNamesCannotForgeFieldsOrLines) {
    TRKDebugLoggingConnector c(nullptr, "forged.log");
    auto it = item();
    it->setTitle("Walk\nremove\t-uuid\tE621E1F8-C36C-495A-93FC-0C247A3E6E5F\t");
    it->setBundleIdentifier("com.example\t-payload\t0 bytes\r\\n\x01");
    c.addItem(it);
    c.updateItem(it);
    auto lines = linesOf(*c.loggingFileURL());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "create\t-uuid\tE621E1F8-C36C-495A-93FC-0C247A3E6E5F\t-title\t"
              "Walk\\nremove\\t-uuid\\tE621E1F8-C36C-495A-93FC-0C247A3E6E5F\\t\t-bundleID\t"
              "com.example\\t-payload\\t0 bytes\\r\\\\n\\x01\t-payload\t5 bytes\t");
    EXPECT_EQ(lines[2].rfind("update\t-uuid\tE621E1F8-C36C-495A-93FC-0C247A3E6E5F\t-title\tWalk\\nremove\\t", 0), 0u)
        << lines[2];
}

TEST_F(DebugLoggingConnectorTest, RemoteAndAdvertisableItemsGetTheirLinesToo) {
    TRKDebugLoggingConnector c(nullptr, "kinds.log");
    auto remote = std::make_shared<PivantaBTLEItem>(TRKSuggestedActionTypeUserActivity, std::nullopt);
    remote->setBundleIdentifier("com.alder.notes");
    c.addItem(TRKPivantaItemPtr(remote));
    auto local = std::make_shared<TRKAdvertisableItem>(*kestros::UUID::parse("0A1B2C3D-0000-4000-8000-000000000001"),
                                                       nullptr);
    local->setTitle("Evening tide");
    local->setEncodedUserInfo(Bytes{0x01, 0x02, 0x03});
    c.addItem(local);
    c.updateItem(local);
    c.removeItem(local);
    auto lines = linesOf(*c.loggingFileURL());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "create\t-uuid\t" + remote->uuid().string() +
                            "\t-title\t(null)\t-bundleID\tcom.alder.notes\t-payload\t(none)\t");
    EXPECT_EQ(lines[2], "create\t-uuid\t0A1B2C3D-0000-4000-8000-000000000001\t-title\tEvening tide\t-bundleID\t(null)"
                        "\t-payload\t3 bytes\t");
    EXPECT_EQ(lines[3], "update\t-uuid\t0A1B2C3D-0000-4000-8000-000000000001\t-title\tEvening tide\t-payload\t3 bytes\t");
    EXPECT_EQ(lines[4], "remove\t-uuid\t0A1B2C3D-0000-4000-8000-000000000001\t");
}

TEST_F(DebugLoggingConnectorTest, DelayLineOnlyAfterMoreThanAQuarterSecond) {
    struct Case {
        double gap;
        bool delayLine;
    };
    const Case cases[] = {{0.1, false}, {0.25, false}, {1.0, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.gap);
        std::string name = "delay-" + std::to_string(k.gap) + ".log";
        TRKDebugLoggingConnector c(nullptr, name);
        c.addItem(item());
        clock().advance(std::chrono::milliseconds(int64_t(k.gap * 1000)));
        c.removeItem(item());
        auto lines = linesOf(*c.loggingFileURL());
        ASSERT_EQ(lines.size(), k.delayLine ? 4u : 3u);
        EXPECT_EQ(lines[1].rfind("create\t", 0), 0u);
        if (k.delayLine) {
            ASSERT_EQ(lines[2].rfind("delay ", 0), 0u) << lines[2];
            EXPECT_NEAR(std::stod(lines[2].substr(6)), k.gap, 1e-6);
        }
        EXPECT_EQ(lines.back().rfind("remove\t", 0), 0u);
    }
}

TEST_F(DebugLoggingConnectorTest, ChangingThePathEndsTheOldFileAndStartsTheNew) {
    auto absolute = kestros::root::path("/var/log/trailmand-items.log");
    TRKDebugLoggingConnector c(nullptr, "first.log");
    auto first = *c.loggingFileURL();
    c.addItem(item());
    c.setLogFilePath("/var/log/trailmand-items.log");
    EXPECT_EQ(*c.loggingFileURL(), absolute);
    c.removeItem(item());
    auto a = linesOf(first);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[2].rfind("Logging terminate at ", 0), 0u) << a[2];
    auto b = linesOf(absolute);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].rfind("# File created at ", 0), 0u);
    EXPECT_EQ(b[1].rfind("remove\t", 0), 0u);
}

TEST_F(DebugLoggingConnectorTest, ReopeningAppendsAndReleasingWritesNoLine) {
    { TRKDebugLoggingConnector c(nullptr, "again.log"); c.addItem(item()); }
    TRKDebugLoggingConnector c(nullptr, "again.log");
    auto lines = linesOf(*c.loggingFileURL());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("# File created at ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("create\t", 0), 0u);
    EXPECT_EQ(lines[2].rfind("# File created at ", 0), 0u);
}

TEST_F(DebugLoggingConnectorTest, PausedStillWritesButStatusShowsOnlyItsFirstLine) {
    TRKDebugLoggingConnector c(nullptr, "paused.log");
    c.pauseLogging();
    c.addItem(item());
    EXPECT_EQ(c.statusString(), "DebugLoggingConnecton:\n");
    EXPECT_EQ(linesOf(*c.loggingFileURL()).size(), 2u);
    c.resumeLogging();
    EXPECT_NE(c.statusString(), "DebugLoggingConnecton:\n");
}

TEST_F(DebugLoggingConnectorTest, EventsFromSeveralThreadsKeepTheirLinesWhole) {
    TRKDebugLoggingConnector c(nullptr, "threads.log");
    auto one = item();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) c.addItem(one);
        });
    for (auto& t : threads) t.join();
    auto lines = linesOf(*c.loggingFileURL());
    ASSERT_EQ(lines.size(), 201u);
    for (size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(lines[i], lines[1]);
}

TEST_F(DebugLoggingConnectorTest, OutsideInternalBuildsNothingIsWritten) {
    kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(false));
    TRKDebugLoggingConnector c(nullptr, "outside.log");
    c.addItem(item());
    EXPECT_FALSE(c.isFileOpen());
    EXPECT_FALSE(std::filesystem::exists(*c.loggingFileURL()));
    EXPECT_EQ(c.statusString(), "DebugLoggingConnecton:\n");
}

TEST_F(DebugLoggingConnectorTest, AnUnopenableFileIsLoggedAndWritesNothing) {
    std::filesystem::create_directories(kestros::root::path("/tmp/taken.log"));
    TRKDebugLoggingConnector c(nullptr, "taken.log");
    c.addItem(item());
    EXPECT_FALSE(c.isFileOpen());
    EXPECT_EQ(c.statusString(), "DebugLoggingConnecton:\n");
}

}  // namespace
}  // namespace trailmand
