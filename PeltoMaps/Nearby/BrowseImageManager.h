#pragma once

// Icons of the nearby rows: search categories drawn by the map framework's icon manager, the
// favourites, home and work rows by the renderer's, the back row drawn here. Icons of search
// categories and of the back row are kept in one process-wide cache keyed by CategoryKey (style,
// variant, scale, size, transit and in-car flags), so each form is drawn once; the cache empties
// on a memory warning. Main queue, and the background pre-rendering of the category list: the
// cache is locked and each icon is drawn into a bitmap of its own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "kestros/maps/GeoRecords.h"
#include "kestros/maps/MapService.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/Image.h"
#include "PeltoMaps/Nearby/BrowseCategory.h"

namespace kestros::ui {
class ImageContext;
}

namespace peltomaps {

class BrowseManager;

// The key of the icon cache. Equal keys: the same scale, size, transit and in-car flags, equal
// prefixes (none only equals none) and style attributes that compare equal.
class CategoryKey {
public:
    bool transitMode = false;
    bool isDashLink = false;
    kestros::maps::SearchCategoryPtr category;
    std::optional<std::string> prefix;  // "back", "transparent" or none
    float scale = 0;
    kestros::ui::Size size;

    void setIsDashLink(bool v) { isDashLink = v; }
    bool isEqual(const CategoryKey& other) const;
    bool operator==(const CategoryKey& other) const { return isEqual(other); }
    uint32_t hash() const;
    CategoryKey copy() const { return *this; }
    std::string description() const;
};

struct CategoryKeyHash {
    size_t operator()(const CategoryKey& k) const { return k.hash(); }
};

// The icon names of the fixed rows.
inline constexpr const char* kFavoritesIconName = "MyFavorites";
inline constexpr const char* kHomeIconName = "MyHome";
inline constexpr const char* kWorkIconName = "MyWork";
inline constexpr const char* kBrowsePlaceholderImageName = "browse-placeholder";
inline constexpr const char* kBrowseTransparentPlaceholderImageName = "browse-placeholder-icon-ac";
inline constexpr const char* kBrowseCloseImageName = "Close";
// The map framework's icon size class and bitmap format used for the rows.
inline constexpr int32_t kBrowseIconSizeClass = 4;
inline constexpr int32_t kBrowseIconFormat = 1;
// The side of a drawn icon, in points.
inline constexpr double kBrowseDrawnIconSide = 114.0;

class BrowseImageManager : public std::enable_shared_from_this<BrowseImageManager> {
public:
    static std::shared_ptr<BrowseImageManager> create();

    // ---- the process-wide icon cache ----
    static kestros::ui::ImagePtr cachedImage(const CategoryKey& key);
    static void cacheImage(const CategoryKey& key, const kestros::ui::ImagePtr& image);
    static size_t cachedImageCount();
    // Empties the cache (what a memory warning does).
    static void didReceiveMemoryWarning();

    // The icon of a row; scale 0 is the screen's.
    kestros::ui::ImagePtr imageForCategory(const BrowseCategoryPtr& category, double scale,
                                           const std::optional<kestros::maps::Traits>& traits, bool isDashlink);
    kestros::ui::ImagePtr imageForCategory(const BrowseCategoryPtr& category, double scale,
                                           const std::optional<kestros::maps::Traits>& traits) {
        return imageForCategory(category, scale, traits, false);
    }
    kestros::ui::ImagePtr imageForCategory(const BrowseCategoryPtr& category,
                                           const std::optional<kestros::maps::Traits>& traits) {
        return imageForCategory(category, 0, traits, false);
    }
    // With the owning manager's traits.
    kestros::ui::ImagePtr imageForCategory(const BrowseCategoryPtr& category);
    // The transparent icon of a search category, at the screen's scale.
    kestros::ui::ImagePtr transparentImageForCategory(const kestros::maps::SearchCategoryPtr& category,
                                                      const std::optional<kestros::maps::Traits>& traits);

    // The favourites, home and work icons in the key colour (never cached); none for other types.
    static kestros::ui::ImagePtr rzImage(uint32_t type, double scale = 0);
    // A drawn 114-point icon: the back row's "Close" mark in the colour, else a grey disc.
    static kestros::ui::ImagePtr imageFor(uint32_t type, const kestros::ui::Color& color, double scale = 0);
    // The image's shape painted in the colour over the rectangle of the context's bitmap.
    static void maskedImage(const kestros::ui::ImagePtr& image, const kestros::ui::Rect& rect,
                            const std::optional<kestros::ui::Color>& color, kestros::ui::ImageContext* context);
    static kestros::ui::ImagePtr _scaleImage(const kestros::ui::ImagePtr& image, kestros::ui::Size size);

    bool isTransparencyEnabled() const { return transparencyEnabled_; }
    void setTransparencyEnabled(bool v) { transparencyEnabled_ = v; }
    kestros::ui::Size desiredImageSize() const { return desiredImageSize_; }
    void setDesiredImageSize(kestros::ui::Size s) { desiredImageSize_ = s; }
    std::shared_ptr<BrowseManager> browseManager() const { return browseManager_.lock(); }
    void setBrowseManager(std::weak_ptr<BrowseManager> m) { browseManager_ = std::move(m); }

private:
    bool transparencyEnabled_ = false;
    std::weak_ptr<BrowseManager> browseManager_;
    kestros::ui::Size desiredImageSize_;
};

// The colour that stands for a search category: its fill colour, or its glyph colour when the
// fill is a translucent near-black or nearly transparent and the glyph is not white; none without
// a fill colour.
std::optional<kestros::ui::Color> _maps_newSignificantColorForScreenScale(const kestros::maps::SearchCategory& category,
                                                                          double scale);

}  // namespace peltomaps
