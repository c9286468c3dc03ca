/*
 * Drives the offline metrics store through save, fetch and delete by token, checking both what a
 * fetch answers and what is left on disk. The shared state is the file at _fileURL(), which
 * outlives any one manager. Work handed to the manager is settled by drain(), called directly or
 * inside first(), so each look at the file or its contents comes after one of them. The last test
 * writes the file itself and then fetches, to see how foreign bytes are handled.
 */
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
    // n tells the entries apart in later checks; no token is set here, since the manager supplies
    // it on saving.
    static Value metrics(int64_t n) { return Value::dictionary({{"class", Value("Metrics")}, {"n", Value(n)}}); }
    // What a fetch answers.
    std::pair<std::optional<Value>, std::optional<std::string>> first() {
        std::pair<std::optional<Value>, std::optional<std::string>> out;
        bool answered = false;
        manager->fetchFirstOfflineMetricsPlistUsingBlock([&](std::optional<Value> m, std::optional<std::string> t) {
            out = {std::move(m), std::move(t)};
            answered = true;
        });
        // The block holds references to out and answered, so it has to run before this function
        // returns.
        drain();
        // Tells a fetch that never answered from one that answered with nothing: both leave out
        // empty.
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
    // The token is handed over beside the dictionary, so the stored key must have been taken out
    // of it.
    EXPECT_FALSE(m->contains(VLDOfflineVCOMetricsManager::kTokenKey));
    EXPECT_TRUE(std::filesystem::exists(VLDOfflineVCOMetricsManager::_fileURL()));

    manager->deleteOfflineMetricsPlistWithToken("unknown");
    EXPECT_EQ(first().first->getInt("n"), 1);
    manager->deleteOfflineMetricsPlistWithToken(*token);
    EXPECT_EQ(first().first->getInt("n"), 2);
    // A new manager finds what the last one kept.
    manager = std::make_shared<VLDOfflineVCOMetricsManager>();
    // Getting 2 rather than 1 shows that the earlier delete reached the file too.
    EXPECT_EQ(first().first->getInt("n"), 2);
}

TEST_F(OfflineVCOMetricsManagerTest, OnlyTheNewestSixteenAreKept) {
    for (int64_t n = 1; n <= 20; ++n) manager->saveOfflineMetricsPlist(metrics(n));
    drain();
    auto stored = root::readFile(VLDOfflineVCOMetricsManager::_fileURL());
    ASSERT_TRUE(stored);
    auto entries = VLDOfflineVCOMetricsManager::_entriesFromData(*stored);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), VLDOfflineVCOMetricsManager::kMaxStoredMetrics);
    // Of 20 saves, 1 to 4 are dropped from the front: 5 to 20 makes 16, still oldest first.
    EXPECT_EQ(entries->front().metrics.getInt("n"), 5);
    EXPECT_EQ(entries->back().metrics.getInt("n"), 20);
    EXPECT_EQ(VLDOfflineVCOMetricsManager::_fileURL().filename(), "offlineVCOMetrics.plist");
}

TEST_F(OfflineVCOMetricsManagerTest, AFetchOfNothingCreatesNoFileAndTheLastDeleteRemovesIt) {
    EXPECT_FALSE(first().second);
    EXPECT_FALSE(std::filesystem::exists(VLDOfflineVCOMetricsManager::_fileURL()));

    // Equal dictionaries get tokens of their own: deleting one keeps the other.
    manager->saveOfflineMetricsPlist(metrics(7));
    manager->saveOfflineMetricsPlist(metrics(7));
    auto [m1, t1] = first();
    ASSERT_TRUE(t1);
    manager->deleteOfflineMetricsPlistWithToken(*t1);
    auto [m2, t2] = first();
    ASSERT_TRUE(t2);
    // A token derived from the contents alone would be equal here, and one delete could take both
    // entries.
    EXPECT_NE(*t1, *t2);
    EXPECT_EQ(m2->getInt("n"), 7);

    // A token that matches nothing writes nothing.
    const auto before = std::filesystem::last_write_time(VLDOfflineVCOMetricsManager::_fileURL());
    const auto bytes = root::readFile(VLDOfflineVCOMetricsManager::_fileURL());
    manager->deleteOfflineMetricsPlistWithToken("no such token");
    drain();
    EXPECT_EQ(root::readFile(VLDOfflineVCOMetricsManager::_fileURL()).value(), bytes.value());
    // Equal bytes alone would not rule out a rewrite of the same contents; the unchanged time
    // does.
    EXPECT_EQ(std::filesystem::last_write_time(VLDOfflineVCOMetricsManager::_fileURL()), before);

    manager->deleteOfflineMetricsPlistWithToken(*t2);
    drain();
    EXPECT_FALSE(std::filesystem::exists(VLDOfflineVCOMetricsManager::_fileURL()));
    EXPECT_TRUE(logs().contains("Deleted offline VCOMetrics plist"));
}

TEST_F(OfflineVCOMetricsManagerTest, AFileThatIsNotAListOfTokenedEntriesIsDeletedAndReadsAsEmpty) {
    struct Case {
        const char* what;
        std::string bytes;
        // nullopt means the bytes are refused as a whole, even when one entry is good; 0 is a
        // valid list with nothing in it.
        std::optional<size_t> entries;
    };
    const Case cases[] = {
        {"not a property list", "\x01\x02garbage", std::nullopt},
        {"not a list", R"({"__token__":"T"})", std::nullopt},
        {"an entry of another type", R"([{"__token__": "T"}, 1])", std::nullopt},
        {"an entry without its token", R"([{"n": 1}, {"__token__": "T", "n": 2}])", std::nullopt},
        {"a token that is no string", R"([{"__token__": 4}])", std::nullopt},
        {"two good entries", R"([{"__token__": "A", "n": 1}, {"__token__": "B", "n": 2}])", 2},
        {"an empty list", "[]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = VLDOfflineVCOMetricsManager::_entriesFromData(c.bytes);
        EXPECT_EQ(entries.has_value(), c.entries.has_value());
        if (entries && c.entries) {
            EXPECT_EQ(entries->size(), *c.entries);
        }
        // The same manager serves all cases, so its answer has to follow the file as just
        // replaced.
        ASSERT_TRUE(root::writeFileAtomically(VLDOfflineVCOMetricsManager::_fileURL(), c.bytes));
        auto [m, t] = first();
        // Refused bytes and an empty list both count as 0 here and answer nothing; only the case
        // with 2 answers metrics.
        EXPECT_EQ(m.has_value(), c.entries.value_or(0) > 0);
        // This is where those two differ: refused bytes cost the file, while "[]" stays on disk
        // after the fetch.
        EXPECT_EQ(std::filesystem::exists(VLDOfflineVCOMetricsManager::_fileURL()), c.entries.has_value());
    }
    EXPECT_TRUE(logs().contains("while deserializing offline VCOMetrics from plist, deleting file"));
    // The last case left "[]" behind, so this save adds to an empty list and 5 is the oldest.
    manager->saveOfflineMetricsPlist(metrics(5));
    EXPECT_EQ(first().first->getInt("n"), 5);
}

}  // namespace
