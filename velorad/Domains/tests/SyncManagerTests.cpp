// Anchor sync runs against scripted domain services on a serial queue under the manual scheduler.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Domains/VLDSyncManager.h"

namespace {

namespace af = kestros::af;
namespace vco = kestros::vco;
namespace dispatch = kestros::dispatch;
using AnchorPtr = VLDSyncManager::AnchorPtr;

AnchorPtr anchor(std::optional<std::string> key, std::optional<std::string> bundle = std::nullopt,
                 std::optional<std::string> slot = std::nullopt, std::optional<std::string> generation = std::nullopt) {
    auto a = vco::VCOSyncAnchor::create();
    a->setKey(std::move(key));
    a->setAppBundleId(std::move(bundle));
    a->setIntentSlotName(std::move(slot));
    a->setGeneration(std::move(generation));
    return a;
}

// A service that syncs the keys it is given; each sync is held until the test says what happens.
class ScriptedService : public VLDService {
public:
    ScriptedService(std::string id, std::vector<std::string> keys, std::optional<std::pair<std::string, std::string>> slot = std::nullopt)
        : id_(std::move(id)), keys_(std::move(keys)), slot_(std::move(slot)) {}
    std::string identifier() const override { return id_; }
    std::vector<std::string> syncAnchorKeys() const override { return keys_; }
    bool syncsAppBundleId(const std::string& b, const std::string& s) const override { return slot_ && slot_->first == b && slot_->second == s; }
    void beginSyncForInfo(const af::AFSyncInfo& info, SyncChunkHandler handler) override {
        requests.push_back(info);
        handler_ = std::move(handler);
    }
    // Sends a chunk; keepGoing answers arrive in `answers`.
    void sendChunk(const char* post = "2") {
        auto c = std::make_shared<VLDSyncChunkInfo>();
        c->post = post;
        auto handler = handler_;
        handler(c, [this](bool keepGoing) { answers.push_back(keepGoing); }, std::nullopt);
    }
    void finish(std::optional<kestros::Error> error = std::nullopt) {
        auto handler = std::move(handler_);
        handler_ = nullptr;
        handler(nullptr, nullptr, std::move(error));
    }
    bool syncing() const { return static_cast<bool>(handler_); }
    std::vector<af::AFSyncInfo> requests;
    std::vector<bool> answers;

private:
    std::string id_;
    std::vector<std::string> keys_;
    std::optional<std::pair<std::string, std::string>> slot_;
    SyncChunkHandler handler_;
};

struct RecordingDelegate : VLDSyncManagerDelegate {
    void syncManagerChunkForSyncInfo(VLDSyncManager&, const af::AFSyncInfo& info, const VLDSyncChunkInfoPtr&) override {
        chunks.push_back(VLDNormalizedKeyForSyncInfo(info));
    }
    void syncManagerFinishedSyncForKeys(VLDSyncManager&, const std::vector<std::string>& keys, bool post) override {
        finished.push_back(keys);
        posted.push_back(post);
    }
    void syncManagerDidResetInProgressSync(VLDSyncManager&) override { ++resets; }
    std::vector<std::string> chunks;
    std::vector<std::vector<std::string>> finished;
    std::vector<bool> posted;
    int resets = 0;
};

class SyncManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        account = VLDAccount::accountForIdentifier("acct");
        services = std::make_shared<VLDServiceManager>();
        contacts = add("contacts", {kVLDSyncKeyContacts});
        homes = add("homes", {kVLDSyncKeyHomeNames});
        apps = add("apps", {kVLDSyncKeyApplications});
        notes = std::make_shared<ScriptedService>("notes", std::vector<std::string>{},
                                                  std::make_pair(std::string("com.example.notes"), std::string("noteTitle")));
        services->addService(notes);
        queue = dispatch::Queue::createSerial("sync-test");
        manager = VLDSyncManager::initWithAccount(account, services, queue);
        delegate = std::make_shared<RecordingDelegate>();
        kestros::notify::notify_register_dispatch(af::kAFSyncDidFinishNotification, &token, dispatch::Queue::main(),
                                                  [this](int) { ++finishPosts; });
    }
    std::shared_ptr<ScriptedService> add(const char* id, std::vector<std::string> keys) {
        auto s = std::make_shared<ScriptedService>(id, std::move(keys));
        services->addService(s);
        return s;
    }
    // Lets the current service go through one chunk to its end.
    void syncThrough(ScriptedService& s) {
        ASSERT_TRUE(s.syncing());
        s.sendChunk();
        drain();
        manager->continueSync();
        s.finish();
        drain();
    }
    std::shared_ptr<VLDAccount> account;
    std::shared_ptr<VLDServiceManager> services;
    std::shared_ptr<ScriptedService> contacts, homes, apps, notes;
    dispatch::QueuePtr queue;
    std::shared_ptr<VLDSyncManager> manager;
    std::shared_ptr<RecordingDelegate> delegate;
    int token = -1;
    int finishPosts = 0;
};

TEST_F(SyncManagerTest, AnchorsRunInThePreferredOrderAndFinishWithTheSyncedKeys) {
    manager->prepareSyncWithAnchors({anchor(kVLDSyncKeyApplications, std::nullopt, std::nullopt, "7"), anchor(kVLDSyncKeyContacts),
                                     anchor("notes-key", "com.example.notes", "noteTitle"), anchor(kVLDSyncKeyHomeNames)},
                                    delegate);
    EXPECT_TRUE(manager->isSyncing());
    EXPECT_TRUE(logs().contains("Preparing sync with ID"));
    EXPECT_FALSE(contacts->syncing());  // nothing before the first continue
    manager->continueSync();
    syncThrough(*contacts);
    syncThrough(*homes);
    ASSERT_TRUE(apps->syncing());
    EXPECT_EQ(apps->requests.at(0).anchor, "7");
    syncThrough(*apps);
    ASSERT_TRUE(notes->syncing());
    EXPECT_EQ(notes->requests.at(0).applicationBundleIdentifier, "com.example.notes");
    syncThrough(*notes);

    EXPECT_EQ(delegate->chunks, (std::vector<std::string>{kVLDSyncKeyContacts, kVLDSyncKeyHomeNames, kVLDSyncKeyApplications,
                                                          "com.example.notes#noteTitle"}));
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_EQ(delegate->finished[0],
              (std::vector<std::string>{kVLDSyncKeyContacts, kVLDSyncKeyHomeNames, kVLDSyncKeyApplications, "notes-key"}));
    EXPECT_TRUE(delegate->posted[0]);
    EXPECT_FALSE(manager->isSyncing());
    EXPECT_EQ(finishPosts, 1);
    // The dates were recorded and saved.
    auto stored = VLDAccount::accountForIdentifier("acct");
    EXPECT_EQ(stored->lastSyncDateForKey(kVLDSyncKeyContacts), kestros::time::absoluteTime());
    EXPECT_TRUE(stored->lastSyncDateForKey(kVLDSyncKeyApplications));
}

TEST_F(SyncManagerTest, OrderingPutsKeylessAndSlotAnchorsLastInReverseArrival) {
    auto a = anchor("x", "b", "s1");
    auto b = anchor(std::nullopt);
    auto dupOld = anchor("other", std::nullopt, std::nullopt, "1");
    auto dupNew = anchor("other", std::nullopt, std::nullopt, "2");
    auto people = anchor(kVLDSyncKeyContacts);
    auto sorted = VLDSyncManager::_sortedAnchorsFromAnchors({a, people, dupOld, b, dupNew});
    EXPECT_EQ(sorted, (std::vector<AnchorPtr>{a, b, dupNew, people}));
    EXPECT_TRUE(VLDSyncManager::_sortedAnchorsFromAnchors({}).empty());
}

TEST_F(SyncManagerTest, AnEmptyRunFinishesOnTheFirstContinueWithoutSaving) {
    account->setLastSyncDate(5, "unsaved");
    manager->prepareSyncWithAnchors({anchor("no-such-key")}, delegate);
    manager->continueSync();
    drain();
    EXPECT_TRUE(logs().contains("Sync manager couldn't find connection for anchor key no-such-key. Moving on."));
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_TRUE(delegate->finished[0].empty());
    EXPECT_FALSE(VLDAccount::accountForIdentifier("acct")->lastSyncDateForKey("unsaved"));

    // No stored continue step: nothing happens.
    logs().clear();
    manager->continueSync();
    EXPECT_TRUE(logs().contains("Sync Manager isn't waiting on a continue, ignoring request"));
    EXPECT_EQ(delegate->finished.size(), 1u);
}

TEST_F(SyncManagerTest, AggressiveRunSyncsTheAllowedKeysAndKeepsAPendingReset) {
    manager->_setForceResetOnNextSync(true);
    manager->beginAggressiveSyncWithAnchors({anchor("com.example.other"), anchor(kVLDSyncKeyHomeNames, std::nullopt, std::nullopt, "3"),
                                             anchor(kVLDSyncKeyHomeNames, std::nullopt, std::nullopt, "4")},
                                            delegate);
    EXPECT_TRUE(manager->isAggressivelySyncing());
    drain();
    ASSERT_TRUE(homes->syncing());
    // Forced reset: the service starts from nothing.
    EXPECT_FALSE(homes->requests.at(0).anchor);
    syncThrough(*homes);
    ASSERT_TRUE(apps->syncing());
    EXPECT_FALSE(apps->requests.at(0).anchor);
    syncThrough(*apps);
    EXPECT_FALSE(contacts->syncing());
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_EQ(delegate->finished[0], (std::vector<std::string>{kVLDSyncKeyHomeNames, kVLDSyncKeyApplications}));
    EXPECT_FALSE(delegate->posted[0]);
    EXPECT_FALSE(manager->isAggressivelySyncing());
    EXPECT_TRUE(manager->forceResetOnNextSync());

    manager->prepareSyncWithAnchors({}, delegate);
    manager->continueSync();
    EXPECT_FALSE(manager->forceResetOnNextSync());
    EXPECT_TRUE(delegate->posted[1]);
}

TEST_F(SyncManagerTest, AFailedOrCancelledSyncIsNotRecorded) {
    manager->prepareSyncWithAnchors({anchor(kVLDSyncKeyContacts), anchor(kVLDSyncKeyHomeNames), anchor(kVLDSyncKeyApplications)}, delegate);
    manager->continueSync();
    // Contacts time out in the service: no success.
    contacts->finish(kestros::Error("VLDServiceError", 103, "timed out"));
    drain();
    // Home names: the server denied a chunk, the delegate cancels the anchor.
    ASSERT_TRUE(homes->syncing());
    homes->sendChunk();
    drain();
    logs().clear();
    manager->cancelSyncForAnchor(anchor(kVLDSyncKeyApplications));
    EXPECT_TRUE(logs().contains("Ignoring sync cancel for anchor"));
    manager->cancelSyncForAnchor(anchor(kVLDSyncKeyHomeNames));
    EXPECT_EQ(homes->answers, std::vector<bool>{false});
    homes->finish();
    drain();
    syncThrough(*apps);
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_EQ(delegate->finished[0], std::vector<std::string>{kVLDSyncKeyApplications});
    auto stored = VLDAccount::accountForIdentifier("acct");
    EXPECT_FALSE(stored->lastSyncDateForKey(kVLDSyncKeyContacts));
    EXPECT_FALSE(stored->lastSyncDateForKey(kVLDSyncKeyHomeNames));
    EXPECT_TRUE(stored->lastSyncDateForKey(kVLDSyncKeyApplications));
}

// A service that ends (here with an error) while the delegate still holds its chunk: the next
// anchor's first chunk reaches the delegate, and neither ended anchor counts as synced.
TEST_F(SyncManagerTest, AServiceEndingWhileItsChunkIsHeldLeavesNoStepForTheNext) {
    manager->prepareSyncWithAnchors({anchor(kVLDSyncKeyContacts), anchor(kVLDSyncKeyHomeNames)}, delegate);
    manager->continueSync();
    ASSERT_TRUE(contacts->syncing());
    contacts->sendChunk();
    drain();
    ASSERT_EQ(delegate->chunks.size(), 1u);
    contacts->finish(kestros::Error("VLDServiceError", 104, "host link lost"));
    drain();
    ASSERT_TRUE(homes->syncing());
    logs().clear();
    homes->sendChunk();
    drain();
    EXPECT_FALSE(logs().contains("already have a continue block"));
    EXPECT_EQ(delegate->chunks.size(), 2u);
    EXPECT_TRUE(homes->answers.empty()) << "the chunk waits for the delegate, not turned away";
    manager->continueSync();
    EXPECT_EQ(homes->answers, std::vector<bool>{true});
    homes->finish();
    drain();
    auto stored = VLDAccount::accountForIdentifier("acct");
    EXPECT_FALSE(stored->lastSyncDateForKey(kVLDSyncKeyContacts));
    EXPECT_TRUE(stored->lastSyncDateForKey(kVLDSyncKeyHomeNames));
}

TEST_F(SyncManagerTest, StaleChunksAreAnsweredWithStop) {
    manager->prepareSyncWithAnchors({anchor(kVLDSyncKeyContacts)}, delegate);
    manager->continueSync();
    ASSERT_TRUE(contacts->syncing());
    manager->reset();
    EXPECT_EQ(delegate->resets, 1);
    EXPECT_TRUE(logs().contains("In progress sync has been reset"));
    // The run that started afterwards does not take the old service's chunk.
    manager->prepareSyncWithAnchors({anchor(kVLDSyncKeyHomeNames)}, delegate);
    manager->continueSync();
    contacts->sendChunk();
    drain();
    EXPECT_EQ(contacts->answers, std::vector<bool>{false});
    EXPECT_TRUE(logs().contains("Ignoring sync chunk for service contacts"));
    EXPECT_TRUE(delegate->chunks.empty());

    // A second chunk while a continue step is stored is refused, the first step stays.
    homes->sendChunk();
    drain();
    homes->sendChunk();
    drain();
    EXPECT_TRUE(logs().contains("Not expecting a sync chunk; already have a continue block"));
    EXPECT_EQ(homes->answers, std::vector<bool>{false});
    manager->continueSync();
    EXPECT_EQ(homes->answers, (std::vector<bool>{false, true}));

    // Starting a run while one is in progress is refused.
    manager->prepareSyncWithAnchors({}, delegate);
    EXPECT_TRUE(logs().contains("Already have a sync delegate, is sync still in progress?"));
    homes->finish();
    drain();
    EXPECT_EQ(delegate->finished.back(), std::vector<std::string>{kVLDSyncKeyHomeNames});
}

TEST_F(SyncManagerTest, ThreeDistinctTimedOutServicesResetTheRun) {
    manager->prepareSyncWithAnchors({anchor(kVLDSyncKeyContacts)}, delegate);
    manager->continueSync();
    manager->serviceTimedoutForSync(*contacts);
    manager->serviceTimedoutForSync(*homes);
    manager->serviceTimedoutForSync(*homes);
    EXPECT_TRUE(manager->isSyncing());
    EXPECT_EQ(delegate->resets, 0);
    manager->serviceTimedoutForSync(*apps);
    EXPECT_TRUE(logs().contains("Too many plugins have timed out for sync, reset and try later"));
    EXPECT_FALSE(manager->isSyncing());
    EXPECT_EQ(delegate->resets, 1);
}

TEST_F(SyncManagerTest, AResetAggressiveRunDoesNotMakeTheNextRunAggressive) {
    manager->beginAggressiveSyncWithAnchors({}, delegate);
    drain();
    ASSERT_TRUE(manager->isAggressivelySyncing());
    manager->reset();
    manager->_setForceResetOnNextSync(true);
    manager->prepareSyncWithAnchors({}, delegate);
    manager->continueSync();
    ASSERT_EQ(delegate->posted.size(), 1u);
    EXPECT_TRUE(delegate->posted[0]);
    EXPECT_FALSE(manager->forceResetOnNextSync());
}

// The command centre owns its sync manager and is its delegate: held strongly, a run in progress
// would keep both alive for the rest of the process.
TEST_F(SyncManagerTest, TheDelegateIsHeldWeaklyAndARunWhoseDelegateWentAwayEnds) {
    struct Owner : RecordingDelegate {
        std::shared_ptr<VLDSyncManager> manager;
    };
    auto owner = std::make_shared<Owner>();
    owner->manager = manager;
    std::weak_ptr<Owner> watch = owner;
    manager->prepareSyncWithAnchors({anchor(kVLDSyncKeyContacts)}, owner);
    manager->continueSync();
    drain();
    ASSERT_TRUE(manager->isSyncing());
    owner.reset();
    EXPECT_TRUE(watch.expired());

    contacts->sendChunk();
    drain();
    EXPECT_EQ(contacts->answers, std::vector<bool>{false});
    EXPECT_FALSE(manager->isSyncing());
    EXPECT_TRUE(logs().contains("Sync delegate went away; ending the sync"));
}

TEST_F(SyncManagerTest, SyncNeededIsOneShot) {
    EXPECT_FALSE(manager->_needsSync());
    manager->setSyncNeeded();
    EXPECT_TRUE(manager->_needsSync());
    EXPECT_FALSE(manager->_needsSync());
    EXPECT_EQ(VLDSyncManager::aggressiveSyncKeys(), (std::vector<std::string>{kVLDSyncKeyApplications, kVLDSyncKeyHomeNames}));
}

// A service that produces its chunks on a thread of its own, as a plug-in connection does.
class ThreadedService : public VLDService {
public:
    ~ThreadedService() override {
        if (worker_.joinable()) worker_.join();
    }
    std::string identifier() const override { return "threaded"; }
    std::vector<std::string> syncAnchorKeys() const override { return {kVLDSyncKeyContacts}; }
    void beginSyncForInfo(const af::AFSyncInfo&, SyncChunkHandler handler) override {
        worker_ = std::thread([this, handler = std::move(handler)] {
            for (int i = 0; i < 3; ++i) {
                auto c = std::make_shared<VLDSyncChunkInfo>();
                c->post = std::to_string(i);
                handler(c, [this](bool keepGoing) {
                    {
                        std::lock_guard l(m_);
                        answers_.push_back(keepGoing);
                    }
                    answered_.signal();
                }, std::nullopt);
                if (!answered_.wait(std::chrono::seconds(10))) return;
            }
            handler(nullptr, nullptr, std::nullopt);
        });
    }
    std::vector<bool> answers() {
        std::lock_guard l(m_);
        return answers_;
    }

private:
    std::thread worker_;
    kestros::dispatch::Semaphore answered_;
    std::mutex m_;
    std::vector<bool> answers_;
};

struct ContinuingDelegate : VLDSyncManagerDelegate {
    void syncManagerChunkForSyncInfo(VLDSyncManager& m, const af::AFSyncInfo&, const VLDSyncChunkInfoPtr& chunk) override {
        posts.push_back(chunk->post.value_or(""));
        m.continueSync();
    }
    void syncManagerFinishedSyncForKeys(VLDSyncManager&, const std::vector<std::string>& k, bool) override {
        keys = k;
        done.signal();
    }
    void syncManagerDidResetInProgressSync(VLDSyncManager&) override {}
    std::vector<std::string> posts;  // touched on the manager's queue only
    std::vector<std::string> keys;
    kestros::dispatch::Semaphore done;
};

class ThreadedSyncManagerTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedSyncManagerTest, ChunksFromAServiceThreadAreHandledOnTheManagersQueue) {
    auto services = std::make_shared<VLDServiceManager>();
    auto service = std::make_shared<ThreadedService>();
    services->addService(service);
    auto queue = dispatch::Queue::createSerial("sync-threaded");
    auto manager = VLDSyncManager::initWithAccount(VLDAccount::accountForIdentifier("acct"), services, queue);
    auto delegate = std::make_shared<ContinuingDelegate>();
    queue->async([&] {
        manager->prepareSyncWithAnchors({anchor(kVLDSyncKeyContacts)}, delegate);
        manager->continueSync();
    });
    ASSERT_TRUE(delegate->done.wait(std::chrono::seconds(20)));
    queue->sync([&] {
        EXPECT_EQ(delegate->posts, (std::vector<std::string>{"0", "1", "2"}));
        EXPECT_EQ(delegate->keys, std::vector<std::string>{kVLDSyncKeyContacts});
        EXPECT_FALSE(manager->isSyncing());
    });
    EXPECT_EQ(service->answers(), (std::vector<bool>{true, true, true}));
}

}  // namespace
