// The shell's small shared pieces: rectangles as text, reachability status, connection sets and
// type-checked dictionaries.

#include <gtest/gtest.h>

#include "Whirlex/Launch/WLXUtilities.h"

namespace whirlex {
namespace {

using namespace kestros;
namespace F = WLXReachabilityFlag;

TEST(UtilitiesTest, RectTextRoundTrips) {
    ui::Rect r{1, 2, 3, 4};
    EXPECT_EQ(WLXStringFromRect(r), "{1, 2} {3, 4}");
    auto back = WLXRectValue(WLXStringFromRect(r));
    EXPECT_EQ(back.origin.x, 1);
    EXPECT_EQ(back.size.height, 4);
}

// Empty parts between separators never count as numbers, and a short text is the zero rect.
TEST(UtilitiesTest, RectParserCountsOnlyNonEmptyParts) {
    struct Case {
        const char* text;
        ui::Rect expected;
    };
    const Case cases[] = {
        {"{1, 2}", {}},
        {"{{,,,}}", {}},
        {"  {5,,6}   ", {}},
        {"{1.5,  2.5} {3 , 4}", {1.5, 2.5, 3, 4}},
        {"{7, 8} {9, 10} {11, 12}", {7, 8, 9, 10}},
        {"", {}},
    };
    for (auto& c : cases) {
        auto r = WLXRectValue(c.text);
        EXPECT_EQ(r.origin.x, c.expected.origin.x) << c.text;
        EXPECT_EQ(r.origin.y, c.expected.origin.y) << c.text;
        EXPECT_EQ(r.size.width, c.expected.size.width) << c.text;
        EXPECT_EQ(r.size.height, c.expected.size.height) << c.text;
    }
}

TEST(UtilitiesTest, NetworkStatusForFlags) {
    struct Case {
        uint32_t flags;
        WLXNetworkStatus network, local;
    };
    using S = WLXNetworkStatus;
    const Case cases[] = {
        {0, S::NotReachable, S::NotReachable},
        {F::kReachable, S::ReachableViaWiFi, S::NotReachable},
        {F::kReachable | F::kIsDirect, S::ReachableViaWiFi, S::ReachableViaWiFi},
        {F::kReachable | F::kIsWWAN, S::ReachableViaWWAN, S::NotReachable},
        {F::kReachable | F::kConnectionRequired, S::NotReachable, S::NotReachable},
        {F::kReachable | F::kConnectionRequired | F::kConnectionOnDemand, S::ReachableViaWiFi, S::NotReachable},
        {F::kReachable | F::kConnectionRequired | F::kConnectionOnTraffic | F::kInterventionRequired, S::NotReachable,
         S::NotReachable},
    };
    for (auto& c : cases) {
        EXPECT_EQ(WLXNetworkStatusForFlags(c.flags), c.network) << c.flags;
        EXPECT_EQ(WLXLocalWiFiStatusForFlags(c.flags), c.local) << c.flags;
    }
    EXPECT_EQ(WLXReachabilityFlagDescription(F::kReachable | F::kIsDirect, "networkStatusForFlags"),
              "Reachability Flag Status: -R ------d networkStatusForFlags");
}

TEST(UtilitiesTest, ConnectionEnumerationStopsAndRunsOutsideTheLock) {
    WLXClientConnections<int> set;
    for (int i = 0; i < 3; ++i) set.addClientConnection(std::make_shared<int>(i));
    int seen = 0;
    set.enumerateConnectionsWithBlock([&](const std::shared_ptr<int>& c, bool& stop) {
        ++seen;
        set.addClientConnection(std::make_shared<int>(99));  // would deadlock under the lock
        stop = seen == 2;
    });
    EXPECT_EQ(seen, 2);
    set.enumerateConnectionsWithBlock(nullptr);
}

TEST(UtilitiesTest, TypeSafeDictionaryReads) {
    auto d = plist::Value::dictionary({{"a", plist::Value("x")}, {"b", plist::Value(int64_t(1))}});
    EXPECT_TRUE(WLXTypeSafeObjectForKey(d, "a", plist::Type::String));
    EXPECT_FALSE(WLXTypeSafeObjectForKey(d, "b", plist::Type::String));
    EXPECT_FALSE(WLXTypeSafeObjectForKey(d, "c", plist::Type::String));
    auto same = WLXDictionaryByAddingEntries(d, plist::Value::dictionary({}));
    EXPECT_EQ(same, d);
    auto merged = WLXDictionaryByAddingEntries(d, plist::Value::dictionary({{"a", plist::Value("y")}}));
    EXPECT_EQ(merged.getString("a"), "y");
    EXPECT_EQ(merged.getInt("b"), 1);
}

}  // namespace
}  // namespace whirlex
