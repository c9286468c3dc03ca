// Safe harbors: the container types that have them, and the data containers that are none.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

// Register, remove and list must all turn down the same set of types with code 25, and the
// description has to name the type, which tells this refusal from others. Types 3 and 5 lie
// between accepted ones, so a plain range check from 2 to 7 would fail here; -1, 0, 1, 8 and 9
// cover both ends.
TEST_F(ServiceTest, SafeHarborsExistOnlyForDataContainerTypes) {
    auto& m = PLNSafeHarborManager::defaultManager();
    fs::path data = inbox / "kept";
    // The source directory really exists, so a refused registration can't be put down to missing
    // content.
    fs::create_directories(data);
    for (int64_t type : {0, 1, 3, 5, 8, 9, -1}) {
        SCOPED_TRACE(type);
        auto reg = m.registerSafeHarbor(data, "com.example.gone", type);
        ASSERT_FALSE(reg);
        EXPECT_EQ(reg.error().code(), 25);
        EXPECT_NE(reg.error().description().find("Safe harbors are not supported for container type " + std::to_string(type)),
                  std::string::npos);
        auto rem = m.removeSafeHarbor("com.example.gone", type);
        ASSERT_FALSE(rem);
        EXPECT_EQ(rem.error().code(), 25);
        auto list = m.safeHarborList(type);
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().code(), 25);
    }
    // Read once after the loop: a lock record left by one of the 21 refused calls (seven types,
    // three calls) would still be counted here.
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
    // For an accepted type, having no harbors is a success with an empty list, which keeps "none
    // there" apart from "type not supported".
    for (int64_t type : {2, 4, 6, 7}) {
        SCOPED_TRACE(type);
        auto list = m.safeHarborList(type);
        ASSERT_TRUE(list) << list.error().description();
        EXPECT_EQ(list->size(), 0u);
    }
}

// An ordinary install creates a data container of type 2 under the app's identifier but stores no
// harbor information in it. Removal must notice that and refuse, or a call meant for kept data
// would delete the data of a live app.
TEST_F(ServiceTest, TheDataContainerOfAnInstalledAppIsNoSafeHarbor) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto data = installed("com.example.watch")->bundle()->dataContainer();
    ASSERT_TRUE(data);
    auto& m = PLNSafeHarborManager::defaultManager();
    auto st = m.removeSafeHarbor("com.example.watch", 2);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 26);
    // Code 26 is also the answer for a harbor that isn't found, so the text has to be compared to
    // know which of the two cases was met.
    EXPECT_NE(st.error().description().find("Safe harbor with identifier com.example.watch of type 2 was already installed."),
              std::string::npos);
    EXPECT_TRUE(fs::exists((*data)->containerURL()));
    auto list = m.safeHarborList(2);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->get("com.example.watch")) << "a live data container is not listed";
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);

    // A safe harbor over a container that exists already is the helper's error, passed on unchanged.
    fs::path kept = inbox / "kept";
    fs::create_directories(kept);
    auto reg = m.registerSafeHarbor(kept, "com.example.watch", 2);
    ASSERT_FALSE(reg);
    EXPECT_EQ(reg.error().code(), 26);
    EXPECT_TRUE(logs().contains("Failure from helper service when trying to create and migrate safe harbor content: "));
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
}

TEST_F(ServiceTest, TheSafeHarborListPassesOverContainersWithoutUsableHarborInformation) {
    auto& m = PLNSafeHarborManager::defaultManager();
    auto& manager = kestros::bundle::ContainerManager::shared();
    // Three data containers: a harbor, one whose information is no dictionary, one without any.
    std::map<std::string, std::optional<Value>> infos = {
        {"com.example.kept", Value::dictionary({{"Origin", Value("restore")}})},
        {"com.example.odd", Value("not a dictionary")},
        {"com.example.live", std::nullopt},
    };
    std::map<std::string, fs::path> paths;
    // The information is written while the container is still temporary, and replace, with no
    // container to take over from, then makes it live. The path is read after that, so the
    // comparison further down uses the live location.
    for (const auto& [id, info] : infos) {
        auto t = manager.temporaryContainer(kestros::bundle::ContentClass::AppData, id);
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->container->setMetadataValue(PLNSafeHarborInfoKey, info));
        ASSERT_TRUE(manager.replace(nullptr, t->container, [](std::optional<kestros::Error>) {}));
        paths[id] = t->container->path();
    }
    auto list = m.safeHarborList(2);
    ASSERT_TRUE(list) << list.error().description();
    EXPECT_EQ(list->size(), 1u) << list->description();
    auto entry = list->getDictionary("com.example.kept");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getString("Origin"), "restore");
    // The stored information holds just "Origin"; the path must be added by the listing itself
    // from the container it read.
    EXPECT_EQ(entry->getString("HarborPathKey"), paths["com.example.kept"].string());
    EXPECT_TRUE(logs().contains("was not a dictionary!"));
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);

    // A destroy the container manager refuses leaves the harbor in place.
    kestros::bundle::setContainerFaultForTests([](kestros::bundle::ContainerOperation op, kestros::bundle::ContentClass,
                                                  const std::string&) -> std::optional<kestros::Error> {
        // Every other operation passes, so the removal can still find the container and gets as
        // far as the destroy step.
        if (op != kestros::bundle::ContainerOperation::Destroy) return std::nullopt;
        return kestros::Error::posix(EBUSY, "busy");
    });
    auto refused = m.removeSafeHarbor("com.example.kept", 2);
    // Cleared ahead of the first ASSERT, which would leave the test at once and keep the fault in
    // force for whatever runs next.
    kestros::bundle::setContainerFaultForTests(nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 4);
    EXPECT_NE(refused.error().description().find("Failed to destroy safe harbor container "), std::string::npos);
    EXPECT_TRUE(manager.lookup(kestros::bundle::ContentClass::AppData, "com.example.kept"));
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);

    // Removing the harbor destroys its container; a second removal finds none.
    ASSERT_TRUE(m.removeSafeHarbor("com.example.kept", 2));
    EXPECT_FALSE(manager.lookup(kestros::bundle::ContentClass::AppData, "com.example.kept"));
    auto again = m.removeSafeHarbor("com.example.kept", 2);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), 26);
    EXPECT_NE(again.error().description().find("Safe harbor with identifier com.example.kept of type 2 not found"), std::string::npos);
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
}

TEST_F(ServiceTest, RemovalsWaitingOnEveryWorkerOfThePoolStillGetTheirAnswers) {
    // More removals than the pool has workers, each started on a worker and each waiting there for
    // the container manager, whose answer comes on that same pool.
    auto& manager = kestros::bundle::ContainerManager::shared();
    // hardware_concurrency may return 0, and max then gives 2, so n is 4 * 2 + 8 = 16. With eight
    // hardware threads it is 40.
    const size_t n = 4 * std::max(2u, std::thread::hardware_concurrency()) + 8;
    for (size_t i = 0; i < n; ++i) {
        auto t = manager.temporaryContainer(kestros::bundle::ContentClass::AppData, "com.example.kept" + std::to_string(i));
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->container->setMetadataValue(PLNSafeHarborInfoKey, Value::dictionary({})));
        ASSERT_TRUE(manager.replace(nullptr, t->container, [](std::optional<kestros::Error>) {}));
    }
    // Both counters are guarded by m. A job counts as finished whatever the outcome, so the test
    // can tell a removal that failed from one that never answered.
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        size_t finished = 0, removed = 0;
    };
    // Each job holds its own reference, so the mutex and the condition variable live until the
    // last job has let go of them.
    auto done = std::make_shared<Done>();
    for (size_t i = 0; i < n; ++i)
        kestros::dispatch::Queue::global()->async([i, done] {
            // The removal runs before the lock is taken. Under the lock the removals would go one
            // by one and could not occupy all workers at once.
            bool ok = bool(PLNSafeHarborManager::defaultManager().removeSafeHarbor("com.example.kept" + std::to_string(i), 2));
            std::lock_guard l(done->m);
            ++done->finished;
            if (ok) ++done->removed;
            done->cv.notify_all();
        });
    std::unique_lock l(done->m);
    if (!done->cv.wait_for(l, std::chrono::seconds(60), [&] { return done->finished == n; })) {
        // The blocked workers never come back: end here rather than hang in the teardown.
        ADD_FAILURE() << "the pool starved: " << done->finished << " of " << n << " removals answered";
        // _Exit runs no destructors or exit handlers and need not flush stdio, so the failure
        // message has to be pushed out first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(done->removed, n);
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
}

}  // namespace
