#pragma once

// The normal launcher field: the source layout's icons (content coordinates, a uniform grid)
// pushed through a fish-eye read from a memory-mapped table of the installation ("small" or
// "large" of type "warpcache", by device size). The quadrant table is mirrored into the other
// three quadrants. Main thread only.

#include <memory>

#include "Whirlex/UI/Hexton/Layout/WLXHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpCache.h"

namespace whirlex {

class WLXWarpedHexLayout : public WLXHexLayout {
public:
    // Maps the installation's table for this device. A table that cannot be opened, sized or
    // mapped stops the process (the installation is broken); one whose contents do not match its
    // header is logged and left out, and the layout then shows the source unwarped.
    explicit WLXWarpedHexLayout(WLXHexLayoutPtr source = nullptr);
    // With a table of the caller's (tests, tools).
    WLXWarpedHexLayout(WLXHexLayoutPtr source, std::unique_ptr<WLXMappedWarpCache> cache, float screenScale);

    // The installation's table name for this device.
    static const char* warpCacheResourceName();

    // (sign(x) dx, sign(y) dy, sign(z) diameter) of the entry under the pixel of (x, y).
    WLXHexLayoutAttributes warpPixelForPoint(float x, float y, float z) const;
    WLXPoint unwarpPoint(WLXPoint p) const;

    WLXHexLayoutAttributes layoutAttributesForItemAtHex(WLX::Hex h) override;
    WLX::Hex hexAtPoint(WLXPoint p) override;
    std::string className() const override { return "WLXWarpedHexLayout"; }

    const WLXHexLayoutPtr& sourceLayout() const { return sourceLayout_; }
    bool hasWarpTable() const { return cache_ != nullptr; }
    const WLXWarpInfo& warpInfo() const { return warpInfo_; }

private:
    WLXHexLayoutPtr sourceLayout_;
    WLXWarpInfo warpInfo_;
    std::unique_ptr<WLXMappedWarpCache> cache_;
    float screenScale_;
    int32_t maxIndex_[2] = {0, 0};
};

}  // namespace whirlex
