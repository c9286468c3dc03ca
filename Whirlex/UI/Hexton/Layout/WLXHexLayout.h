#pragma once

// Where each icon of the field stands and how large it is, and which hex lies under a point. The
// base of every layout of the icon field; layouts compose (a fish-eye over a uniform grid, an
// interpolation between two layouts, ...). Positions are in scrolled coordinates, relative to the
// centre of the field view, unless a layout says otherwise. Main thread only.

#include <memory>
#include <string>

#include "Whirlex/UI/Hexton/Layout/WLXHexLayoutAttributes.h"
#include "Whirlex/UI/Hexton/Models/WLXHex.h"
#include "Whirlex/UITriggers/WLXGeometry.h"
#include "kestros/ui/Geometry.h"

namespace whirlex {

struct WLXSize {
    float width = 0, height = 0;
    bool operator==(const WLXSize&) const = default;
};

inline constexpr float kWLXFloatEpsilon = 1.1920929e-7f;

class WLXHexLayout;
using WLXHexLayoutPtr = std::shared_ptr<WLXHexLayout>;

// Unit hex plane (side 1) <-> hex, the conversion every layout shares.
WLXPoint WLXUnitPlanePointForHex(WLX::Hex h);
WLX::Hex WLXHexForUnitPlanePoint(WLXPoint p);

class WLXHexLayout {
public:
    explicit WLXHexLayout(float defaultPixelDiameter = 40.0f) : defaultPixelDiameter_(defaultPixelDiameter) {}
    virtual ~WLXHexLayout() = default;

    virtual WLXHexLayoutAttributes layoutAttributesForItemAtHex(WLX::Hex) { return {}; }
    virtual WLX::Hex hexAtPoint(WLXPoint) { return {}; }
    virtual void updateWithBounds(const kestros::ui::Rect&) {}
    WLX::Hex centeredHex() { return hexAtPoint({0, 0}); }

    WLXPoint scrolledPointFromContentPoint(WLXPoint p) const { return {p.x - contentOffset_.x, p.y - contentOffset_.y}; }
    WLXPoint contentPointFromScrolledPoint(WLXPoint p) const { return {p.x + contentOffset_.x, p.y + contentOffset_.y}; }

    WLXPoint contentOffset() const { return contentOffset_; }
    virtual void setContentOffset(WLXPoint p) { contentOffset_ = p; }
    float percentComplete() const { return percentComplete_; }
    virtual void setPercentComplete(float p) { percentComplete_ = p; }
    WLX::Hex targetHex() const { return targetHex_; }
    virtual void setTargetHex(WLX::Hex h) { targetHex_ = h; }
    float defaultPixelDiameter() const { return defaultPixelDiameter_; }

    virtual std::string className() const { return "WLXHexLayout"; }
    // "<Class: 0x...>", the standard form.
    std::string standardDescription() const;
    // "<standard 0.50% offset:{x,y}>" (the percent as stored).
    virtual std::string description() const;

protected:
    // All zero for a layout that is absent.
    static WLXHexLayoutAttributes attributesOf(const WLXHexLayoutPtr& layout, WLX::Hex h) {
        return layout ? layout->layoutAttributesForItemAtHex(h) : WLXHexLayoutAttributes{};
    }
    static WLX::Hex hexOf(const WLXHexLayoutPtr& layout, WLXPoint p) { return layout ? layout->hexAtPoint(p) : WLX::Hex(); }

    float percentComplete_ = 0;
    float defaultPixelDiameter_;
    WLXPoint contentOffset_;
    WLX::Hex targetHex_;
};

}  // namespace whirlex
