// Section icons: which variant serves a format; the distributor's icon and section stores.

#include <gtest/gtest.h>

#include "kestros/postrel/DistributorStores.h"
#include "kestros/postrel/SectionIcon.h"

namespace kestros::postrel {
namespace {

// Checks which variant an icon serves for an asked format, then how the shared icon and section
// stores answer lookups by section ID. An icon lookup tries the subtype's own icon first and falls
// back to the one set for the whole section. Both stores are process-wide, so a test clears what
// it put in them before it ends.
TEST(SectionIconTest, TheBestVariantIsTheFormatItselfThenTheNearestAboveThenBelow) {
    PSTSectionIcon icon;
    for (int64_t f : {2, 5, 9}) icon.variants.push_back({.format = f});
    struct Case {
        int64_t asked;
        // With variants 2, 5 and 9, asking for 6 gives 9 although 5 is nearer, because a larger
        // format wins over a smaller one; 12 has nothing above it and drops to 9.
        int64_t expected;
    } cases[] = {{5, 5}, {3, 5}, {6, 9}, {0, 2}, {12, 9}};
    for (const auto& c : cases) {
        auto* v = icon.bestVariantForFormat(c.asked);
        ASSERT_NE(v, nullptr) << c.asked;
        EXPECT_EQ(v->format, c.expected) << c.asked;
    }
    EXPECT_EQ(PSTSectionIcon{}.bestVariantForFormat(4), nullptr);
}

// No subtype (nullopt) stores the icon for the whole section, so subtype 0, which has none of its
// own, gets it.
TEST(DistributorStoresTest, ASubtypesIconComesBeforeTheSectionsAndUnknownSectionsHaveNone) {
    auto& store = TidrelSectionParametersIconStore::shared();
    store.reset();
    auto all = std::make_shared<PSTSectionIcon>(PSTSectionIcon{{{.format = 1}}});
    auto sub = std::make_shared<PSTSectionIcon>(PSTSectionIcon{{{.format = 2}}});
    store.setIcon("com.example.chat", std::nullopt, all);
    store.setIcon("com.example.chat", 3, sub);
    EXPECT_EQ(store.sectionParametersIconWithSectionID("com.example.chat", 3), sub);
    EXPECT_EQ(store.sectionParametersIconWithSectionID("com.example.chat", 0), all);
    EXPECT_EQ(store.sectionParametersIconWithSectionID("com.example.mail", 3), nullptr);
    store.reset();

    auto& infos = TidrelSectionInfoStore::shared();
    infos.setSectionInfo({.sectionID = "com.example.chat", .icon = sub});
    ASSERT_TRUE(infos.sectionInfoWithSectionID("com.example.chat"));
    EXPECT_EQ(infos.sectionInfoWithSectionID("com.example.chat")->icon, sub);
    EXPECT_FALSE(infos.sectionInfoWithSectionID("com.example.mail"));
    infos.reset();
}

}  // namespace
}  // namespace kestros::postrel
