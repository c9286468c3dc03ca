// The point size of an application icon image per icon format (declared with the other exported
// image functions). The sizes depend on the main screen's scale, so each format is asked of the
// platform's icon services once and then answered from a process-wide table.

#include <atomic>

#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "kestros/base/Singleton.h"
#include "kestros/ui/Screen.h"

namespace {

constexpr unsigned kFormatCount = 14;

// Not locked: two first calls for one format compute the same size and both store it. The
// members are atomic so that such a store is never seen half written.
struct Entry {
    std::atomic<float> width{0};
    std::atomic<float> height{0};
};

std::atomic<int> gComputations{0};

Entry* table() {
    static Entry* entries = [] {
        auto* created = new Entry[kFormatCount];
        kestros::registerSingletonReset([created] {
            for (unsigned i = 0; i < kFormatCount; ++i) created[i].width = created[i].height = 0;
            gComputations = 0;
        });
        return created;
    }();
    return entries;
}

// The platform's icon variant of a format: which artwork the screen's scale selects.
struct IconVariant {
    unsigned format;
    int scale;
};

IconVariant iconVariantForFormat(unsigned format, double screenScale) {
    return {format, screenScale >= 3 ? 3 : screenScale >= 2 ? 2 : 1};
}

// The icon library's output size in points of a variant: small, list, glance and full sizes; the
// small formats get one point more at scale 1 so that their artwork keeps whole pixels.
HDRSHLSize outputSizeForVariant(const IconVariant& v) {
    static const float kSides[kFormatCount] = {40, 29, 24, 27.5, 44, 86, 98, 108, 40, 50, 57, 60, 72, 76};
    float side = kSides[v.format];
    if (v.scale == 1 && side < 30) side += 1;
    return {side, side};
}

}  // namespace

extern "C" HDRSHLSize HDRSHLIconImageSizeForFormat(unsigned format) {
    if (format >= kFormatCount) return {};
    Entry& e = table()[format];
    if (float w = e.width.load(); w >= 1) return {w, e.height.load()};
    ++gComputations;
    HDRSHLSize size = outputSizeForVariant(iconVariantForFormat(format, kestros::ui::Screen::main().scale()));
    e.height = size.height;
    e.width = size.width;
    return size;
}

int HDRSHLIconImageSizeComputations() { return gComputations; }
