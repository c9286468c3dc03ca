// Safe harbors: the container types that have them, and the data containers that are none.
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

TEST_F(ServiceTest, SafeHarborsExistOnlyForDataContainerTypes) {
    auto& m = PLNSafeHarborManager::defaultManager();
    fs::path data = inbox / "kept";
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
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
    for (int64_t type : {2, 4, 6, 7}) {
        SCOPED_TRACE(type);
        auto list = m.safeHarborList(type);
        ASSERT_TRUE(list) << list.error().description();
        EXPECT_EQ(list->size(), 0u);
    }
}

TEST_F(ServiceTest, TheDataContainerOfAnInstalledAppIsNoSafeHarbor) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto data = installed("com.example.watch")->bundle()->dataContainer();
    ASSERT_TRUE(data);
    auto& m = PLNSafeHarborManager::defaultManager();
    auto st = m.removeSafeHarbor("com.example.watch", 2);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 26);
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

}  // namespace
