#pragma once

// The whole field shrunk to fit the screen, with an optional size fall-off toward the edges.

#include <unordered_map>

#include "Whirlex/UI/Hexton/Layout/WLXUniformHexLayout.h"

namespace whirlex {

class WLXOverviewHexLayout : public WLXHexLayout {
public:
    explicit WLXOverviewHexLayout(float defaultPixelDiameter = 40.0f);

    // The quadrant is half the bounds.
    void updateWithBounds(const kestros::ui::Rect& bounds) override;
    // The field's extent in the unit hex plane, centre to edge, per axis.
    void updateWithNormalizedGraphQuadrantSize(WLXSize size);
    void updateConstants();

    WLXHexLayoutAttributes layoutAttributesForItemAtHex(WLX::Hex h) override;
    WLX::Hex hexAtPoint(WLXPoint p) override;
    std::string className() const override { return "WLXOverviewHexLayout"; }

    float maxScale() const { return maxScale_; }
    void setMaxScale(float v) { maxScale_ = v, constantsDirty_ = true; }
    float falloffPercentage() const { return falloffPercentage_; }
    void setFalloffPercentage(float v) { falloffPercentage_ = v, constantsDirty_ = true; }
    float diameterScale() const { return diameterScale_; }
    void setDiameterScale(float v) { diameterScale_ = v, constantsDirty_ = true; }
    bool fitsToQuadrantSize() const { return fitsToQuadrantSize_; }
    void setFitsToQuadrantSize(bool v) { fitsToQuadrantSize_ = v, constantsDirty_ = true; }
    float scale() const { return scale_; }
    WLXSize quadrantSize() const { return quadrantSize_; }

private:
    WLXSize quadrantSize_;
    WLXSize normalizedGraphQuadrantSize_;
    bool constantsDirty_ = true;
    float scale_ = 1;
    std::shared_ptr<WLXUniformHexLayout> uniformLayout_;
    bool fitsToQuadrantSize_ = true;
    float maxScale_ = 1, falloffPercentage_ = 0, diameterScale_ = 1;
};

// Every icon as large as the screen's diagonal, centred on the target hex, the others pushed out
// proportionally: the end of a zoom into an app. The content offset plays no part.
class WLXFullScreenIconHexLayout : public WLXHexLayout {
public:
    explicit WLXFullScreenIconHexLayout(float defaultPixelDiameter = 40.0f);

    void setTargetHex(WLX::Hex h) override;
    WLXHexLayoutAttributes layoutAttributesForItemAtHex(WLX::Hex h) override;
    WLX::Hex hexAtPoint(WLXPoint p) override;
    std::string className() const override { return "WLXFullScreenIconHexLayout"; }

    float diameter() const { return diameter_; }
    size_t cachedAttributesCount() const { return attributesCache_.size(); }

private:
    std::shared_ptr<WLXUniformHexLayout> uniformLayout_;
    WLXPoint targetPoint_;
    float diameter_;
    WLXPoint diameterScale_;
    float width_;
    std::unordered_map<WLX::Hex, WLXHexLayoutAttributes, WLX::HexHash> attributesCache_;
};

// Every icon at one point (minus the content offset), diameter 1: collapsing the field.
class WLXSingularityLayout : public WLXHexLayout {
public:
    using WLXHexLayout::WLXHexLayout;
    WLXHexLayoutAttributes layoutAttributesForItemAtHex(WLX::Hex) override {
        WLXHexLayoutAttributes a;
        a.setCenter(scrolledPointFromContentPoint({0, 0}));
        a.setDiameter(1);
        return a;
    }
    WLX::Hex hexAtPoint(WLXPoint) override { return {}; }
    std::string className() const override { return "WLXSingularityLayout"; }
};

// The reference layout's icons pulled radially inward, more the farther out they stand: the
// transition out of the setup assistant.
class WLXGuidelTransitionIconLayout : public WLXHexLayout {
public:
    explicit WLXGuidelTransitionIconLayout(WLXHexLayoutPtr reference);
    WLXHexLayoutAttributes layoutAttributesForItemAtHex(WLX::Hex h) override;
    void setContentOffset(WLXPoint p) override;
    void setTargetHex(WLX::Hex h) override;
    std::string className() const override { return "WLXGuidelTransitionIconLayout"; }

private:
    WLXHexLayoutPtr referenceLayout_;
};

}  // namespace whirlex
