/*
 * Captures the main display into a BGRA surface and reduces the pixels under each window to mean
 * red, green and blue. A request stores its completion and hops to the global queue, where one
 * pass turns the windows if the display is inverted, captures, samples and then hands over the
 * results in window order. The completion is a single member, so requests must not overlap;
 * WLXBrightnessManager ensures this with its calculation lock. The capture draws through the
 * renderer installed at the end, which itself hops to the main queue for the window content.
 */
#include "Whirlex/Backlight/WLXBrightnessImageCalcuator.h"

#include <algorithm>
#include <cmath>

#include "kestros/device/GraphicsSurface.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "Whirlex/Backlight/WLXUIUserSpecifiedOrientation.h"

namespace whirlex {

using namespace kestros;

namespace {

// The brightness lines' log category.
constexpr uint64_t kCategory = uint64_t(1) << 17;
#define BRIGHTNESSLOG(...) WLXLOG(kCategory, 5, __VA_ARGS__)

// A coordinate as a pixel index: NaN and negatives are 0, and nothing is past the limit.
uint32_t pixelIndex(float v, uint32_t limit) {
    // Written as a negated comparison because every comparison with NaN is false, so NaN ends up
    // here too. Both range checks come before the cast, since converting an out-of-range float to
    // an integer is undefined. 12.7 becomes 12, and the limit itself serves as an exclusive end.
    if (!(v > 0)) return 0;
    if (v >= float(limit)) return limit;
    return uint32_t(v);
}

struct Accumulator {
    // 64 bits, because a 32-bit sum of full-scale bytes would overflow after 16,843,009 pixels.
    uint64_t count = 0;
    uint64_t sums[4] = {0, 0, 0, 0};  // bytes 0 blue, 1 green, 2 red, 3 alpha
};

}  // namespace

float WLXBrightnessStatistics::meanBrightness() const { return std::max({meanRed_, meanGreen_, meanBlue_}); }

plist::Value WLXBrightnessStatistics::toLumivaneDictionary() const {
    using plist::Value;
    // The average entry carries the largest channel mean: means of 0.2, 0.5 and 0.3 give 0.5. The
    // timestamp is in raw clock ticks, not milliseconds.
    return Value::dictionary({{"WndLeakageRValue", Value::real(meanRed_)},
                              {"WndLeakageGValue", Value::real(meanGreen_)},
                              {"WndLeakageBValue", Value::real(meanBlue_)},
                              {"WndLeakageAverageValue", Value::real(meanBrightness())},
                              {"WndLeakageTimestamp", Value::unsignedNumber(machTime_, plist::NumberKind::ULongLong)}});
}

WLXBrightnessImageCalcuator::WLXBrightnessImageCalcuator(std::vector<WLXBrightnessRect> rects) : rects_(std::move(rects)) {}

void WLXBrightnessImageCalcuator::setStep(uint32_t step) {
    // A step of 0 would keep the sampling loops from advancing, so the previous step stays.
    if (step != 0) step_ = step;
}

uint64_t WLXBrightnessImageCalcuator::elapsedMillisSince(uint64_t then) {
    const auto tb = time::timebase();
    const uint64_t now = time::ticks();
    // The subtraction is unsigned, so a start that is not in the past must give 0 instead of
    // wrapping to a huge duration.
    const uint64_t elapsed = now > then ? now - then : 0;
    // Multiplying before dividing keeps precision, and the last division drops the fraction. With
    // a timebase of 125/3, 48,000 ticks are 2,000,000 ns, which is 2 ms.
    return elapsed * tb.numer / tb.denom / 1000000;
}

void WLXBrightnessImageCalcuator::calculateBrightnessWithCompletion(WLXBrightnessCompletion completion) {
    completion_ = std::move(completion);
    // The strong reference keeps the calculator alive until the queued block has run. It requires
    // that a shared_ptr already owns the object; otherwise shared_from_this throws.
    auto self = shared_from_this();
    dispatch::Queue::global()->async([self] { self->_calculateForMainScreen(); });
}

void WLXBrightnessImageCalcuator::_calculateForMainScreen() {
    // The windows are given for the upright display; turned, they lie in the opposite corner.
    const auto& screen = ui::Screen::main();
    const float W = float(screen.bounds().size.width * screen.scale());
    const float H = float(screen.bounds().size.height * screen.scale());
    // The orientation keeps its inversion in the client library's device orientation, which is
    // read here without making the orientation (and its service) from this queue.
    const bool inverted = WLXUIUserSpecifiedOrientation::exists()
                              ? WLXUIUserSpecifiedOrientation::sharedInstance()->isInverted()
                              : wlx::WLXSDeviceOrientation::sharedDeviceOrientation().isInverted();
    // Turned on a copy, since turning rects_ in place would flip the windows back on the next
    // measurement. At a width of 400, a window at x 10 that is 30 wide moves to 400 - 10 - 30 =
    // 360.
    std::vector<WLXBrightnessRect> rects(rects_);
    if (inverted)
        for (auto& r : rects) {
            r.x = W - r.x - r.width;
            r.y = H - r.y - r.height;
        }
    // Taken before the capture and passed to each result as its timestamp; t1 only times the
    // capture step.
    const uint64_t t0 = time::ticks();
    const uint64_t t1 = time::ticks();
    uint64_t total = 0;

    const auto display = device::mainDisplayPixelSize();
    device::GraphicsSurfaceProperties p;
    p.width = display.width > 0 ? uint32_t(std::lround(display.width)) : 0;
    p.height = display.height > 0 ? uint32_t(std::lround(display.height)) : 0;
    // Alignment can make a row longer than width x 4 bytes, so the row distance travels separately
    // from the width all the way to sampleImage.
    p.bytesPerRow = device::alignedBytesPerRow(size_t(p.width) * 4);
    p.allocSize = p.bytesPerRow * p.height;
    p.bytesPerElement = 4;
    p.pixelFormat = device::kGraphicsSurfacePixelFormatBGRA;
    auto surface = device::GraphicsSurface::create(p);
    uint32_t Ws = 0, Hs = 0;
    size_t rowBytes = 0;
    const uint8_t* base = nullptr;
    if (surface) {
        (void)surface->lock(false);
        auto drawn = device::renderMainDisplayIntoSurface(*surface);
        if (!drawn) BRIGHTNESSLOG("brightness calculations could not capture the display: {}", drawn.error().description());
        (void)surface->unlock(false);
        (void)surface->lock(true);
        // The size and row distance are read back from the surface itself, so sampling follows
        // what was really allocated. The second lock is still held here and must last as long as
        // base is read.
        Ws = surface->width();
        Hs = surface->height();
        rowBytes = surface->bytesPerRow();
        base = surface->baseAddress();
    }
    uint64_t ms = elapsedMillisSince(t1);
    total += ms;
    BRIGHTNESSLOG("brightness calculations took {} millis to get surface", ms);

    // Has to run on both ways out, and only after the last read through base. It ends the lock
    // with the same flag that took it.
    auto releaseSurface = [&] {
        const uint64_t tr = time::ticks();
        if (surface) {
            (void)surface->unlock(true);
            surface.reset();
        }
        const uint64_t took = elapsedMillisSince(tr);
        total += took;
        BRIGHTNESSLOG("brightness calculations took {} mills to release surface", took);
    };

    if (Ws == 0 || !base || !surface || Hs == 0) {
        releaseSurface();
        BRIGHTNESSLOG("brightness calculations aborted because the surface is invalid");
        // Moved out and cleared before the call, so a completion that stores a new one does not
        // have it wiped afterwards. The nullopt marks a failed capture, as opposed to an empty
        // list for no windows.
        auto completion = std::move(completion_);
        completion_ = nullptr;
        if (completion) completion(std::nullopt);
        return;
    }

    const uint32_t N = step_;
    const uint64_t t2 = time::ticks();
    auto results = sampleImage(base, Ws, Hs, rowBytes, rects, N, t0);
    ms = elapsedMillisSince(t2);
    total += ms;
    BRIGHTNESSLOG("brightness calculations took {} millis with a step of {}", ms, N);
    releaseSurface();

    const uint64_t t3 = time::ticks();
    if (completion_) {
        auto completion = std::move(completion_);
        completion_ = nullptr;
        completion(std::move(results));
    }
    ms = elapsedMillisSince(t3);
    total += ms;
    BRIGHTNESSLOG("brightness calculations took {} millis to format and send calculations", ms);
    BRIGHTNESSLOG("brightness calculations took {} millis overall, surface capture time = {}", total, t0);
}

std::vector<WLXBrightnessStatistics> WLXBrightnessImageCalcuator::sampleImage(const uint8_t* base, uint32_t Ws, uint32_t Hs,
                                                                           size_t rowBytes,
                                                                           const std::vector<WLXBrightnessRect>& rects,
                                                                           uint32_t N, uint64_t t0) {
    const size_t n = rects.size();
    if (N == 0) N = kDefaultStep;
    // The union of the windows, clamped to the image below.
    float uMinX = 0, uMinY = 0, uMaxX = 0, uMaxY = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto& r = rects[i];
        const float minX = std::min(r.x, r.x + r.width), maxX = std::max(r.x, r.x + r.width);
        const float minY = std::min(r.y, r.y + r.height), maxY = std::max(r.y, r.y + r.height);
        // The first window seeds the union. Starting from the zeros would stretch it to the image
        // origin and sample pixels that no window needs.
        if (i == 0) {
            uMinX = minX, uMinY = minY, uMaxX = maxX, uMaxY = maxY;
        } else {
            uMinX = std::min(uMinX, minX), uMinY = std::min(uMinY, minY);
            uMaxX = std::max(uMaxX, maxX), uMaxY = std::max(uMaxY, maxY);
        }
    }
    std::vector<Accumulator> acc(n);
    // When this check fails nothing is summed, and each window still gets a result, with means of
    // 0.
    if (base && Ws > 0 && Hs > 0 && rowBytes >= size_t(Ws) * 4) {
        // Only the image is read: the union is clamped to it, and rows are rowBytes apart.
        const uint32_t y0 = pixelIndex(uMinY, Hs), y1 = pixelIndex(uMaxY, Hs);
        const uint32_t x0 = pixelIndex(uMinX, Ws), xEnd = pixelIndex(uMaxX, Ws);
        const uint32_t x1 = xEnd > 0 ? xEnd - 1 : 0;  // the union's last column is not sampled
        // 64-bit counters, because adding a step close to UINT32_MAX would wrap a 32-bit one and
        // the loop would not end. The grid starts at the union's corner, not at each window's:
        // with the union at 0 and a step of 4, a window covering columns 5 and 6 gets no samples.
        for (uint64_t y = y0; y < y1; y += N) {
            const uint8_t* row = base + size_t(y) * rowBytes;
            const float fy = float(y);
            for (uint64_t x = x0; x < x1; x += N) {
                const uint8_t* px = row + size_t(x) * 4;
                const float fx = float(x);
                for (size_t j = 0; j < n; ++j) {
                    const auto& r = rects[j];
                    // Left and top edges belong to the window, right and bottom do not, so a
                    // window with zero or negative size matches nothing. A pixel in overlapping
                    // windows counts for each of them.
                    const bool inside = (r.x <= fx) & (fx < r.x + r.width) & (r.y <= fy) & (fy < r.y + r.height);
                    acc[j].count += inside;
                    for (int b = 0; b < 4; ++b) acc[j].sums[b] += inside ? px[b] : 0;
                }
            }
        }
    }
    std::vector<WLXBrightnessStatistics> results;
    results.reserve(n);
    for (size_t j = 0; j < n; ++j) {
        auto mean = [&](int byte) -> float {
            if (acc[j].count == 0) return 0;
            // The first division is between integers, so the mean falls to a whole byte level
            // before scaling: a sum of 301 over 2 pixels gives 150, then 150 / 255, about 0.588.
            return float(double(acc[j].sums[byte] / acc[j].count) / 255.0);
        };
        results.push_back(WLXBrightnessStatistics::statisticsWithMeanRed(mean(2), mean(1), mean(0), t0));
    }
    return results;
}

void WLXBrightnessInstallScreenRendererIfNeeded() {
    if (device::mainDisplayPixelSize().width > 0) return;
    const auto& screen = ui::Screen::main();
    const double scale = screen.scale();
    device::setMainDisplayRenderer(
        [scale](device::GraphicsSurface& surface) -> Status {
            // The windows live on the main queue.
            Result<ui::Surface> drawn = Error("kestros.ui.image", 1, "not drawn");
            ui::RenderOptions options;
            options.scale = scale;
            // The call waits for the block, which is what makes capturing the locals by reference
            // valid.
            dispatch::Queue::main()->sync([&] { drawn = ui::renderScreen(options); });
            if (!drawn) return drawn.error();
            uint8_t* base = surface.baseAddress();
            // Copies only the area both images share; a negative drawn size counts as 0.
            const uint32_t w = std::min<uint32_t>(surface.width(), uint32_t(std::max(0, drawn->width)));
            const uint32_t h = std::min<uint32_t>(surface.height(), uint32_t(std::max(0, drawn->height)));
            for (uint32_t y = 0; y < h; ++y) {
                uint8_t* row = base + size_t(y) * surface.bytesPerRow();
                for (uint32_t x = 0; x < w; ++x) {
                    // Taken apart by shifts, so the byte order does not depend on the machine:
                    // 0xFF336699 is stored as 99 66 33 FF, the blue, green, red, alpha order that
                    // sampleImage reads.
                    const uint32_t argb = drawn->at(int(x), int(y));
                    row[x * 4 + 0] = uint8_t(argb);
                    row[x * 4 + 1] = uint8_t(argb >> 8);
                    row[x * 4 + 2] = uint8_t(argb >> 16);
                    row[x * 4 + 3] = uint8_t(argb >> 24);
                }
            }
            return {};
        },
        {screen.bounds().size.width * scale, screen.bounds().size.height * scale});
}

}  // namespace whirlex
