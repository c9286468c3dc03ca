/*
 * Finds or draws the icon for a category row and remembers it in one process-wide cache. A request
 * is turned into a CategoryKey, looked up, and on a miss drawn by the icon manager, by the
 * close-mark drawing or from a placeholder image, then stored. The fixed direction rows skip the
 * cache and are tinted anew. The cache has its own lock, which is not held while an icon is drawn,
 * so two threads may draw the same icon and the later store wins.
 */
#include "PeltoMaps/Nearby/BrowseImageManager.h"

#include <fmt/format.h>

#include <cmath>

#include "kestros/base/Singleton.h"
#include "kestros/maps/IconManager.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"
#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "PeltoMaps/Nearby/BrowseManager.h"
#include "PeltoMaps/Toolkit/VitraneColorExtras.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"

namespace peltomaps {

namespace {

using kestros::ui::Color;
using kestros::ui::ImagePtr;

// The lock guards the other three fields. made says that some thread has taken on registering the
// memory-warning observer, not that its token is already stored.
struct IconCache {
    std::mutex lock;
    std::unordered_map<CategoryKey, ImagePtr, CategoryKeyHash> images;
    bool made = false;
    kestros::notify::ObserverToken memoryWarning;
};

IconCache& iconCache() {
    static IconCache* cache = [] {
        auto* c = new IconCache;
        kestros::registerSingletonReset([c] {
            kestros::notify::ObserverToken token;
            std::unordered_map<CategoryKey, ImagePtr, CategoryKeyHash> images;
            {
                // The images and the token are moved out under the lock and let go after it, so
                // neither image destructors nor the notification centre run with the lock held.
                // Clearing made lets the next sharedImageCache register again.
                std::lock_guard l(c->lock);
                images.swap(c->images);
                c->made = false;
                token = std::exchange(c->memoryWarning, {});
            }
            if (token.valid()) kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
        });
        return c;
    }();
    return *cache;
}

// sharedImageCache: the first use registers for the memory warning.
IconCache& sharedImageCache() {
    auto& cache = iconCache();
    {
        std::lock_guard l(cache.lock);
        if (cache.made) return cache;
        // Set before the lock is released, so a second thread arriving now returns at once and
        // does not register another observer. The registration runs unlocked, because the handler
        // takes this same non-recursive mutex.
        cache.made = true;
    }
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kMapsDidReceiveMemoryWarningNotification, nullptr,
        [](const kestros::notify::Notification&) { BrowseImageManager::didReceiveMemoryWarning(); });
    std::lock_guard l(cache.lock);
    cache.memoryWarning = token;
    return cache;
}

double screenScale() { return kestros::ui::Screen::main().scale(); }

bool isTransitMode(const std::optional<kestros::maps::Traits>& traits) {
    return traits && traits->mode && *traits->mode == kTransitMapMode;
}

const char* fixedIconName(uint32_t type) {
    switch (type) {
    case kBrowseCategoryFavorites: return kFavoritesIconName;
    case kBrowseCategoryHome: return kHomeIconName;
    case kBrowseCategoryWork: return kWorkIconName;
    default: return nullptr;
    }
}

uint32_t hashOfString(const std::optional<std::string>& s) {
    if (!s) return 0;
    // 32-bit FNV-1a over the bytes; the unsigned product wraps on overflow, as the hash expects.
    uint32_t h = 2166136261u;
    for (unsigned char c : *s) h = (h ^ c) * 16777619u;
    return h;
}

}  // namespace

// ---- CategoryKey ----

bool CategoryKey::isEqual(const CategoryKey& other) const {
    if (this == &other) return true;
    if (scale != other.scale || size.width != other.size.width || size.height != other.size.height ||
        transitMode != other.transitMode || isDashLink != other.isDashLink)
        return false;
    if (prefix != other.prefix) return false;
    // With a category missing, the keys are equal only if both are missing. Otherwise the styles
    // decide, not the records: two categories with equal style attributes share one icon.
    if (!category || !other.category) return category == other.category;
    return category->styleAttributes().compare(other.category->styleAttributes()) == 0;
}

uint32_t CategoryKey::hash() const {
    const uint32_t style = category ? category->styleAttributes().hash() : 0;
    // For example, style hash 5, no prefix, transit, scale 2 and dash link give (5 + 0) << 1 = 10,
    // then 11, then 13, then 14. Size and the fraction of the scale are left out, so keys that
    // differ just there collide and isEqual tells them apart.
    uint32_t h = (style + hashOfString(prefix)) << 1;
    h |= transitMode ? 1u : 0u;
    // The scale's whole part, as an unsigned integer; a negative or huge scale adds nothing
    // rather than being converted out of range.
    const double whole = std::trunc(double(scale));
    if (whole >= 0 && whole < 4294967296.0) h += uint32_t(whole);
    h += isDashLink ? 1u : 0u;
    return h;
}

std::string CategoryKey::description() const {
    return fmt::format("CategoryKey: {} <prefix:{}, transit:{}, size:{}, scale:{:#.1f} isDashlink={}>",
                       category ? category->displayString() : std::string("(null)"), prefix.value_or("(null)"),
                       transitMode ? "yes" : "no", kestros::ui::toString(size), double(scale),
                       isDashLink ? "yes" : "no");
}

// ---- the cache ----

std::shared_ptr<BrowseImageManager> BrowseImageManager::create() { return std::make_shared<BrowseImageManager>(); }

ImagePtr BrowseImageManager::cachedImage(const CategoryKey& key) {
    auto& cache = sharedImageCache();
    std::lock_guard l(cache.lock);
    auto it = cache.images.find(key);
    return it == cache.images.end() ? nullptr : it->second;
}

void BrowseImageManager::cacheImage(const CategoryKey& key, const ImagePtr& image) {
    // Null is never stored, so a null from cachedImage means a miss.
    if (!image) return;
    auto& cache = sharedImageCache();
    std::lock_guard l(cache.lock);
    cache.images[key] = image;
}

size_t BrowseImageManager::cachedImageCount() {
    // Uses iconCache rather than sharedImageCache, so counting does not register the
    // memory-warning observer.
    auto& cache = iconCache();
    std::lock_guard l(cache.lock);
    return cache.images.size();
}

void BrowseImageManager::didReceiveMemoryWarning() {
    // Declared before the guard and so destroyed after it: the images are released once the lock
    // is free.
    std::unordered_map<CategoryKey, ImagePtr, CategoryKeyHash> dropped;
    auto& cache = iconCache();
    std::lock_guard l(cache.lock);
    dropped.swap(cache.images);
}

// ---- icons ----

ImagePtr BrowseImageManager::imageForCategory(const BrowseCategoryPtr& category) {
    // The manager is held weakly; when it is gone the icon is drawn without traits, which means
    // not in transit mode.
    auto manager = browseManager();
    return imageForCategory(category, 0, manager ? manager->traits() : std::nullopt, false);
}

ImagePtr BrowseImageManager::imageForCategory(const BrowseCategoryPtr& category, double scale,
                                              const std::optional<kestros::maps::Traits>& traits, bool isDashlink) {
    if (!category) return nullptr;
    // Resolved before the key is filled, so 0 and the screen's own scale written out reach the
    // same entry.
    if (scale == 0) scale = screenScale();
    CategoryKey key;
    key.category = category->category();
    key.transitMode = isTransitMode(traits);
    key.scale = float(scale);
    key.size = desiredImageSize_;
    key.setIsDashLink(isDashlink);

    const uint32_t type = category->type();
    // The key has no field for the row type, and rows from createWithType have no category, so
    // home and work would meet in one entry if they were cached.
    if (type == kBrowseCategoryFavorites || type == kBrowseCategoryHome || type == kBrowseCategoryWork)
        return rzImage(type, scale);

    if (type == kBrowseCategoryBack) {
        key.prefix = "back";
        if (auto hit = cachedImage(key)) return hit;
        std::optional<Color> color;
        if (key.category) color = _maps_newSignificantColorForScreenScale(*key.category, scale);
        auto image = imageFor(kBrowseCategoryBack, color.value_or(Color::black().withAlpha(1.0)), scale);
        cacheImage(key, image);
        return image;
    }

    if (transparencyEnabled_) key.prefix = "transparent";
    if (auto hit = cachedImage(key)) return hit;
    ImagePtr image;
    if (key.category)
        image = kestros::maps::IconManager::sharedManager().imageForStyleSizeForScaleFormatTransparentTransitModeIsDashlink(
            key.category->styleAttributes(), kBrowseIconSizeClass, scale, kBrowseIconFormat, transparencyEnabled_,
            key.transitMode, isDashlink);
    // A placeholder is resized and stored like a real icon, so it answers for this key until the
    // cache is emptied.
    if (!image) image = VitraneExtras::_maps_imageNamed(kBrowsePlaceholderImageName, float(scale));
    if (!image) return nullptr;
    const auto wanted = desiredImageSize_;
    // A wanted size of 0 by 0 leaves the image as it is. With 40 by 0 the test passes but
    // _scaleImage returns null, and the image again keeps its own size.
    if ((wanted.width != 0 || wanted.height != 0) &&
        (wanted.width != image->size().width || wanted.height != image->size().height)) {
        if (auto scaled = _scaleImage(image, wanted)) image = scaled;
    }
    cacheImage(key, image);
    return image;
}

ImagePtr BrowseImageManager::transparentImageForCategory(const kestros::maps::SearchCategoryPtr& category,
                                                         const std::optional<kestros::maps::Traits>& traits) {
    if (!category) return nullptr;
    const double scale = screenScale();
    // The key's scale stays 0 and its size is not set, as this icon is drawn at the screen's scale
    // and not resized. imageForCategory puts the real scale into its keys, so the two kinds of
    // entry stay apart.
    CategoryKey key;
    key.category = category;
    key.transitMode = isTransitMode(traits);
    key.prefix = "transparent";
    if (auto hit = cachedImage(key)) return hit;
    auto image = kestros::maps::IconManager::sharedManager().imageForStyleSizeForScaleFormatTransparentTransitMode(
        category->styleAttributes(), kBrowseIconSizeClass, scale, kBrowseIconFormat, true, key.transitMode);
    if (!image) image = VitraneExtras::_maps_imageNamed(kBrowseTransparentPlaceholderImageName, float(scale));
    if (!image) return nullptr;
    cacheImage(key, image);
    return image;
}

ImagePtr BrowseImageManager::rzImage(uint32_t type, double scale) {
    const char* name = fixedIconName(type);
    if (!name) return nullptr;
    if (scale == 0) scale = screenScale();
    ImagePtr image;
    // The renderer's icon comes first; the app's named image stands in when the renderer has none.
    if (auto rendered = kestros::maps::RendererIconManager::sharedManager().imageForName(name, scale))
        image = kestros::ui::Image::fromSurface(rendered->bitmap, rendered->scale);
    else
        image = VitraneExtras::_maps_imageNamed(name, float(scale));
    if (!image) return nullptr;
    // Drawn in the key colour each time, so a new key colour shows at once.
    return image->filledWithColor(VitraneExtras::_maps_keyColor());
}

ImagePtr BrowseImageManager::imageFor(uint32_t type, const Color& color, double scale) {
    const kestros::ui::Rect square{{0, 0}, {kBrowseDrawnIconSide, kBrowseDrawnIconSide}};
    kestros::ui::ImageContext context(square.size, false, scale);
    if (type == kBrowseCategoryBack) {
        // Asked for at the context's scale, since the scale parameter may be 0.
        maskedImage(VitraneExtras::_maps_imageNamed(kBrowseCloseImageName, float(context.scale())), square, color,
                    &context);
    } else {
        // The clip must come before the fill, or the whole square would be painted instead of a
        // disc.
        context.clipToOval(square);
        context.fillRect(square, Color::white(0.2, 1.0));
    }
    return context.image();
}

void BrowseImageManager::maskedImage(const ImagePtr& image, const kestros::ui::Rect& rect,
                                     const std::optional<Color>& color, kestros::ui::ImageContext* context) {
    if (!image || !color || !context) return;
    context->fillRect(rect, Color::clear());
    // The image's alpha is the mask: its shape filled with the colour, nothing else of it.
    context->drawImage(*image->filledWithColor(*color), rect);
}

ImagePtr BrowseImageManager::_scaleImage(const ImagePtr& image, kestros::ui::Size size) {
    // Written as !(x > 0) so that NaN is refused along with zero and negative sides.
    if (!image || !(size.width > 0) || !(size.height > 0)) return nullptr;
    kestros::ui::ImageContext context(size, false, screenScale());
    context.setInterpolationQuality(kestros::ui::InterpolationQuality::High);
    context.drawImage(*image, kestros::ui::Rect{{0, 0}, size});
    return context.image();
}

// ---- colours ----

std::optional<Color> _maps_newSignificantColorForScreenScale(const kestros::maps::SearchCategory& category, double scale) {
    const auto& icons = kestros::maps::IconManager::sharedManager();
    auto fill = icons.newFillColorForStyleAttributes(category.styleAttributes(), scale);
    if (!fill) return std::nullopt;
    // A fill of (0, 0, 0) at alpha 0.5 counts as translucent black and can give way to the glyph
    // colour; at alpha 1.0 it is kept as a real black.
    const bool translucentBlack = fill->red < 0.01 && fill->green < 0.01 && fill->blue < 0.01 && fill->alpha < 1.0;
    const bool nearlyClear = fill->alpha < 0.01;
    if (!translucentBlack && !nearlyClear) return fill;
    auto glyph = icons.newGlyphColorForStyleAttributes(category.styleAttributes(), scale);
    // One component below 1.0 is enough for the glyph to be used. With a white glyph, or none, the
    // faint fill is returned after all.
    if (glyph && (glyph->red < 1.0 || glyph->green < 1.0 || glyph->blue < 1.0)) return glyph;
    return fill;
}

}  // namespace peltomaps
