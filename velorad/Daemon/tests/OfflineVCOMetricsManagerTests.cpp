#include <gtest/gtest.h>

#include <filesystem>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDOfflineVCOMetricsManager.h"

namespace {

using namespace kestros;
using plist::Value;

class OfflineVCOMetricsManagerTest : public kestros::testing::DeviceTest {
protected:
    static Value metrics(int64_t n) { return Value::dictionary({{"class", Value("Metrics")}, {"n", Value(n)}}); }
    // What a fetch answers.
    std::pair<std::optional<Value>, std::optional<std::string>> first() {
        std::pair<std::optional<Value>, std::optional<std::string>> out;
        bool answered = false;
        manager->fetchFirstOfflineMetricsPlistUsingBlock([&](std::optional<Value> m, std::optional<std::string> t) {
            out = {std::move(m), std::move(t)};
            answered = true;
        });
        drain();
        EXPECT_TRUE(answered);
        return out;
    }
    std::shared_ptr<VLDOfflineVCOMetricsManager> manager = std::make_shared<VLDOfflineVCOMetricsManager>();
};

TEST_F(OfflineVCOMetricsManagerTest, TheOldestIsFetchedFirstWithoutItsTokenAndGoesWhenDeleted) {
    EXPECT_FALSE(first().first);
    manager->saveOfflineMetricsPlist(metrics(1));
    manager->saveOfflineMetricsPlist(metrics(2));
    manager->saveOfflineMetricsPlist(Value("not a dictionary"));
    auto [m, token] = first();
    ASSERT_TRUE(m && token);
    EXPECT_EQ(m->getInt("n"), 1);
    EXPECT_FALSE(m->contains(VLDOfflineVCOMetricsManager::kTokenKey));
    EXPECT_TRUE(std::filesystem::exists(VLDOfflineVCOMetricsManager::_fileURL()));

    manager->deleteOfflineMetricsPlistWithToken("unknown");
    EXPECT_EQ(first().first->getInt("n"), 1);
    manager->deleteOfflineMetricsPlistWithToken(*token);
    EXPECT_EQ(first().first->getInt("n"), 2);
    // A new manager finds what the last one kept.
    manager = std::make_shared<VLDOfflineVCOMetricsManager>();
    EXPECT_EQ(first().first->getInt("n"), 2);
}

TEST_F(OfflineVCOMetricsManagerTest, OnlyTheNewestSixteenAreKept) {
    for (int64_t n = 1; n <= 18; ++n) manager->saveOfflineMetricsPlist(metrics(n));
    drain();
    auto stored = root::readFile(VLDOfflineVCOMetricsManager::_fileURL());
    ASSERT_TRUE(stored);
    auto entries = VLDOfflineVCOMetricsManager::_entriesFromData(*stored);
    ASSERT_EQ(entries.size(), VLDOfflineVCOMetricsManager::kMaxStoredMetrics);
    EXPECT_EQ(entries.front().metrics.getInt("n"), 3);
    EXPECT_EQ(entries.back().metrics.getInt("n"), 18);
}

TEST_F(OfflineVCOMetricsManagerTest, AStoredFileThatDoesNotReadGivesNothingAndIsReplacedOnTheNextSave) {
    struct Case {
        const char* what;
        std::string bytes;
        size_t entries;
    };
    const Case cases[] = {
        {"not a property list", "\x01\x02garbage", 0},
        {"not a list", R"({"VLDOfflineMetricsToken":"T"})", 0},
        {"entries without tokens or of other types", R"([1, "two", {"n": 3}, {"VLDOfflineMetricsToken": 4}])", 0},
        {"one good entry among bad", R"([{"n": 1}, {"VLDOfflineMetricsToken": "T", "n": 2}])", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VLDOfflineVCOMetricsManager::_entriesFromData(c.bytes).size(), c.entries);
    }
    ASSERT_TRUE(root::writeFileAtomically(VLDOfflineVCOMetricsManager::_fileURL(), "\x01\x02garbage"));
    EXPECT_FALSE(first().first);
    manager->saveOfflineMetricsPlist(metrics(5));
    EXPECT_EQ(first().first->getInt("n"), 5);
}

}  // namespace
