/*
 * Moves a source layout's icons through a fish-eye table and finds the hex under a warped point. A
 * layout call takes the source's content position, applies the scroll offset, looks up the
 * displacement at that screen position and returns the shifted centre with the table's diameter.
 * Hit testing goes the other way, unwarping first and undoing the scroll second. Layout positions
 * are in points and table values in pixels, so screenScale_ converts in both directions.
 */
#include "Whirlex/UI/Hexton/Layout/WLXWarpedHexLayout.h"

#include <cmath>
#include <cstring>

#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "kestros/base/Assert.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace {
float sign(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

// Being noreturn, this ends the switch cases that call it, which therefore need no break.
[[noreturn]] void installationBroken() {
    kestros::assertionFailed(
        "Assertion failure in -[WLXWarpedHexLayout initWithSourceLayout:], Whirlex/UI/Hexton/Layout/WLXWarpedHexLayout");
}
}  // namespace

const char* WLXWarpedHexLayout::warpCacheResourceName() {
    return kestros::ui::Screen::main().variant() != kestros::ui::DeviceVariant::Compact ? "large" : "small";
}

WLXWarpedHexLayout::WLXWarpedHexLayout(WLXHexLayoutPtr source)
    : WLXHexLayout(source ? source->defaultPixelDiameter() : 40.0f),
      sourceLayout_(std::move(source)),
      screenScale_(float(kestros::ui::Screen::main().scale())) {
    auto path = WLXShellResourcePath(warpCacheResourceName(), "warpcache");
    // A resource that is not found becomes an empty path, fails to open and so ends the process
    // like an unreadable one.
    auto opened = WLXMappedWarpCache::open(path.value_or(std::filesystem::path()));
    switch (opened.failure) {
    case WLXMappedWarpCache::Failure::None:
        break;
    case WLXMappedWarpCache::Failure::Open:
    case WLXMappedWarpCache::Failure::Stat:
        KESTROS_LOG(kestros::log::kErr, "fstat failed, errno={}", std::strerror(opened.error ? opened.error : EBADF));
        installationBroken();
    case WLXMappedWarpCache::Failure::Map:
        KESTROS_LOG(kestros::log::kErr, "mmap failed, errno={}", std::strerror(opened.error));
        installationBroken();
    case WLXMappedWarpCache::Failure::Invalid:
        // This failure leaves cache_ null, and warpPixelForPoint then falls back to no
        // displacement.
        KESTROS_LOG(kestros::log::kErr, "WLXWarpedHexLayout: ignoring the warp cache {}: {}",
                    path ? path->string() : std::string("(none)"), opened.invalidWhy);
        break;
    }
    if (opened.cache) {
        cache_ = std::move(opened.cache);
        warpInfo_ = cache_->table().info();
        // An opened table has w and h of at least 1, so the subtraction cannot wrap.
        maxIndex_[0] = int32_t(warpInfo_.w - 1);
        maxIndex_[1] = int32_t(warpInfo_.h - 1);
    }
}

// Takes ownership of the cache, which may be null. screenScale must not be 0, since results are
// divided by it, and should match the pixel density the table was made for.
WLXWarpedHexLayout::WLXWarpedHexLayout(WLXHexLayoutPtr source, std::unique_ptr<WLXMappedWarpCache> cache, float screenScale)
    : WLXHexLayout(source ? source->defaultPixelDiameter() : 40.0f),
      sourceLayout_(std::move(source)),
      cache_(std::move(cache)),
      screenScale_(screenScale) {
    if (cache_) {
        warpInfo_ = cache_->table().info();
        maxIndex_[0] = int32_t(warpInfo_.w - 1);
        maxIndex_[1] = int32_t(warpInfo_.h - 1);
    }
}

WLXHexLayoutAttributes WLXWarpedHexLayout::warpPixelForPoint(float x, float y, float z) const {
    WLXHexLayoutAttributes w;
    // Callers divide by screenScale_, so the fallback has to answer in pixels as well.
    if (!cache_) {
        // No usable table: no displacement, the diameter as it came.
        w.float3[2] = z * screenScale_;
        return w;
    }
    // Truncation toward zero, then the magnitude; far points take the table's last column or row.
    auto index = [](float v, int32_t max) -> uint32_t {
        double t = std::fabs(std::trunc(double(v)));
        // Compared as doubles before the cast, because converting a value too large for uint32_t
        // is undefined.
        return t >= double(max) ? uint32_t(max) : uint32_t(t);
    };
    auto e = cache_->table().entry(index(x * screenScale_, maxIndex_[0]), index(y * screenScale_, maxIndex_[1]));
    // The table holds the quadrant with positive x and y. At scale 2, x = -30.3 reads column 60; a
    // dx of -3 there, meaning inward, becomes +3 and moves the icon right, toward the centre.
    w.float3[0] = sign(x) * e.dx;
    w.float3[1] = sign(y) * e.dy;
    // Only the sign of z counts: the table's diameter replaces the source's, and 0 stays 0.
    w.float3[2] = sign(z) * e.diameter;
    return w;
}

WLXHexLayoutAttributes WLXWarpedHexLayout::layoutAttributesForItemAtHex(WLX::Hex h) {
    auto a = attributesOf(sourceLayout_, h);
    // Scrolling comes before the lookup because the fish-eye is fixed to the screen, not to the
    // content. The source must not apply the offset itself, or it would count twice.
    WLXPoint c = scrolledPointFromContentPoint(a.center());
    auto w = warpPixelForPoint(c.x, c.y, a.diameter());
    WLXHexLayoutAttributes out;
    out.float3[0] = c.x + w.float3[0] / screenScale_;
    out.float3[1] = c.y + w.float3[1] / screenScale_;
    out.float3[2] = w.float3[2] / screenScale_;
    out.percentComplete = a.percentComplete;
    return out;
}

WLXPoint WLXWarpedHexLayout::unwarpPoint(WLXPoint p) const {
    // The displacement is read at the warped point, as the original point is not known yet, so
    // this is a one-step approximation of the inverse.
    auto w = warpPixelForPoint(p.x, p.y, 1);
    return {p.x - w.float3[0] / screenScale_, p.y - w.float3[1] / screenScale_};
}

WLX::Hex WLXWarpedHexLayout::hexAtPoint(WLXPoint p) {
    return hexOf(sourceLayout_, contentPointFromScrolledPoint(unwarpPoint(p)));
}

}  // namespace whirlex
