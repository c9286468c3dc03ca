// The asset manager against the diagnostics test server over loopback https, through the
// connection layer's transport with the server's key pinned.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "PeltoDiagnostics/Connection/DAConnectionUtilites.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"
#include "kestros/net/URLSession.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/DiagnosticsServer.h"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;
using kestros::testing::DiagnosticsServer;
using namespace std::chrono_literals;

// Gives each test a loopback server of its own and a captured log. The preferences name the host
// to reach and the key to expect, so they are written once the server is up and before the
// connection layer is reset.
class AssetManagerServerTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::net::setNetworkDown(false);
        server = std::make_unique<DiagnosticsServer>(DiagnosticsServer::Options{});
        // A fatal failure here keeps the test body from running; the host and pin read below need
        // a server that has started.
        ASSERT_TRUE(server->ok());
        DASetPreference(kDAProductionServerHostKey, Value(server->host()));
        DASetPreference(kDAServerPinnedKeysKey, Value(server->pin()));
        DASetPreference(kDACurrentSessionIDKey, Value("SESSION-9"));
        DAConnectionUtilites::resetForTesting();
        capture = DALogCapture::install();
    }
    void TearDown() override {
        // The server goes before the base class takes down the device set-up it was started in.
        server.reset();
        ThreadedDeviceTest::TearDown();
    }

    // Runs the blocking asset call on a thread of its own, moving the manual clock on only while
    // it pauses between attempts (a failure logged and its retry not yet), so that no request in
    // flight meets its time-out on the moved clock.
    std::pair<std::optional<fs::path>, std::optional<DAError>> fetch(const std::shared_ptr<DAAssetManager>& manager,
                                                                     const std::string& name) {
        // The lambda captures by reference; this holds because call.get() waits for its result
        // before the function returns.
        auto call = std::async(std::launch::async, [&] {
            std::optional<DAError> error;
            auto file = manager->fileURLForAssetName(name, &error);
            return std::make_pair(file, error);
        });
        // Up to 4000 waits of 5 ms give the call about 20 s of real time. Both counts run over the
        // whole test, so a later fetch depends on the earlier failures having each logged a retry
        // line, the last attempt's included, which leaves the counts equal.
        for (int i = 0; i < 4000 && call.wait_for(5ms) != std::future_status::ready; ++i) {
            size_t failures = capture->count("[ERROR] Asset download");
            size_t retries = capture->count("[ERROR RETRY] Asset manager is reattempting download");
            // Half a second per turn, so a pause of 3 s takes six turns.
            if (failures > retries) clock().advance(500ms);
        }
        EXPECT_EQ(call.wait_for(0s), std::future_status::ready);
        return call.get();
    }

    std::unique_ptr<DiagnosticsServer> server;
    std::shared_ptr<DALogCapture> capture;
};

TEST_F(AssetManagerServerTest, WrongDigestFromTheServerFailsTwiceAndGoodAssetsComeOnce) {
    server->setAsset("pattern_01.png", "pattern-bytes");
    // From here the server announces a digest that does not match the bytes it sends.
    server->setAssetDigest("pattern_01.png", false);
    server->setAsset("tone.wav", "tone-bytes");
    auto manager = std::make_shared<DAAssetManager>();

    auto [missing, error] = fetch(manager, "pattern_01.png");
    EXPECT_FALSE(missing);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kDAAssetErrorDomain, kDAAssetErrorMD5Mismatch));
    EXPECT_EQ(error->userInfo().getString("downloaded_MD5"), DAConnectionUtilites::MD5ForData("pattern-bytes"));
    EXPECT_NE(error->userInfo().getString("server_MD5"), error->userInfo().getString("downloaded_MD5"));
    // The first attempt and a single retry, both answered with the wrong digest.
    EXPECT_EQ(server->requests("assets/pattern_01.png").size(), 2u);
    EXPECT_FALSE(fs::exists(DAAssetManager::assetFolder() / "pattern_01.png"));

    auto [file, none] = fetch(manager, "tone.wav");
    ASSERT_TRUE(file) << (none ? none->description() : "");
    std::ifstream in(*file);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "tone-bytes");
    auto sent = server->requests("assets/tone.wav");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Diagnostic-Session-ID"), "SESSION-9");
    EXPECT_EQ(sent[0].method, "GET");

    auto [again, stillNone] = fetch(manager, "tone.wav");
    EXPECT_EQ(again, file);
    // Still the one request from the first fetch: the second was answered from disk.
    EXPECT_EQ(server->requests("assets/tone.wav").size(), 1u);
    EXPECT_TRUE(capture->contains("[ASSET] Retrieving tone.wav from disk"));
}

}  // namespace
}  // namespace diagnostics
