// The near-field test driver as the app runs it against the real NFC daemon under the launcher,
// with the simulated controller: the client library loaded from its file in the root, the echo
// applet made active and card emulation started without authorization within 5 s, the secure
// element's serial read from the daemon, the field reaching the driver's delegate, and the stop
// ending the session through its controller.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeltoDiagnostics/Drivers/ZRBFjordel.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/nfc/NFClientLibrary.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "tapnard/tests/TapnardProcessFixture.h"

namespace {

using kestros::plist::Value;
using kestros::testing::ProcessHarness;
using namespace tapnard::process_test;
using diagnostics::ZRBFjordel;
using diagnostics::ZRBFjordelDelegate;

constexpr const char* kEntitlement = "com.quillon.tapnard.hwmanager";
constexpr const char* kEcho = "D27600008554657374010101";
constexpr const char* kCardEmulationRouting = "se=2 uicc=0 host=2";
constexpr const char* kOffRouting = "fieldDetect=0 se=0 uicc=0 host=0";

class Recorder final : public ZRBFjordelDelegate {
public:
    void zrbFjordelDidDetectField() override { heard.add("field"); }
    void zrbFjordelDidSelectEchoApplet() override { heard.add("echo"); }
    kestros::testing::Heard heard;
};

class FjordelUnderDaemonTest : public TapnardProcessTest {
protected:
    void SetUp() override {
        TapnardProcessTest::SetUp();
        // The running device's scenario, placed as root install places it (a running secure
        // element with the echo applet personalised and not active).
        bool placed = false;
        for (const auto& file : kestros::launch::systemFiles()) {
            if (file.devicePath != std::string(kestros::nfc::kDriverScenarioPath)) continue;
            ASSERT_TRUE(kestros::launch::placeFile(std::filesystem::path(KESTROS_SOURCE_DIR) / file.from,
                                                   kestros::root::path(file.devicePath), kestros::launch::PlaceAs::Copy));
            placed = true;
        }
        ASSERT_TRUE(placed) << "root install places no NFC scenario";
        // The app's own entitlements, as root install gives them to it.
        auto shipped = kestros::plist::readFile(std::filesystem::path(KESTROS_SOURCE_DIR) /
                                                "PeltoDiagnostics/App/PeltoDiagnostics.entitlements.plist");
        ASSERT_TRUE(shipped && shipped->isDictionary());
        ASSERT_TRUE(shipped->get(kEntitlement) && *shipped->get(kEntitlement) == Value(true));
        ASSERT_TRUE(kestros::testing::entitleSelf(*shipped));
        // The client library where the app loads it from.
        const auto library = kestros::root::path(kestros::nfc::kNFClientLibraryPath);
        std::filesystem::create_directories(library.parent_path());
        std::filesystem::copy_file(NFC_CLIENT_LIBRARY, library);
        startTapnard();
    }
    void TearDown() override {
        nfc.reset();
        showOutputOnFailure();
        expectCleanStop();
        kestros::testing::ThreadedDeviceTest::TearDown();
    }

    std::vector<std::string> traceLines() {
        std::vector<std::string> lines;
        std::string text = kestrosctlNfcOutput(root().string(), {"trace"});
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    bool routingAppears(const char* routing, size_t from, std::chrono::steady_clock::time_point until) {
        do {
            auto lines = traceLines();
            for (size_t i = from; i < lines.size(); ++i)
                if (lines[i].find("configuration ") != std::string::npos && lines[i].find(routing) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    // A blocking call, bounded in real time: the manual clock is moved on only when the daemon
    // gave no answer in time, so that an unserved call fails the test instead of hanging it.
    template <class Call>
    auto answered(Call call) {
        auto pending = std::async(std::launch::async, std::move(call));
        if (pending.wait_for(ProcessHarness::kWait) != std::future_status::ready) {
            ADD_FAILURE() << "the daemon did not answer";
            while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
                clock().advance(std::chrono::seconds(1));
        }
        return pending.get();
    }

    std::shared_ptr<ZRBFjordel> nfc;
};

TEST_F(FjordelUnderDaemonTest, TheEchoAppletEmulatesWithinFiveSecondsAndTheStopEndsTheSession) {
    auto recorder = std::make_shared<Recorder>();
    nfc = ZRBFjordel::initWithDelegate(recorder);
    ASSERT_TRUE(ZRBFjordel::libraryLoaded());
    EXPECT_EQ(answered([&] { return nfc->serialNumber(); }),
              kestros::nfc::defaultDriverScenario().get("secureElement")->get("serialNumber")->stringValue());

    const size_t before = traceLines().size();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(answered([&] { return nfc->startCardEmulationWithTimeout(5); }));
    EXPECT_TRUE(routingAppears(kCardEmulationRouting, before, asked + std::chrono::seconds(5)))
        << "no card emulation routing within 5 s";
    EXPECT_TRUE(nfc->paymentSession());

    EXPECT_EQ(kestrosctlNfcOutput(root().string(), {"field", "on"}).find("error"), std::string::npos);
    EXPECT_TRUE(recorder->heard.waitFor("field"));
    EXPECT_EQ(kestrosctlNfcOutput(root().string(), {"select", kEcho}).find("error"), std::string::npos);
    EXPECT_TRUE(recorder->heard.waitFor("echo"));

    const size_t emulating = traceLines().size();
    nfc->stopCardEmulation();
    EXPECT_TRUE(routingAppears(kOffRouting, emulating, std::chrono::steady_clock::now() + ProcessHarness::kWait));
    // The daemon takes the next session: the stopped one no longer holds the controller.
    const size_t stopped = traceLines().size();
    ASSERT_TRUE(answered([&] { return nfc->startCardEmulationWithTimeout(5); }));
    EXPECT_TRUE(routingAppears(kCardEmulationRouting, stopped, std::chrono::steady_clock::now() + ProcessHarness::kWait));
    nfc->stopCardEmulation();
    EXPECT_TRUE(routingAppears(kOffRouting, stopped, std::chrono::steady_clock::now() + ProcessHarness::kWait));
}

}  // namespace
