/*
 * Finds, derives and downloads images. A lookup for a screen other than the main one goes through
 * a map keyed by name and whole-number scale, and on a miss reads and decodes a bundle file; the
 * main screen uses the toolkit's lookup instead. Mirrors and turns share one pixel-moving
 * template, while scaling redraws through an image context. Web images are fetched and decoded on
 * a background queue and handed back on the main queue.
 */
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/HttpGet.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Surface.h"

namespace peltomaps {

using kestros::ui::Color;
using kestros::ui::Image;
using kestros::ui::ImagePtr;
using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::Surface;

namespace {

using CacheKey = std::pair<std::string, int32_t>;

// The named-image cache: made on first use with its memory-warning observer, main thread only.
struct NamedImageCache {
    std::mutex lock;  // for the reset between tests; the app touches it from main only
    // True once the memory-warning observer has been claimed for this cache; it says nothing about
    // whether images holds entries.
    bool made = false;
    std::map<CacheKey, ImagePtr> images;
    kestros::notify::ObserverToken memoryWarning;
};

NamedImageCache& namedImageCache() {
    static NamedImageCache cache;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            kestros::notify::ObserverToken token;
            {
                std::lock_guard l(cache.lock);
                cache.images.clear();
                cache.made = false;
                // The token is taken out under the lock, but the observer is removed after the
                // lock is released. The observer's callback takes this same non-recursive mutex,
                // so the notification centre is not called while it is held.
                token = std::exchange(cache.memoryWarning, {});
            }
            // A default token means that no observer was stored, so there is nothing to remove.
            if (token != kestros::notify::ObserverToken())
                kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
        });
    });
    return cache;
}

void makeCacheOnce() {
    auto& cache = namedImageCache();
    {
        std::lock_guard l(cache.lock);
        if (cache.made) return;
        // Claimed before registering, so a second call returns early and cannot add a second
        // observer. Registration itself runs outside the lock, as removal does.
        cache.made = true;
    }
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kMapsDidReceiveMemoryWarningNotification, nullptr,
        [](const kestros::notify::Notification&) { VitraneExtras::_maps_evictCachedImagesAtMemoryWarning(); });
    std::lock_guard l(cache.lock);
    cache.memoryWarning = token;
}

// Gives nullopt when the file cannot be opened. An empty file gives an empty vector, which is left
// to the decoder to judge.
std::optional<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The pixels of an image moved through a mapping of pixel positions; the new surface is
// outWidth x outHeight. Each mapping here is a permutation of pixels (turns and mirrors), so the
// result is exact.
template <class Map>
ImagePtr remapped(const Image& image, int outWidth, int outHeight, Map map) {
    const Surface& in = image.surface();
    Surface out = Surface::make(outWidth, outHeight);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            // The mapping runs forward, from a source position to its place in the output. It must
            // stay within outWidth x outHeight and hit each output pixel once, or pixels are left
            // unwritten. Callers that turn the image by a quarter therefore pass height and width
            // swapped.
            const auto [ox, oy] = map(x, y);
            out.pixels[size_t(oy) * size_t(outWidth) + size_t(ox)] = in.at(x, y);
        }
    }
    return Image::fromSurface(std::move(out), image.scale());
}

bool isHttpUrl(const std::string& url) {
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return startsWithNoCase("http://") || startsWithNoCase("https://");
}

}  // namespace

namespace VitraneExtras {

int32_t integralScale(float scale) {
    // The comparison is negated so that NaN, for which every less-than is false, returns here too.
    // The bound is 2 to the power 31; casting a larger float to int32_t would be undefined.
    if (!(std::fabs(scale) < 2147483648.0f)) return 0;  // NaN and out of range: no suffix
    return int32_t(scale);
}

ImageResourceName _maps_resourceNameForImageNamed(const std::string& name, int32_t integralScale) {
    const std::filesystem::path path(name);
    std::string extension = path.has_extension() ? path.extension().string().substr(1) : std::string();
    // Cuts the extension and its dot off the end of the full name, so folder parts stay in the
    // base. For "icons/pin.jpg" at scale 2 the extension is "jpg", the base "icons/pin", and the
    // result "icons/pin@2" with "jpg". A name ending in a bare dot loses the dot and falls back to
    // "png".
    std::string base = path.has_extension() ? name.substr(0, name.size() - extension.size() - 1) : name;
    if (extension.empty()) extension = "png";
    if (integralScale >= 2) base += "@" + std::to_string(integralScale);
    return {std::move(base), std::move(extension)};
}

std::optional<std::filesystem::path> _maps_URLForImageNamed(const std::string& name, int32_t integralScale) {
    auto bundle = kestros::bundle::Bundle::main();
    if (!bundle) return std::nullopt;
    const auto resource = _maps_resourceNameForImageNamed(name, integralScale);
    return bundle->pathForResource(resource.baseName, resource.extension);
}

std::optional<std::filesystem::path> _maps_URLForImageNamedScale(const std::string& name, float scale) {
    return _maps_URLForImageNamed(name, integralScale(scale));
}

ImagePtr _maps_imageNamed(const std::string& name, float scale) {
    makeCacheOnce();
    auto& cache = namedImageCache();
    // Scales 2.0 and 2.9 share an entry because both truncate to 2. The name is used as given, so
    // "pin" and "pin.png" are cached separately although both resolve to the same resource.
    const CacheKey key{name, integralScale(scale)};
    {
        std::lock_guard l(cache.lock);
        if (auto it = cache.images.find(key); it != cache.images.end()) return it->second;
    }
    // The lock is not held while the file is read and decoded; it is taken again just for the
    // insert.
    auto path = _maps_URLForImageNamed(name, key.second);
    if (!path) return nullptr;
    auto bytes = readWholeFile(*path);
    if (!bytes) return nullptr;
    auto image = Image::fromData(*bytes, 1.0);
    if (!image) return nullptr;
    std::lock_guard l(cache.lock);
    // emplace leaves an entry already stored under the key untouched.
    cache.images.emplace(key, *image);
    return *image;
}

ImagePtr _maps_imageNamedForScreen(const std::string& name, const kestros::ui::Screen* screen) {
    // Screens are compared by address, so it is identity with the main screen that counts, not an
    // equal scale.
    if (!screen || screen == &kestros::ui::Screen::main()) {
        auto bundle = kestros::bundle::Bundle::main();
        if (!bundle) return nullptr;
        auto image = Image::named(name, *bundle);
        return image ? *image : nullptr;
    }
    return _maps_imageNamed(name, float(screen->scale()));
}

void _maps_evictCachedImagesAtMemoryWarning() {
    auto& cache = namedImageCache();
    std::lock_guard l(cache.lock);
    // Only the entries go. The observer and the made flag stay, so later lookups refill the same
    // map and the next warning empties it again.
    cache.images.clear();
}

ImagePtr _maps_imageWithColor(const Color& color) {
    kestros::ui::ImageContext context({1, 1}, false, 1.0);
    context.fillRect({0, 0, 1, 1}, color);
    return context.image();
}

ImagePtr _maps_horizontallyFlippedImage(const ImagePtr& image) {
    if (!image) return nullptr;
    const int w = image->surface().width;
    const int h = image->surface().height;
    // Columns are counted from 0, hence the minus 1: in an image 4 pixels wide, column 0 moves to
    // 3 and column 3 to 0.
    return remapped(*image, w, h, [w](int x, int y) { return std::pair{w - 1 - x, y}; });
}

ImagePtr _maps_imageInOrientation(const ImagePtr& image, int orientation) {
    if (!image) return nullptr;
    const int w = image->surface().width;
    const int h = image->surface().height;
    switch (orientation) {
    case int(ImageOrientation::Up): return image;
    case int(ImageOrientation::Down):
        return remapped(*image, w, h, [&](int x, int y) { return std::pair{w - 1 - x, h - 1 - y}; });
    case int(ImageOrientation::Left):
        // A quarter turn counterclockwise. With a 3 x 2 image the output is 2 x 3: the top-right
        // pixel (2, 0) moves to (0, 0) and the top-left (0, 0) to (0, 2).
        return remapped(*image, h, w, [&](int x, int y) { return std::pair{y, w - 1 - x}; });
    case int(ImageOrientation::Right):
        // A quarter turn clockwise: in the same 3 x 2 image the top-left pixel moves to (1, 0),
        // the top-right corner of the output.
        return remapped(*image, h, w, [&](int x, int y) { return std::pair{h - 1 - y, x}; });
    case int(ImageOrientation::UpMirrored):
        return remapped(*image, w, h, [&](int x, int y) { return std::pair{w - 1 - x, y}; });
    case int(ImageOrientation::DownMirrored):
        return remapped(*image, w, h, [&](int x, int y) { return std::pair{x, h - 1 - y}; });
    case int(ImageOrientation::LeftMirrored):
        // Mirrors across the diagonal from bottom left to top right, so the top-left and
        // bottom-right corners trade places.
        return remapped(*image, h, w, [&](int x, int y) { return std::pair{h - 1 - y, w - 1 - x}; });
    case int(ImageOrientation::RightMirrored):
        // Swaps the coordinates, which mirrors across the other diagonal: the top-left corner
        // stays where it is.
        return remapped(*image, h, w, [&](int x, int y) { return std::pair{y, x}; });
    default: return remapped(*image, w, h, [](int x, int y) { return std::pair{x, y}; });
    }
}

ImagePtr _maps_imageScaledToSize(const ImagePtr& image, Size size) {
    if (!image) return nullptr;
    // Written as negated comparisons so that a NaN side is refused along with zero and negative
    // ones.
    if (!(size.width > 0) || !(size.height > 0)) return nullptr;
    const double scale = kestros::ui::Screen::main().scale();
    // A canvas the toolkit refuses to make is no image either.
    if (size.width * scale > Surface::kMaxDimension || size.height * scale > Surface::kMaxDimension) return nullptr;
    // The target is rounded up to whole points while the canvas keeps the requested size. A
    // request of 10.5 x 20 draws into 11 x 20, so the image reaches past the fractional edge.
    const Rect target(0, 0, std::ceil(size.width), std::ceil(size.height));
    kestros::ui::ImageContext context(size, false, scale);
    context.setInterpolationQuality(kestros::ui::InterpolationQuality::High);
    // The toolkit's canvas is already top-left origin, so the image is drawn upright as it is.
    context.drawImage(*image, target);
    // The pixel count follows the main screen's scale, but the reported size follows the source's.
    // With a screen scale of 2, a 20 x 10 request makes 40 x 20 pixels, which measure 20 x 10
    // points if the source has scale 2 and 40 x 20 if it has scale 1.
    return Image::fromSurface(context.image()->surface(), image->scale());
}

}  // namespace VitraneExtras

namespace AsynchronousImageLoading {

kestros::Result<ImagePtr> imageFromLoadedData(const std::vector<uint8_t>& data) {
    // Checked before decoding, so oversized input never reaches the decoder. Exactly 4,194,304
    // bytes is still accepted.
    if (data.size() > kMaxLoadedImageBytes)
        return kestros::Error(kestros::ui::kImageErrorDomain, kestros::ui::kImageTooLarge, "image data too large");
    return Image::fromData(data, 1.0);
}

void loadImageWithURL(const std::string& url, ImageLoadCompletion completion) {
    auto main = kestros::dispatch::Queue::main();
    if (!isHttpUrl(url)) {
        kestros::Error error(kImageLoadingErrorDomain, kImageLoadingUnsupportedScheme,
                             "only http and https images are loaded");
        // Even this immediate refusal is queued, so completion does not run inside the caller's
        // own call.
        main->async([completion = std::move(completion), error] { completion(nullptr, error); });
        return;
    }
    // The lambda is mutable so that completion can be moved on into the main-queue block; in a
    // const lambda that move would become a copy.
    kestros::dispatch::Queue::global()->async([url, main, completion = std::move(completion)]() mutable {
        kestros::net::HttpGetOptions options;
        // Needed because plain http URLs passed the scheme check above.
        options.httpsOnly = false;
        options.maxBodyBytes = kMaxLoadedImageBytes;
        options.timeout = std::chrono::seconds(30);
        auto answer = kestros::net::httpGet(url, options);
        ImagePtr image;
        std::optional<kestros::Error> error;
        if (answer) {
            // A body that does not decode leaves both image and error empty, so callers must test
            // the image and not rely on the error alone.
            if (auto decoded = imageFromLoadedData(answer->body)) image = *decoded;
        } else {
            error = answer.error();
        }
        main->async([completion = std::move(completion), image = std::move(image), error = std::move(error)] {
            completion(image, error);
        });
    });
}

}  // namespace AsynchronousImageLoading

}  // namespace peltomaps
