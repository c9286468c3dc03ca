// An app meets trailmand's activity-client service as it runs under the launcher.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcess.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProtocol.h"

namespace {

using kestros::Error;
using kestros::plist::Value;
using trailmand::TRKDedoZeduzedeClientProtocol;

constexpr const char* kLabel = "com.quillon.trailmand";
constexpr const char* kService = "com.quillon.basilane.lsdedozeduzedemanager.qpc";

class TrailmandActivityClientTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // This test program is the app. It is not signed, so the daemon names it by the application
    // identifier of its entitlement table.
    // With anyItem it may also read other apps' activities (and so read its own over a second
    // connection, as another app would).
    void startDaemon(bool anyItem) {
        auto entitlements = kestros::root::path("/System/Library/Kestros/Entitlements/trailmand_activity_client_tests.plist");
        std::filesystem::create_directories(entitlements.parent_path());
        auto table = Value::dictionary({{"application-identifier", Value("FERNWOOD01:com.quillon.Maps")},
                                        {trailmand::kTRKCanModifyAnySuggestedActionEntitlement, Value(anyItem)}});
        ASSERT_TRUE(kestros::plist::writeFile(entitlements, table, kestros::plist::Format::Xml));
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("trailmand/jobs/com.quillon.trailmand.plist", TRAILMAND_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
        ASSERT_TRUE(harness.waitForOutput(kLabel, ": Starting up, ")) << harness.output(kLabel);
    }
    // What another app (or the shell) reads of an activity from the daemon.
    trailmand::TRKTrailmarkInfoPtr fetchRecord(const kestros::UUID& uuid) {
        auto other = kestros::qpc::ObjectConnection::toService(kService);
        other->setRemoteObjectInterface(trailmand::TRKDedoZeduzedeClientInterface());
        other->resume();
        std::promise<trailmand::TRKTrailmarkInfoPtr> fetched;
        other->remoteObjectProxyWithErrorHandler<TRKDedoZeduzedeClientProtocol>([](const Error&) {})
            .call<&TRKDedoZeduzedeClientProtocol::doFetchTrailmarkInfoWithUUID>(
                uuid.string(), [&](std::optional<trailmand::TRKTrailmarkInfoPtr> r, std::optional<Error>) {
                    fetched.set_value(r ? *r : nullptr);
                });
        auto f = fetched.get_future();
        trailmand::TRKTrailmarkInfoPtr record;
        if (f.wait_for(kestros::testing::ProcessHarness::kWait) == std::future_status::ready) record = f.get();
        else ADD_FAILURE() << "no answer to the fetch";
        other->invalidate();
        return record;
    }
    std::optional<std::string> fetchTitle(const kestros::UUID& uuid) {
        auto record = fetchRecord(uuid);
        return record ? record->title : std::nullopt;
    }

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
        entitlements, Value::dictionary({{"application-identifier", Value("FERNWOOD01:com.quillon.Maps")}}),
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

// The assistant holds only the right to learn the current activity, not the right to change any
// item: that is enough to read the activity of the app in front, over its own connection.
TEST_F(TrailmandActivityClientTest, TheCurrentActivityReaderReadsAnotherAppsActivity) {
    auto entitlements = kestros::root::path("/System/Library/Kestros/Entitlements/trailmand_activity_client_tests.plist");
    std::filesystem::create_directories(entitlements.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(
        entitlements,
        Value::dictionary({{"application-identifier", Value("FERNWOOD01:com.quillon.Maps")},
                           {trailmand::kTRKCanGetCurrentActivityInfoEntitlement, Value(true)}}),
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
    record->uuid = kestros::UUID::parse("66666666-0000-4000-8000-000000000003");
    record->typeIdentifier = "com.quillon.maps.route";
    record->title = "Route to Harlow Quay";
    std::promise<int64_t> answer;
    proxy.call<&TRKDedoZeduzedeClientProtocol::doRegisterTrailmarkInfo>(
        record, [&](std::optional<Error> e) { answer.set_value(e ? e->code() : 0); });
    auto f = answer.get_future();
    ASSERT_EQ(f.wait_for(kestros::testing::ProcessHarness::kWait), std::future_status::ready);
    ASSERT_EQ(f.get(), 0);

    // A second connection is another client to the daemon: the reader.
    EXPECT_EQ(fetchTitle(*record->uuid), "Route to Harlow Quay");
    app->invalidate();
}

TEST_F(TrailmandActivityClientTest, ABestAppManagerInAnotherProcessHearsOfTheDaemonsSuggestion) {
    using kestros::activity::UserActivity;
    constexpr const char* kListener = "com.quillon.test.bestapplistener";
    auto entitlements = kestros::root::path("/System/Library/Kestros/Entitlements/trailmand_bestapp_listener.plist");
    std::filesystem::create_directories(entitlements.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(
        entitlements, Value::dictionary({{"com.quillon.private.basilane.lstrailmand.bestappsuggestion", Value(true)}}),
        kestros::plist::Format::Xml));
    auto listenerJob =
        kestros::testing::ProcessHarness::jobFromTemplate("trailmand/tests/jobs/com.quillon.test.bestapplistener.plist",
                                                          BESTAPP_LISTENER_BINARY);
    ASSERT_TRUE(listenerJob) << listenerJob.error().description();
    ASSERT_TRUE(harness.install(*listenerJob));
    ASSERT_NO_FATAL_FAILURE(startDaemon(false));
    kestros::activity::ActivityService::shared().resetForTests();

    // An app of this device offers itself (a hero-app item): the daemon's store holds it.
    auto hero = UserActivity::initWithTypeIdentifier("com.quillon.maps.hero", 5, Value());
    hero->becomeCurrent();
    ASSERT_TRUE(harness.waitForOutput(kLabel, "BECOMECURRENT:" + hero->uuid().string()));

    ASSERT_TRUE(harness.launcher().startJob(kListener));
    EXPECT_TRUE(harness.waitForOutput(kListener, "best app: com.quillon.maps.hero bundle=com.quillon.maps.hero uuid=" +
                                                     hero->uuid().string()))
        << harness.output(kListener);
    EXPECT_EQ(harness.stopAndFindReport(kListener), "");
    hero->invalidate();
    kestros::activity::ActivityService::shared().resetForTests();
}

// Brings the activity up to date when the daemon asks for it.
class SavingDelegate : public kestros::activity::UserActivityDelegate {
public:
    void userActivityWillSave(kestros::activity::UserActivity& a) override { a.setTitle("Route to Harlow Quay, by the pier"); }
};

TEST_F(TrailmandActivityClientTest, TheLibraryMakesAnActivityCurrentAtTheDaemonAndSavesItWhenAsked) {
    using kestros::activity::UserActivity;
    ASSERT_NO_FATAL_FAILURE(startDaemon(true));
    kestros::activity::ActivityService::shared().resetForTests();

    auto route = UserActivity::initWithTypeIdentifier("com.quillon.maps.route", 1, Value());
    route->setTitle("Route to Harlow Quay");
    route->setEligibleForReminders(true);
    auto delegate = std::make_shared<SavingDelegate>();
    route->setDelegate(delegate);
    route->becomeCurrent();
    ASSERT_TRUE(harness.waitForOutput(kLabel, "BECOMECURRENT:" + route->uuid().string()));
    auto record = fetchRecord(route->uuid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, "Route to Harlow Quay");
    // The daemon keeps and gives back the app's reminder eligibility.
    EXPECT_TRUE(record->eligibleForReminders);

    // Changed: the next reader gets what the app saves when the daemon asks it. Another activity
    // made current after the mark shows that the daemon has had the mark.
    route->setNeedsSave(true);
    auto later = UserActivity::initWithTypeIdentifier("com.quillon.maps.search", 1, Value());
    later->becomeCurrent();
    ASSERT_TRUE(harness.waitForOutput(kLabel, "BECOMECURRENT:" + later->uuid().string()));
    EXPECT_EQ(fetchTitle(route->uuid()), "Route to Harlow Quay, by the pier");

    // Invalidated: the daemon forgets it (a third activity made current shows it has been told).
    route->invalidate();
    auto last = UserActivity::initWithTypeIdentifier("com.quillon.maps.saved", 1, Value());
    last->becomeCurrent();
    ASSERT_TRUE(harness.waitForOutput(kLabel, "BECOMECURRENT:" + last->uuid().string()));
    EXPECT_EQ(fetchTitle(route->uuid()), std::nullopt);
    later->invalidate();
    last->invalidate();
    kestros::activity::ActivityService::shared().resetForTests();
}

}  // namespace
