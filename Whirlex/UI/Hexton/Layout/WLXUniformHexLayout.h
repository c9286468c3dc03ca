#pragma once

// The regular grid in content coordinates (hex (0,0) at the content origin), the building block
// of the other layouts; and its scrollable form, which applies the content offset.

#include "Whirlex/UI/Hexton/Layout/WLXHexLayout.h"

namespace whirlex {

class WLXUniformHexLayout : public WLXHexLayout {
public:
    explicit WLXUniformHexLayout(float defaultPixelDiameter = 40.0f);

    // d / 2 + 7.5: the side that leaves a margin between icons of diameter d.
    static float hexSideSizeWithCenterDiameter(float d) { return float(double(d) * 0.5 + 7.5); }
    float hexSideSize() const { return hexSideSize_; }
    void setHexSideSize(float s) { hexSideSize_ = s; }
    float diameter() const { return diameter_; }
    void setDiameter(float d) { diameter_ = d; }

    WLXHexLayoutAttributes layoutAttributesForItemAtHex(WLX::Hex h) override;
    WLX::Hex hexAtPoint(WLXPoint p) override;
    std::string className() const override { return "WLXUniformHexLayout"; }

private:
    float diameter_;
    float hexSideSize_;
};

class WLXScrollableUniformHexLayout : public WLXUniformHexLayout {
public:
    using WLXUniformHexLayout::WLXUniformHexLayout;
    WLXHexLayoutAttributes layoutAttributesForItemAtHex(WLX::Hex h) override {
        auto a = WLXUniformHexLayout::layoutAttributesForItemAtHex(h);
        a.setCenter(scrolledPointFromContentPoint(a.center()));
        return a;
    }
    WLX::Hex hexAtPoint(WLXPoint p) override { return WLXUniformHexLayout::hexAtPoint(contentPointFromScrolledPoint(p)); }
    std::string className() const override { return "WLXScrollableUniformHexLayout"; }
};

}  // namespace whirlex
