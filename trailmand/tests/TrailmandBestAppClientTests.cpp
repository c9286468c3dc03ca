// The system shell meets trailmand's best-app-suggestion service as the daemon runs under the
// launcher.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "kestros/activity/BestAppProtocol.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using kestros::Error;
using kestros::plist::Value;
using P = kestros::activity::TRKBestAppSuggestionManagerProtocol;

constexpr const char* kLabel = "com.quillon.trailmand";

class TrailmandBestAppClientTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- trailmand ---\n" << harness.output(kLabel) << "\n";
        harness.stopAndFindReport(kLabel);
        ThreadedDeviceTest::TearDown();
    }
    kestros::testing::ProcessHarness harness;
};

TEST_F(TrailmandBestAppClientTest, TheShellAsksForTheBestAppOfAnEmptyStore) {
    // This test program is the shell: its entitlement table grants the best-app service.
    auto entitlements = kestros::root::path("/System/Library/Kestros/Entitlements/trailmand_best_app_client_tests.plist");
    std::filesystem::create_directories(entitlements.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(
        entitlements, Value::dictionary({{kestros::activity::kBestAppSuggestionEntitlement, Value(true)}}),
        kestros::plist::Format::Xml));

    auto job = kestros::testing::ProcessHarness::jobFromTemplate("trailmand/jobs/com.quillon.trailmand.plist", TRAILMAND_BINARY);
    ASSERT_TRUE(job) << job.error().description();
    ASSERT_TRUE(harness.install(*job));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.waitForOutput(kLabel, ": Starting up, ")) << harness.output(kLabel);

    auto shell = kestros::qpc::ObjectConnection::toService(kestros::activity::kBestAppSuggestionServiceName);
    shell->setRemoteObjectInterface(kestros::activity::bestAppSuggestionManagerInterface());
    shell->resume();
    auto proxy = shell->remoteObjectProxyWithErrorHandler<P>([](const Error& e) { ADD_FAILURE() << e.localizedDescription(); });

    std::promise<std::pair<uint32_t, double>> best;
    proxy.call<&P::doDetermineBestAppSuggestionWithCompletionHandler>(
        [&](std::optional<std::string> uuid, uint32_t kind, std::optional<std::string>, std::optional<std::string>,
            std::optional<double> when, double confidence, std::optional<std::string>, std::optional<std::string>,
            std::optional<std::string>) {
            EXPECT_FALSE(uuid);
            EXPECT_FALSE(when);
            best.set_value({kind, confidence});
        });
    auto b = best.get_future();
    ASSERT_EQ(b.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready);
    EXPECT_EQ(b.get(), (std::pair<uint32_t, double>{0, 0.0}));

    std::promise<size_t> listed;
    proxy.call<&P::doDetermineBestAppSuggestions>(int64_t(5), [&](Value items, std::optional<Error> error) {
        EXPECT_FALSE(error);
        listed.set_value(items.isArray() ? items.size() : size_t(99));
    });
    auto l = listed.get_future();
    ASSERT_EQ(l.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready);
    EXPECT_EQ(l.get(), 0u);
    shell->invalidate();
}

}  // namespace
