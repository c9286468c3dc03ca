/*
 * Runs the manager together with its client-processes controller, neither of them faked, and
 * checks what passes between the two. An activity registered on a client process becomes a manager
 * item under the same UUID, and the display layout given to the controller decides which items the
 * manager gets back in order. The direct tests call the client process themselves and take it away
 * in two steps, invalidating it and then removing it from the controller. The threaded test goes
 * through an in-process connection instead, so that registration, departure and ordering run on
 * different threads and contend for the locks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "kestros/qpc/Testing.h"
#include "kestros/scene/DisplayLayoutMonitor.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProtocol.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcess.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcessesController.h"
#include "trailmand/Server/TRKPivantaManagerClientService.h"

namespace trailmand {
namespace {

using kestros::UUID;
using kestros::plist::Value;

// The service inside a real manager: registered activities become the manager's items, the app
// on screen orders them, and an app that goes away takes them along (but those that live past it).
class ManagerClientService : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        TRKPivantaManagerEnvironment environment;
        environment.makeClientsController = TRKMakeDedoZeduzedeClientsController;
        environment.deviceLockState = [] { return 0; };
        manager = TRKPivantaManager::pivantaManager(std::move(environment));
        // Gets the concrete controller behind the manager's interface, because the tests call
        // functions such as layoutMonitorUpdate that need it.
        controller = TRKClientsControllerOf(manager->trailmarkClientsController());
    }
    void TearDown() override {
        // The fixture's own reference goes first, so it doesn't keep the controller alive after
        // the manager is gone.
        controller.reset();
        manager.reset();
        drain();
        DeviceTest::TearDown();
    }
    std::shared_ptr<TRKDedoZeduzedeClientProcess> app(int32_t pid, std::string bundle) {
        TRKClientIdentity identity;
        // The pid fills the sixth word and the other words are fixed, so processes with different
        // pids get different tokens.
        identity.auditToken = TRKAuditToken(AuditTokenWords{501, 501, 501, 501, 501, uint32_t(pid), 1, 1});
        identity.codeSigningIdentifier = std::move(bundle);
        return TRKDedoZeduzedeClientProcess::create(controller, std::move(identity), nullptr);
    }
    static TRKActivityInfo record(const char* uuid, Value options = Value::dictionary({})) {
        TRKActivityInfo info;
        // The parse result is dereferenced unchecked, so callers must pass a well-formed UUID.
        info.uuid = *UUID::parse(uuid);
        info.typeIdentifier = "com.quillon.maps.route";
        info.title = "Route to Harlow Quay";
        info.options = std::move(options);
        return info;
    }

    std::shared_ptr<TRKPivantaManager> manager;
    std::shared_ptr<TRKDedoZeduzedeClientProcessesController> controller;
};

TEST_F(ManagerClientService, ActivitiesBecomeOrderedItemsAndLeaveWithTheirApp) {
    ASSERT_TRUE(controller);
    const auto kept = *UUID::parse("44444444-0000-4000-8000-000000000002");
    const auto dropped = *UUID::parse("44444444-0000-4000-8000-000000000001");
    auto maps = app(601, "com.quillon.Maps");
    std::optional<kestros::Error> error;
    maps->doRegisterTrailmarkInfo(record("44444444-0000-4000-8000-000000000001"), [&](auto e) { error = e; });
    ASSERT_FALSE(error);
    maps->doRegisterTrailmarkInfo(
        record("44444444-0000-4000-8000-000000000002", Value::dictionary({{kLSLivePastProcessExitKey, Value(true)}})),
        [&](auto e) { error = e; });
    ASSERT_FALSE(error);
    // The update carries the live-past-exit option again because it hands over a complete record.
    // It concerns the activity that the ordering check further down expects to be the app's
    // current one.
    maps->doUpdateTrailmarkInfo(record("44444444-0000-4000-8000-000000000002",
                                       Value::dictionary({{kLSLivePastProcessExitKey, Value(true)}})),
                                true, [&](auto e) { error = e; });
    ASSERT_FALSE(error);
    auto item = std::dynamic_pointer_cast<TRKDedoZeduzedeAdvertisableItem>(manager->advertiseableItemForUUID(kept));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->client().get(), maps.get());
    EXPECT_EQ(item->typeIdentifier(), "com.quillon.maps.route");

    // Not on screen: nothing to order. On screen: its current activity.
    EXPECT_TRUE(manager->trkAdvertisableItemsInOrder().empty());
    kestros::scene::DisplayElement e;
    e.identifier = "com.quillon.Maps";
    // This matches the signing identifier given to app(), which is what ties the element on screen
    // to the client; the element carries no pid.
    e.bundleIdentifier = "com.quillon.Maps";
    e.isApplication = true;
    e.layoutRole = kestros::scene::kDisplayLayoutRolePrimary;
    controller->layoutMonitorUpdate(kestros::scene::DisplayLayout{{e}});
    auto order = manager->trkAdvertisableItemsInOrder();
    // Two activities are registered, but only the app's current one is offered.
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0]->uuid(), kept);

    maps->invalidate();
    controller->removeClientActivityClient(maps);
    EXPECT_FALSE(manager->advertiseableItemForUUID(dropped));
    auto stays = std::dynamic_pointer_cast<TRKDedoZeduzedeAdvertisableItem>(manager->advertiseableItemForUUID(kept));
    ASSERT_TRUE(stays);
    // The surviving item has lost its client. It can still be looked up by UUID but is no longer
    // eligible, and it drops out of the order although the layout still shows the app.
    EXPECT_FALSE(stays->client());
    EXPECT_FALSE(stays->eligibleToAdvertise());
    EXPECT_TRUE(manager->trkAdvertisableItemsInOrder().empty());
}

TEST_F(ManagerClientService, HeroAppAndOpenURLKindsAreAlsoLocalResumableItems) {
    auto maps = app(602, "com.quillon.Maps");
    for (uint32_t kind : {1u, 5u, 10u}) {
        // The last digit of each UUID is the kind in hexadecimal, with a for 10, so the three
        // records stay distinct in the same manager.
        auto info = record(kind == 1 ? "55555555-0000-4000-8000-000000000001"
                                     : kind == 5 ? "55555555-0000-4000-8000-000000000005" : "55555555-0000-4000-8000-00000000000a");
        info.type = kind;
        info.typeIdentifier = "com.quillon.Radio";
        std::optional<kestros::Error> error;
        maps->doRegisterTrailmarkInfo(info, [&](auto e) { error = e; });
        ASSERT_FALSE(error) << kind;
        EXPECT_TRUE(manager->advertiseableItemForUUID(info.uuid)) << kind;
        auto local = manager->pivantaItemForUUID(info.uuid);
        // Every kind gives an advertisable item, but only 5 and 10 also give a local resumable
        // one.
        EXPECT_EQ(local != nullptr, kind != 1) << kind;
        if (local) {
            // The bundle identifier comes from the record's type identifier, not from the Maps
            // client that registered it.
            EXPECT_EQ(local->bundleIdentifier(), "com.quillon.Radio");
            EXPECT_EQ(local->title(), "Route to Harlow Quay");
            EXPECT_TRUE(local->wasContinuedInfo());
        }
    }
    maps->invalidate();
    controller->removeClientActivityClient(maps);
}

// The picking side holds the manager's lock while it asks for the order; an app leaving at the
// same time takes the controller's lock and then the manager's. Neither may wait for the other.
class ThreadedManagerClientService : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedManagerClientService, PickingAndAnAppLeavingDoNotDeadlock) {
    kestros::qpc::testing::useInProcessTransport(true);
    // Every app process here is signed as the maps app.
    TRKClientIdentity::setSigningIdentifierResolverForTesting(
        [](const AuditTokenWords&) { return std::optional<std::string>("com.quillon.Maps"); });
    // The resolver is shared by the whole process, so it must be reset even when an ASSERT returns
    // early. Being declared before the manager, this is destroyed after it, and the resolver stays
    // in place while the manager goes away.
    struct Restore {
        ~Restore() { TRKClientIdentity::setSigningIdentifierResolverForTesting(nullptr); }
    } restore;
    TRKPivantaManagerEnvironment environment;
    environment.makeClientsController = TRKMakeDedoZeduzedeClientsController;
    environment.deviceLockState = [] { return 0; };
    auto manager = TRKPivantaManager::pivantaManager(std::move(environment));
    auto controller = TRKClientsControllerOf(manager->trailmarkClientsController());
    manager->trailmarkClientsController()->resume();

    for (int round = 0; round < 5; ++round) {
        kestros::qpc::PeerIdentity identity;
        identity.pid = 700 + round;
        identity.program = "fake-maps";
        // Applies to the next connection, so it has to come before the one made below. Pids run
        // from 700 to 704, which makes every round a new app process.
        kestros::qpc::testing::setNextClientIdentity(identity);
        auto app = kestros::qpc::ObjectConnection::toService(kTRKActivityClientServiceName);
        app->setRemoteObjectInterface(TRKDedoZeduzedeClientInterface());
        app->resume();
        auto proxy = app->remoteObjectProxy<TRKDedoZeduzedeClientProtocol>();
        auto r = std::make_shared<kestros::activity::KRTrailmarkInfo>();
        r->uuid = UUID::random();
        r->typeIdentifier = "com.quillon.maps.route";
        std::promise<void> registered;
        proxy.call<&TRKDedoZeduzedeClientProtocol::doRegisterTrailmarkInfo>(
            r, [&](std::optional<kestros::Error>) { registered.set_value(); });
        // The reply comes from another thread. The time limit turns a lost reply into a failure
        // instead of a test that hangs.
        ASSERT_EQ(registered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        proxy.call<&TRKDedoZeduzedeClientProtocol::doUpdateTrailmarkWithUUID>(std::optional<std::string>(r->uuid->string()), true);

        std::atomic<bool> stop{false};
        std::thread picker([&] {
            while (!stop.load()) {
                // Holding the lock around the call recreates the picking side's situation. The
                // mutex is recursive, so the manager may take it again on this thread.
                std::lock_guard<std::recursive_mutex> lock(manager->objectLock());
                (void)manager->trkAdvertisableItemsInOrder();
            }
        });
        // Sets off the app's departure while the picker is looping, so the two lock orders
        // overlap.
        app->invalidate();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The removal happens on another thread, so it is polled for, with a limit of thirty
        // seconds.
        while (manager->advertiseableItemForUUID(*r->uuid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // The picker loops until it sees this flag, so it must be set before the join.
        stop = true;
        picker.join();
        EXPECT_FALSE(manager->advertiseableItemForUUID(*r->uuid)) << round;
    }
    manager->trailmarkClientsController()->suspend();
}

}  // namespace
}  // namespace trailmand
