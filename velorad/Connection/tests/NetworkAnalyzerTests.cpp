// The network analyzer's limit on connection-failure analyses and its refusal on the wrist device.
#include <gtest/gtest.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Connection/VLDNetworkAnalyzer.h"

namespace {

class NetworkAnalyzerTest : public kestros::testing::DeviceTest {};

TEST_F(NetworkAnalyzerTest, ConnectionFailureAnalysesRunAtMostOncePer45Seconds) {
    const std::string url = "https://ace.assistant.example";
    VLDNetworkAnalyzer::performAnalysisForURL(std::nullopt, 3, 0, false);
    EXPECT_FALSE(logs().contains("Starting analysis")) << "no URL, no analysis";
    VLDNetworkAnalyzer::performAnalysisForURL(url, 3, 0, false);
    clock().advance(std::chrono::seconds(30));
    VLDNetworkAnalyzer::performAnalysisForURL(url, 3, 0, false);
    EXPECT_EQ(logs().count("Starting analysis for url https://ace.assistant.example"), 1u);
    EXPECT_EQ(logs().count("Ran an analysis very recently ignoring"), 1u);
    // The ignored run does not move the window.
    clock().advance(std::chrono::seconds(16));
    VLDNetworkAnalyzer::performAnalysisForURL(url, 3, 0, false);
    EXPECT_EQ(logs().count("Starting analysis for url https://ace.assistant.example"), 2u);
    // The other two kinds are never limited.
    VLDNetworkAnalyzer::performRequestAnalysisForURL(url, 3, 0, true);
    VLDNetworkAnalyzer::performRequestAnalysisForURL(url, 3, 0, true);
    VLDNetworkAnalyzer::performRetrySuccessAnalysisForURL(url, 3, 0, true);
    EXPECT_EQ(logs().count("Starting analysis for request url https://ace.assistant.example"), 2u);
    EXPECT_EQ(logs().count("Starting analysis for retry success for url https://ace.assistant.example"), 1u);
}

TEST_F(NetworkAnalyzerTest, OnTheWristDeviceNoAnalysisRuns) {
    for (const char* deviceClass : {"Phone", "Watch"}) {
        logs().clear();
        kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value(deviceClass));
        VLDNetworkAnalyzer::performRequestAnalysisForURL("https://ace.assistant.example", 1, 0, false);
        EXPECT_EQ(logs().contains("not running network analysis because on pelto"),
                  std::string(deviceClass) == "Watch")
            << deviceClass;
    }
}

}  // namespace
