// Per-class response counts and mean times of a plug-in service, on the manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Domains/VLDServiceStatistics.h"

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;

class ServiceStatisticsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::af::_RIVevodazuvudSetValueForKey("StatisticsEnabled", Value(true));
    }
    // A response of the given seconds for the class.
    void respond(VLDServiceStatistics& s, const char* className, double seconds) {
        s.markIncomingCommand(std::string(className));
        clock().advance(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds)));
        s.markResponseForCommand(std::string(className));
    }
    Value onDisk(const std::string& identifier) {
        auto path = VLDServiceStatistics::statisticsPathForIdentifier(identifier);
        EXPECT_TRUE(path);
        auto read = kestros::plist::readFile(*path);
        EXPECT_TRUE(read) << *path;
        return read ? *read : Value();
    }
};

TEST_F(ServiceStatisticsTest, TheMeanWeighsTheLastNineAsNineTenthsAndIsSavedAfterEachResponse) {
    auto stats = VLDServiceStatistics::initWithServiceIdentifier(std::string("com.example.weather"));
    ASSERT_TRUE(stats);
    respond(*stats, "WXForecast", 1.0);
    EXPECT_DOUBLE_EQ(onDisk("com.example.weather")["WXForecast"].getDouble("Response Time").value_or(-1), 1.0);
    respond(*stats, "WXForecast", 3.0);
    auto file = onDisk("com.example.weather");
    EXPECT_EQ(file["WXForecast"].getInt("Total Count"), 2);
    EXPECT_DOUBLE_EQ(file["WXForecast"].getDouble("Response Time").value_or(-1), 2.0);

    auto ten = VLDServiceStatistics::initWithServiceIdentifier(std::string("com.example.tides"));
    for (int i = 0; i < 10; ++i) respond(*ten, "TDLevel", 1.0);
    respond(*ten, "TDLevel", 11.0);
    file = onDisk("com.example.tides");
    EXPECT_EQ(file["TDLevel"].getInt("Total Count"), 11);
    EXPECT_DOUBLE_EQ(file["TDLevel"].getDouble("Response Time").value_or(-1), 2.0);
    // A new object reads the counters back from the file.
    ten.reset();
    auto again = VLDServiceStatistics::initWithServiceIdentifier(std::string("com.example.tides"));
    respond(*again, "TDLevel", 2.0);
    EXPECT_EQ(onDisk("com.example.tides")["TDLevel"].getInt("Total Count"), 12);
}

TEST_F(ServiceStatisticsTest, MissingNamesAndStartTimesChangeNothing) {
    auto stats = VLDServiceStatistics::initWithServiceIdentifier(std::string("com.example.weather"));
    stats->markResponseForCommand(std::string("WXRadar"));
    EXPECT_TRUE(logs().contains("No start time for command WXRadar for service com.example.weather"));
    stats->markResponseForCommand(std::nullopt);
    EXPECT_TRUE(logs().contains("Can't mark response for nil command for service com.example.weather"));
    stats->markIncomingCommand(std::nullopt);
    EXPECT_TRUE(logs().contains("Trying to mark command start for nil command"));
    EXPECT_FALSE(stats->statistics());
    EXPECT_FALSE(fs::exists(*VLDServiceStatistics::statisticsPathForIdentifier("com.example.weather")));
}

TEST_F(ServiceStatisticsTest, NoObjectWhenRecordingIsOffOrTheIdentifierCannotNameAFile) {
    for (const char* bad : {"", "../escape", "a/b", ".."})
        EXPECT_FALSE(VLDServiceStatistics::initWithServiceIdentifier(std::string(bad))) << bad;
    EXPECT_FALSE(VLDServiceStatistics::initWithServiceIdentifier(std::nullopt));
    kestros::af::_RIVevodazuvudSetValueForKey("StatisticsEnabled", Value(false));
    EXPECT_FALSE(VLDServiceStatistics::initWithServiceIdentifier(std::string("com.example.weather")));
}

TEST_F(ServiceStatisticsTest, AnUnreadableFileIsNeverOverwrittenAndIsReadAgainLater) {
    const auto path = *VLDServiceStatistics::statisticsPathForIdentifier("com.example.weather");
    { std::ofstream(path) << "not a property list"; }
    auto stats = VLDServiceStatistics::initWithServiceIdentifier(std::string("com.example.weather"));
    respond(*stats, "WXForecast", 1.0);
    EXPECT_TRUE(logs().contains("Error reading stats plist for com.example.weather"));
    stats.reset();
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a property list");

    ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({}), kestros::plist::Format::Binary));
    stats = VLDServiceStatistics::initWithServiceIdentifier(std::string("com.example.weather"));
    respond(*stats, "WXForecast", 4.0);
    EXPECT_DOUBLE_EQ(onDisk("com.example.weather")["WXForecast"].getDouble("Response Time").value_or(-1), 4.0);
}

// A statistics folder that cannot be made leaves the counts in memory only.
TEST_F(ServiceStatisticsTest, AFolderThatCannotBeMadeIsLoggedAndNothingIsWritten) {
    const fs::path assistant = kestros::af::AFSharedResourcesDirectory() / "Library/Assistant";
    fs::create_directories(assistant.parent_path());
    std::ofstream(assistant) << "a file where the folder belongs";
    auto stats = VLDServiceStatistics::initWithServiceIdentifier(std::string("com.example.weather"));
    ASSERT_TRUE(stats);
    respond(*stats, "WXForecast", 1.0);
    respond(*stats, "WXForecast", 3.0);
    EXPECT_TRUE(logs().contains("Couldn't create stats dir "));
    EXPECT_FALSE(VLDServiceStatistics::statisticsPathForIdentifier("com.example.weather"));
    EXPECT_TRUE(fs::is_regular_file(assistant)) << "the file in the way is left alone";
}

}  // namespace
