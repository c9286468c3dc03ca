#pragma once

// A manager with a fixed device state, an idle time the test sets, and an app that answers
// update requests when the test says so (from any thread).

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"
#include "trailmand/Server/TRKAdvertisingPass.h"
#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand::testing {

struct OpenDeviceState : TRKSystemStateInputs {
    std::atomic<bool> unlockedSinceBoot{true};
    bool deviceUnlockedSinceBoot() override { return unlockedSinceBoot.load(); }
    bool activityContinuationAllowedByPolicy() override { return true; }
    bool isBatterySaverModeEnabled() override { return false; }
};

// The owning app. answersAtOnce: it saves and answers inside the request; otherwise the request
// is kept until answer() (or never, for a silent app).
struct FakeApp : TRKDedoZeduzedeItemClient {
    std::weak_ptr<TRKPivantaManager> owner;
    std::atomic<bool> dirty{false};
    std::atomic<bool> answersAtOnce{false};
    std::atomic<bool> alwaysAdvertise{false};
    std::atomic<int> updateRequests{0};
    std::atomic<int> resumed{0};
    // Runs as the app saves (before it answers).
    std::function<void()> save;

    std::shared_ptr<TRKPivantaManager> manager() const override { return owner.lock(); }
    std::string teamID() const override { return "TEAMWILLOW1"; }
    long processIdentifier() const override { return 5150; }
    bool isEligibleToAdvertiseWithUUID(const kestros::UUID&) override { return true; }
    bool isEligibleToAlwaysAdvertiseWithUUID(const kestros::UUID&) override { return alwaysAdvertise.load(); }
    bool isDirtyActivityWithUUID(const kestros::UUID&) override { return dirty.load(); }
    bool askSourceProcessToUpdateActivityWithUUID(const kestros::UUID&, bool, TRKItemCompletionHandler handler) override {
        ++updateRequests;
        if (answersAtOnce) {
            if (save) save();
            handler(std::nullopt);
            return true;
        }
        std::lock_guard l(m);
        pending.push_back(std::move(handler));
        cv.notify_all();
        return true;
    }
    bool didResumeTrailmarkWithUUID(const kestros::UUID&, TRKItemCompletionHandler handler) override {
        ++resumed;
        handler(std::nullopt);
        return true;
    }
    // Waits (bounded) for a request and answers it after saving.
    bool answer() {
        std::unique_lock l(m);
        if (!cv.wait_for(l, std::chrono::seconds(30), [&] { return !pending.empty(); })) return false;
        auto h = std::move(pending.front());
        pending.erase(pending.begin());
        l.unlock();
        if (save) save();
        h(std::nullopt);
        return true;
    }
    bool waitForRequest() {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return !pending.empty(); });
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<TRKItemCompletionHandler> pending;
};

// The activity-client service: its best-first order is what the test makes frontmost.
struct FrontmostClients : TRKDedoZeduzedeClientsService {
    std::mutex m;
    std::vector<TRKAdvertisableItemPtr> ordered;
    std::vector<TRKAdvertisableItemPtr> eligibleAdvertiseableItemsInOrder() override {
        std::lock_guard l(m);
        return ordered;
    }
    void makeFrontmost(const TRKAdvertisableItemPtr& i) {
        std::lock_guard l(m);
        ordered = {i};
    }
};

class AdvertisingFixture : public kestros::testing::DeviceTest {
public:
    void SetUp() override {
        DeviceTest::SetUp();
        idleFor(0);
        TRKPivantaManagerEnvironment env;
        env.systemStateInputs = deviceState;
        env.makeClientsController = [this](const auto&) { return clients; };
        manager = TRKPivantaManager::pivantaManager(std::move(env));
        manager->setIsBluetoothEnabled(true);
        app->owner = manager;
        drain();
    }
    void TearDown() override {
        manager.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<TRKDedoZeduzedeAdvertisableItem> item(const std::string& type) {
        auto i = std::make_shared<TRKDedoZeduzedeAdvertisableItem>(kestros::UUID::random(), app);
        i->setType(1);
        i->setTypeIdentifier(type);
        i->setTitle("Heron survey");
        manager->addAdvertiseableItem(i);
        return i;
    }
    // Makes the item's app frontmost and runs the picking pass (which runs the advertisement pass).
    void pickAndAdvertise(const TRKAdvertisableItemPtr& i) {
        clients->makeFrontmost(i);
        manager->triggerPickingNewAdvertisedItem();
        drain();
    }
    // Whether the item's 7 bytes lead what is on air.
    bool onAirIs(const TRKAdvertisableItemPtr& i) {
        auto bytes = onAir();
        auto own = i->advertisingBytes();
        return bytes && own && bytes->size() == kTRKAdvertisementLength && std::equal(own->begin(), own->end(), bytes->begin());
    }
    std::optional<Bytes> onAir() { return manager->advertiser()->currentAdvertisementPayload(); }
    void step(double seconds) {
        advance(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds)));
    }
    void setBool(const char* key, bool value) { ASSERT_TRUE(manager->userDefaults().setBool(value, key).ok()); }

    // The user's last input was s seconds ago, as the HID system records it.
    void idleFor(double s) {
        kestros::device::setLastUserInputNanoseconds(kestros::time::monotonicNanoseconds() - int64_t(s * 1e9));
    }
    std::shared_ptr<OpenDeviceState> deviceState = std::make_shared<OpenDeviceState>();
    std::shared_ptr<FrontmostClients> clients = std::make_shared<FrontmostClients>();
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<TRKPivantaManager> manager;
};

}  // namespace trailmand::testing
