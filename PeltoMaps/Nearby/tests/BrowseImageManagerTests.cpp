/*
 * Checks how category icons are made, sized, coloured and cached. The rows come from styles built
 * by hand, so no list is fetched here. The icon cache is reached through static calls, so its
 * entry counts are absolute and rely on each test starting with an empty cache. Whether an icon
 * was cached is told by comparing image pointers: the same pointer means the same entry. The last
 * test covers the key on its own, field by field.
 */
#include "PeltoMaps/Nearby/BrowseImageManager.h"

#include "kestros/maps/IconManager.h"
#include "kestros/notify/NotificationCenter.h"
#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "PeltoMaps/Nearby/tests/NearbyTestSupport.h"

namespace peltomaps::nearbytest {
namespace {

using kestros::maps::SearchCategory;
using kestros::maps::StyleAttributes;

// The id serves as identifier and display string alike, so two categories can differ in name and
// still have the same style.
kestros::maps::SearchCategoryPtr categoryWithStyle(const char* id, std::vector<StyleAttributes::Attribute> style) {
    SearchCategory::Fields f;
    f.identifier = id;
    f.displayString = id;
    f.styleAttributes = StyleAttributes(std::move(style));
    return SearchCategory::create(std::move(f));
}

// Takes points and reads a pixel, cutting off fractions: at scale 2 the point 10.4 is pixel 20.
// The point must lie inside the image.
uint32_t pixelAt(const kestros::ui::ImagePtr& image, double xPoints, double yPoints) {
    const auto& s = image->surface();
    return s.at(int(xPoints * image->scale()), int(yPoints * image->scale()));
}

class BrowseImageManagerTest : public NearbyTest {
protected:
    std::shared_ptr<BrowseImageManager> images = BrowseImageManager::create();
};

TEST_F(BrowseImageManagerTest, RowsWhoseStylesCompareEqualShareOneCachedIcon) {
    const auto cafes = BrowseCategory::createWithCategory(categoryWithStyle("cafes", {{1, 3}, {2, 41}}));
    // The same two attributes as the cafes in the opposite order, so the shared icon also shows
    // that order does not count.
    const auto tea = BrowseCategory::createWithCategory(categoryWithStyle("tea", {{2, 41}, {1, 3}}));
    const auto inns = BrowseCategory::createWithCategory(categoryWithStyle("inns", {{1, 6}, {2, 61}}));
    auto first = images->imageForCategory(cafes, 2, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(images->imageForCategory(tea, 2, std::nullopt), first);
    EXPECT_NE(images->imageForCategory(inns, 2, std::nullopt), first);
    // Three rows but two entries: one for cafes and tea together, one for inns.
    EXPECT_EQ(BrowseImageManager::cachedImageCount(), 2u);

    // Each form is its own entry: another scale, the in-car form, the transit map.
    Traits transit;
    transit.mode = kTransitMapMode;
    EXPECT_NE(images->imageForCategory(cafes, 3, std::nullopt), first);
    EXPECT_NE(images->imageForCategory(cafes, 2, std::nullopt, true), first);
    EXPECT_NE(images->imageForCategory(cafes, 2, transit), first);
    // The two entries from before plus one for each of the three forms just asked for.
    EXPECT_EQ(BrowseImageManager::cachedImageCount(), 5u);

    // Nothing is drained after the post, so the cache has to be emptied within the post itself.
    kestros::notify::NotificationCenter::defaultCenter().post(kMapsDidReceiveMemoryWarningNotification);
    EXPECT_EQ(BrowseImageManager::cachedImageCount(), 0u);
}

TEST_F(BrowseImageManagerTest, TheFixedRowsAreDrawnInTheKeyColourAndNeverCached) {
    for (uint32_t type : {kBrowseCategoryFavorites, kBrowseCategoryHome, kBrowseCategoryWork}) {
        SCOPED_TRACE(type);
        auto image = images->imageForCategory(BrowseCategory::createWithType(type), 2, std::nullopt);
        ASSERT_TRUE(image);
        // The first image is still held here, so a newly drawn one cannot turn up at the same
        // address and pass for it.
        EXPECT_NE(image, images->imageForCategory(BrowseCategory::createWithType(type), 2, std::nullopt));
    }
    EXPECT_EQ(BrowseImageManager::cachedImageCount(), 0u);
    EXPECT_FALSE(BrowseImageManager::rzImage(kBrowseCategorySearch, 2));
    EXPECT_FALSE(BrowseImageManager::rzImage(9, 2));
}

TEST_F(BrowseImageManagerTest, IconsAreResizedOnlyToADifferentWantedSize) {
    const auto row = BrowseCategory::createWithCategory(categoryWithStyle("cafes", {{1, 3}, {2, 41}}));
    // The rendered side is asked of the icon manager, so the table follows the size class and not
    // a number written here.
    const double rendered = *kestros::maps::IconManager::pointSizeForSizeClass(kBrowseIconSizeClass);
    struct Case {
        kestros::ui::Size wanted;
        kestros::ui::Size expected;
    };
    // A zero size means no wish, and the icon stays as rendered. The 28 by 20 case shows that a
    // wanted size is taken as it is, without keeping the square shape.
    const Case cases[] = {
        {{0, 0}, {rendered, rendered}},
        {{rendered, rendered}, {rendered, rendered}},
        {{28, 28}, {28, 28}},
        {{28, 20}, {28, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kestros::ui::toString(c.wanted));
        // One manager serves all the cases, so an icon cached at an earlier size must not come
        // back for the next one.
        images->setDesiredImageSize(c.wanted);
        auto image = images->imageForCategory(row, 2, std::nullopt);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.expected);
    }
}

TEST_F(BrowseImageManagerTest, TheSignificantColourIsTheFillUnlessATranslucentBlackFillHasAColouredGlyph) {
    struct Case {
        const char* name;
        std::vector<StyleAttributes::Attribute> style;
        std::optional<kestros::ui::Color> expected;
    };
    // The expected colours are compared exactly, alpha included. A category without style gives no
    // colour at all, not a default one.
    const Case cases[] = {
        {"an opaque fill", {{1, 3}}, kestros::ui::Color{0.98, 0.60, 0.20, 1}},
        {"a black half-clear fill with a red glyph", {{1, 9}}, kestros::ui::Color{0.90, 0.20, 0.20, 1}},
        {"no style", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_maps_newSignificantColorForScreenScale(*categoryWithStyle("c", c.style), 2), c.expected);
    }
}

TEST_F(BrowseImageManagerTest, TheDrawnIconsAreTheCloseMarkOrAGreyDiscWhateverTheColour) {
    auto disc = BrowseImageManager::imageFor(kBrowseCategoryHome, kestros::ui::Color::rgb(1, 0, 0), 1);
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->size(), (kestros::ui::Size{kBrowseDrawnIconSide, kBrowseDrawnIconSide}));
    // White 0.2 is 0.2 * 255 = 51, or 0x33, in each colour channel, under a full alpha byte.
    EXPECT_EQ(pixelAt(disc, 57, 57), 0xFF333333u) << "white 0.2, the colour given unused";
    // The shift leaves only the alpha byte, since the colour channels of a clear pixel do not
    // matter.
    EXPECT_EQ(pixelAt(disc, 1, 1) >> 24, 0u) << "outside the disc stays clear";

    // Without a "Close" image in the bundle the back icon is an empty square, never a crash.
    auto back = BrowseImageManager::imageFor(kBrowseCategoryBack, kestros::ui::Color::rgb(1, 0, 0), 1);
    ASSERT_TRUE(back);
    // There is no result to compare: the call passes by returning at all with a null image and a
    // null last argument.
    BrowseImageManager::maskedImage(nullptr, {{0, 0}, {10, 10}}, kestros::ui::Color::black(), nullptr);

    // The back row keys its icon under "back" and caches it.
    const auto row = BrowseCategory::createWithType(kBrowseCategoryBack);
    auto first = images->imageForCategory(row, 1, std::nullopt);
    EXPECT_EQ(images->imageForCategory(row, 1, std::nullopt), first);
    // One entry, from the row alone: the direct imageFor() calls above added nothing to the cache.
    EXPECT_EQ(BrowseImageManager::cachedImageCount(), 1u);
}

TEST_F(BrowseImageManagerTest, KeysCompareEveryFieldAndDescribeThemselves) {
    CategoryKey a;
    a.category = categoryWithStyle("cafes", {{1, 3}});
    a.scale = 2;
    a.size = {28, 28};
    CategoryKey b = a.copy();
    // Only the name differs from the first key. A category counts in the key by its style, which
    // is what lets two rows share an icon.
    b.category = categoryWithStyle("other name", {{1, 3}});
    EXPECT_TRUE(a.isEqual(b));
    // Equal keys must have equal hashes, or a hashed lookup would miss the entry. The unequal keys
    // below are not held to different hashes, as a collision is allowed.
    EXPECT_EQ(a.hash(), b.hash());
    struct Case {
        const char* name;
        void (*change)(CategoryKey&);
    };
    // Each case alters one field of a fresh copy, so a field left out of isEqual() fails under its
    // own name. A new key field needs a case here.
    const Case cases[] = {
        {"prefix", [](CategoryKey& k) { k.prefix = "back"; }},
        {"scale", [](CategoryKey& k) { k.scale = 3; }},
        {"size", [](CategoryKey& k) { k.size = {28, 29}; }},
        {"transit", [](CategoryKey& k) { k.transitMode = true; }},
        {"in-car", [](CategoryKey& k) { k.setIsDashLink(true); }},
        {"style", [](CategoryKey& k) { k.category = categoryWithStyle("cafes", {{1, 4}}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CategoryKey changed = a.copy();
        c.change(changed);
        EXPECT_FALSE(a.isEqual(changed));
    }
    // The cases changed copies only, so the key still has its first values here. The description
    // does name the category, although equality passes over the name.
    a.prefix = "transparent";
    EXPECT_EQ(a.description(),
              "CategoryKey: cafes <prefix:transparent, transit:no, size:{28, 28}, scale:2.0 isDashlink=no>");
}

}  // namespace
}  // namespace peltomaps::nearbytest
