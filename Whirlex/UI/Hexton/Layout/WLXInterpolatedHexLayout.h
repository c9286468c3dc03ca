#pragma once

// A linear mix of two layouts by the percent complete (zooming between the field and an app).

#include "Whirlex/UI/Hexton/Layout/WLXHexLayout.h"

namespace whirlex {

class WLXInterpolatedHexLayout : public WLXHexLayout {
public:
    WLXInterpolatedHexLayout(WLXHexLayoutPtr start = nullptr, WLXHexLayoutPtr end = nullptr);

    WLXHexLayoutAttributes layoutAttributesForItemAtHex(WLX::Hex h) override;
    WLX::Hex hexAtPoint(WLXPoint p) override;
    void updateWithBounds(const kestros::ui::Rect& bounds) override;
    // Passed on to each layout unless it is marked invariant.
    void setContentOffset(WLXPoint p) override;
    void setTargetHex(WLX::Hex h) override;
    std::string className() const override { return "WLXInterpolatedHexLayout"; }
    // "<standard { start -> end }>".
    std::string description() const override;

    const WLXHexLayoutPtr& startLayout() const { return startLayout_; }
    const WLXHexLayoutPtr& endLayout() const { return endLayout_; }
    bool isStartContentOffsetInvarient() const { return startInvariant_; }
    void setStartContentOffsetInvarient(bool v) { startInvariant_ = v; }
    bool isEndContentOffsetInvarient() const { return endInvariant_; }
    void setEndContentOffsetInvarient(bool v) { endInvariant_ = v; }

private:
    WLXHexLayoutPtr startLayout_, endLayout_;
    bool startInvariant_ = false, endInvariant_ = false;
};

// One transition after another: the start layout runs over the first part of the progress (up to
// the transition percentage), the end layout over the rest.
class WLXTwoPhaseHexLayout : public WLXHexLayout {
public:
    WLXTwoPhaseHexLayout(WLXHexLayoutPtr start = nullptr, WLXHexLayoutPtr end = nullptr);

    WLXHexLayoutAttributes layoutAttributesForItemAtHex(WLX::Hex h) override;
    WLX::Hex hexAtPoint(WLXPoint p) override;
    void updateWithBounds(const kestros::ui::Rect& bounds) override;
    void setContentOffset(WLXPoint p) override;
    void setTargetHex(WLX::Hex h) override;
    std::string className() const override { return "WLXTwoPhaseHexLayout"; }
    std::string description() const override;

    float transitionPercentage() const { return transitionPercentage_; }
    void setTransitionPercentage(float p) { transitionPercentage_ = p; }
    const WLXHexLayoutPtr& startLayout() const { return startLayout_; }
    const WLXHexLayoutPtr& endLayout() const { return endLayout_; }
    bool isStartContentOffsetInvarient() const { return startInvariant_; }
    void setStartContentOffsetInvarient(bool v) { startInvariant_ = v; }
    bool isEndContentOffsetInvarient() const { return endInvariant_; }
    void setEndContentOffsetInvarient(bool v) { endInvariant_ = v; }

private:
    // The layout that answers at the current progress, its own progress set.
    WLXHexLayout* phase();

    WLXHexLayoutPtr startLayout_, endLayout_;
    bool startInvariant_ = false, endInvariant_ = false;
    float transitionPercentage_ = 0.5f;
};

}  // namespace whirlex
