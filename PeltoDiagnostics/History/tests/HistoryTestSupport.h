#pragma once

// What the history tests share: a device root with general logs dated relative to the manual
// clock, a fixed serial number, the asset manager without a server, and a runner that starts a
// test as the queue would and lets it finish.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/History/DALogCollectionOperation.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DADateFormatter.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace diagnostics::testing {

inline constexpr const char* kSerial = "FQ7TESTSERIAL";
inline constexpr double kDay = 86400;

class HistoryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        capture = DALogCapture::install();
        DATestResult::setSystemSerialNumberSource([] { return std::optional<std::string>(kSerial); });
        // No server: every asset download fails at once.
        DAAssetManager::sharedInstance()->setTransport(
            [](const DAAssetDownloadRequest&, std::shared_ptr<DAAssetDownloadEvents> events) {
                events->didCompleteWithError(DAError::withDescription("NSURLErrorDomain", -1004, "No server"));
            });
    }
    void TearDown() override {
        DATestResult::setSystemSerialNumberSource({});
        capture.reset();
        DeviceTest::TearDown();
    }

    // A general-log date (type 2) at now + offset seconds.
    static std::string date(double offset) {
        return DADateFormatter::sharedFormatter().formatterWithType(2)->stringFromDate(kestros::time::absoluteTime() + offset);
    }
    // A crash line: date, type, two fields, process, exception, one field, bundle identifier.
    static std::string crashLine(double offset, const std::string& type, const std::string& process,
                                 const std::string& bundleID) {
        return date(offset) + "," + type + ",0,1," + process + ",EXC_CRASH,x," + bundleID;
    }
    static std::string line(double offset, const std::string& type) { return date(offset) + "," + type + ",a,b"; }

    void writeFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void writeLog(const char* devicePath, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        writeFile(DADevicePath(devicePath), text);
    }
    void writeSystemLog(const std::vector<std::string>& lines) { writeLog(kDASystemGeneralLogPath, lines); }
    void writeMobileLog(const std::vector<std::string>& lines) { writeLog(kDAMobileGeneralLogPath, lines); }
    // The header a general log begins with.
    static std::vector<std::string> header() {
        return {"Version: 7", "OS-Version: 9.2 (21T100)", "Model: Q7,2", "Serial Number: FQ7TESTSERIAL",
                "Created: 12/31/2026 23:30:00 +0000"};
    }
    // A downloaded "friendlyAppNames.json" in the asset folder.
    void writeFriendlyNames(const std::string& json) {
        ASSERT_TRUE(DAMakePrivateFolder(kDAAssetFolder).ok());
        writeFile(DAAssetManager::assetFolder() / "friendlyAppNames.json", json);
    }

    // Starts the test as the queue would and lets it finish.
    template <class T>
    std::shared_ptr<T> run(kestros::plist::Value parameters, int64_t testID) {
        auto test = std::make_shared<T>();
        test->setParameters(std::move(parameters));
        test->setTestResult(DATestResult::resultsWithPredicates(kestros::plist::Value::null(), testID));
        test->start();
        drain();
        EXPECT_TRUE(test->isFinished());
        return test;
    }

    std::shared_ptr<DALogCapture> capture;
};

inline kestros::plist::Value texts(std::initializer_list<const char*> values) {
    std::vector<kestros::plist::Value> elements;
    for (const char* v : values) elements.emplace_back(v);
    return kestros::plist::Value::array(std::move(elements));
}

}  // namespace diagnostics::testing
