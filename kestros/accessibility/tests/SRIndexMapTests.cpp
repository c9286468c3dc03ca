/*
 * Checks a map from integer keys to values of mixed types: typed reads and their conversions,
 * reads that find nothing, merging, removal and copying.
 */
#include "kestros/accessibility/SRIndexMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestros::accessibility {
namespace {

TEST(SRIndexMapTest, HoldsValuesOfAnyTypeByInteger) {
    SRIndexMap m;
    auto object = std::make_shared<int>(5);
    m.setObject(1, 6);
    m.setObject(14, object);
    m.setObject(15, "en-US");
    m.setObject(10, 22.5);
    EXPECT_EQ(m.count(), 4u);
    // The keys come back in ascending order, although 10 was stored last.
    EXPECT_EQ(m.keys(), (std::vector<int64_t>{1, 10, 14, 15}));
    EXPECT_EQ(m.integerForKey(1), 6);
    EXPECT_EQ(m.stringForKey(15), "en-US");
    ASSERT_NE(m.objectForKey<std::shared_ptr<int>>(14), nullptr);
    EXPECT_EQ(*m.objectForKey<std::shared_ptr<int>>(14), object);
    EXPECT_EQ(m.doubleForKey(10), 22.5);
    // A stored double can be read as an integer and loses its fraction: 22.5 gives 22.
    EXPECT_EQ(m.integerForKey(10), 22);
    EXPECT_EQ(m.boolForKey(1), true);
}

TEST(SRIndexMapTest, AbsentAndMistypedKeysReadAsNothing) {
    SRIndexMap m;
    m.setObject(2, std::string("text"));
    // A value of another type reads just like an absent key: the text under 2 gives an empty
    // optional here and a null pointer from the typed lookup below.
    EXPECT_FALSE(m.integerForKey(2).has_value());
    EXPECT_FALSE(m.integerForKey(3).has_value());
    EXPECT_FALSE(m.stringForKey(3).has_value());
    EXPECT_EQ(m.objectForKey<int>(2), nullptr);
    EXPECT_EQ(m.anyForKey(3), nullptr);
    EXPECT_FALSE(m.contains(3));
}

TEST(SRIndexMapTest, MergingOverwritesEqualKeysAndKeepsTheRest) {
    SRIndexMap a, b;
    a.setObject(102, true);
    a.setObject(1, 1);
    b.setObject(1, 2);
    b.setObject(5, 5);
    a.addEntriesFrom(b);
    // Key 1 is in both maps and takes the value of the map merged in; key 102, which only the
    // receiver has, stays.
    EXPECT_EQ(a.integerForKey(1), 2);
    EXPECT_EQ(a.boolForKey(102), true);
    EXPECT_EQ(a.integerForKey(5), 5);
    a.removeObject(5);
    EXPECT_FALSE(a.contains(5));
    a.removeAllObjects();
    EXPECT_TRUE(a.empty());
}

TEST(SRIndexMapTest, CopiesShareObjectsButNotEntries) {
    SRIndexMap a;
    a.setObject(1, std::make_shared<std::string>("x"));
    SRIndexMap b = a;
    b.setObject(2, 2);
    EXPECT_FALSE(a.contains(2));
    // Copying the map copies the shared pointer, so both entries point at the same string.
    EXPECT_EQ(*a.objectForKey<std::shared_ptr<std::string>>(1), *b.objectForKey<std::shared_ptr<std::string>>(1));
    *b.mutableObjectForKey<int>(2) = 3;
    EXPECT_EQ(b.integerForKey(2), 3);
}

}  // namespace
}  // namespace kestros::accessibility
