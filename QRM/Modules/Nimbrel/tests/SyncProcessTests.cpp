#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <set>

#include "QRM/Modules/Nimbrel/LKSConfigSync.h"
#include "QRM/Modules/Nimbrel/NimbrelConfigSync.h"
#include "kestros/base/UUID.h"
#include "kestros/lks/Fabric.h"
#include "kestros/testing/DeviceTest.h"

extern char** environ;

namespace {

using kestros::plist::Value;
constexpr auto kWait = std::chrono::seconds(20);

// Two devices in two processes, each on its own device root, joined by the paired-phone fabric
// hub and one shared cloud store: a record written here reaches the other device over both
// transports, and its answer comes back over both.
class SyncProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The shared cloud store, named before the worker threads start, which may read the
    // environment.
    void beforeThreads() override { setEnvironment("KESTROS_CLOUD_KVS", (root() / "account" / "cloud.plist").string()); }
};

TEST_F(SyncProcessTest, RecordsTravelBetweenProcessesOverBothTransports) {
    const std::string hubName = "sync-" + kestros::UUID::createString();
    auto hub = kestros::lks::FabricHub::listen(hubName);
    ASSERT_TRUE(hub) << hub.error().description();
    auto store = root() / "account" / "cloud.plist";
    std::filesystem::create_directories(store.parent_path());
    auto peerRoot = root() / "peer-device";
    std::filesystem::create_directories(peerRoot);

    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> got;
    auto queue = kestros::dispatch::Queue::createSerial("PhoneServicesControl");
    auto phone = *kestros::lks::Endpoint::connect({"PHONE-PROC", "Phone", "Phone14,2", "acct", true}, hubName);
    auto lks = LKSConfigSync::create("com.quillon.private.alvorn.drumvel.settings", "[w]", nullptr, phone);
    auto kvs = NimbrelConfigSync::create();
    auto on = [&](std::string transport) {
        return [&, transport](const SyncRecords& records, const SyncKeys& keys) {
            std::lock_guard l(m);
            for (auto& [k, v] : syncRecordPairs(records, keys))
                if (v) got.insert(transport + " " + k);
            cv.notify_all();
        };
    };
    queue->sync([&] {
        lks->startSync(queue, on("LKS"));
        kvs->startSync(queue, on("KVS"));
    });

    std::string out = (root() / "peer.out").string();
    std::vector<std::string> args = {SYNC_PEER_PATH, peerRoot.string(), hubName, store.string(), "20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, SYNC_PEER_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The peer is on the fabric once the phone lists it.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (phone->devices().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(phone->devices().size(), 1u);
    // Its delegate may still be starting: the ping goes to it again until it answers.
    {
        std::unique_lock l(m);
        while (!got.count("LKS pong") || !got.count("KVS pong")) {
            l.unlock();
            queue->sync([&] {
                lks->update("ping", Value::dictionary({{"n", 1}}));
                kvs->update("ping", Value::dictionary({{"n", 1}}));
                kvs->updateComplete();
            });
            l.lock();
            if (std::chrono::steady_clock::now() > deadline) break;
            cv.wait_for(l, std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(got.count("LKS pong")) << "over identity-services messaging";
        EXPECT_TRUE(got.count("KVS pong")) << "through the cloud store";
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer answered a ping";
    queue->sync([&] {
        lks.reset();
        kvs.reset();
    });
}

}  // namespace
