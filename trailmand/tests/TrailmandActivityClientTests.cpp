// An app meets trailmand's activity-client service as it runs under the launcher.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProtocol.h"

namespace {

using kestros::Error;
using kestros::plist::Value;
using trailmand::TRKDedoZeduzedeClientProtocol;

constexpr const char* kLabel = "com.quillon.trailmand";
constexpr const char* kService = "com.quillon.basilane.lsdedozeduzedemanager.qpc";

class TrailmandActivityClientTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- trailmand ---\n" << harness.output(kLabel) << "\n";
        harness.stopAndFindReport(kLabel);
        ThreadedDeviceTest::TearDown();
    }
    kestros::testing::ProcessHarness harness;
};

TEST_F(TrailmandActivityClientTest, AnAppRegistersItsActivityAndARepeatIsRefused) {
    // This test program is the app. It is not signed, so the daemon names it by the application
    // identifier of its entitlement table.
    auto entitlements = kestros::root::path("/System/Library/Kestros/Entitlements/trailmand_activity_client_tests.plist");
    std::filesystem::create_directories(entitlements.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(
        entitlements, Value::dictionary({{"application-identifier", Value("FERNWOOD01.com.quillon.Maps")}}),
        kestros::plist::Format::Xml));

    auto job = kestros::testing::ProcessHarness::jobFromTemplate("trailmand/jobs/com.quillon.trailmand.plist", TRAILMAND_BINARY);
    ASSERT_TRUE(job) << job.error().description();
    ASSERT_TRUE(harness.install(*job));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.waitForOutput(kLabel, ": Starting up, ")) << harness.output(kLabel);

    auto app = kestros::qpc::ObjectConnection::toService(kService);
    app->setRemoteObjectInterface(trailmand::TRKDedoZeduzedeClientInterface());
    app->resume();
    auto proxy = app->remoteObjectProxyWithErrorHandler<TRKDedoZeduzedeClientProtocol>([](const Error& e) {
        ADD_FAILURE() << e.localizedDescription();
    });
    auto record = std::make_shared<kestros::activity::KRTrailmarkInfo>();
    record->uuid = kestros::UUID::parse("66666666-0000-4000-8000-000000000001");
    record->typeIdentifier = "com.quillon.maps.route";
    record->title = "Route to Harlow Quay";

    for (int64_t expected : {int64_t(0), int64_t(kestros::activity::KRActivityContinuationErrorDuplicateIdentifier)}) {
        std::promise<int64_t> answer;
        proxy.call<&TRKDedoZeduzedeClientProtocol::doRegisterTrailmarkInfo>(
            record, [&](std::optional<Error> e) { answer.set_value(e ? e->code() : 0); });
        auto f = answer.get_future();
        ASSERT_EQ(f.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready);
        EXPECT_EQ(f.get(), expected);
    }
    std::promise<std::optional<std::string>> fetched;
    proxy.call<&TRKDedoZeduzedeClientProtocol::doFetchTrailmarkInfoWithUUID>(
        record->uuid->string(), [&](std::optional<trailmand::TRKTrailmarkInfoPtr> r, std::optional<Error>) {
            fetched.set_value(r && *r ? (*r)->title : std::nullopt);
        });
    auto f = fetched.get_future();
    ASSERT_EQ(f.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready);
    EXPECT_EQ(f.get(), "Route to Harlow Quay");
    app->invalidate();
}

}  // namespace
