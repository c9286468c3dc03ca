#pragma once

// Pressed icons shrink and the two rings around them lean in, on a spring, on top of whatever
// layout the field shows; on release they spring back. Presses are kept by value in the order
// they began, and every hex a press may move is counted in a multiset, so that icons no press
// can reach are answered by the layout without looking at the presses. Main thread only.

#include <deque>
#include <memory>
#include <unordered_set>

#include "Whirlex/UI/Hexton/Layout/WLXHexLayoutAttributes.h"
#include "Whirlex/UI/Hexton/Models/WLXHex.h"
#include "kestros/runloop/DisplayLink.h"
#include "kestros/ui/Animation.h"

namespace whirlex {

struct WLXPressState {
    double startTime = 0;
    WLX::Hex hex;
    bool isReversed = false;
    double reverseTime = 0;
    WLXHexLayoutAttributes pressedHexAttributes;
};

class WLXPressStateApplierDelegate {
public:
    virtual ~WLXPressStateApplierDelegate() = default;
    // The current layout's attributes of a hex.
    virtual WLXHexLayoutAttributes originalLayoutAttributesForHex(WLX::Hex hex) = 0;
    // Every frame while a press is in progress: lay the icons out again.
    virtual void pressStateApplierDidUpdate() = 0;
};

class WLXPressStateApplier : public std::enable_shared_from_this<WLXPressStateApplier> {
public:
    static constexpr double kSpringMass = 3, kSpringStiffness = 1000, kSpringDamping = 500;
    static constexpr double kSettlingEpsilon = 0.015;
    static constexpr double kPressedDiameterFactor = 0.884;
    static constexpr double kRingOneDiameterFactor = 0.97;
    static constexpr float kRingOnePull = 0.961f;
    static constexpr float kRingTwoPull = 0.99f;

    static std::shared_ptr<WLXPressStateApplier> create();
    ~WLXPressStateApplier();

    void setPressedHex(WLX::Hex hex);
    void clearPressedHex();
    bool isEnabled() const { return !pressStates_.empty(); }
    bool isEnabledForHex(WLX::Hex hex) const { return pressedHexes_.count(hex) > 0; }
    WLXHexLayoutAttributes layoutAttributesForHex(WLX::Hex hex) const;
    void prepareForLayout();
    void cleanupAfterLayout();

    std::weak_ptr<WLXPressStateApplierDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<WLXPressStateApplierDelegate> d) { delegate_ = std::move(d); }

    double springDuration() const { return springDuration_; }
    // The spring's progress at a fraction of its duration.
    double springProgress(double fraction) const;
    const std::deque<WLXPressState>& pressStates() const { return pressStates_; }
    bool hasDisplayLink() const { return displayLink_ != nullptr; }

private:
    WLXPressStateApplier();
    WLXHexLayoutAttributes originalAttributes(WLX::Hex hex) const;
    WLXHexLayoutAttributes targetAttributes(WLX::Hex hex, const WLXPressState& s, const WLXHexLayoutAttributes& a) const;
    WLXHexLayoutAttributes interpolate(const WLXPressState& s, const WLXHexLayoutAttributes& a,
                                       const WLXHexLayoutAttributes& t) const;
    void addPressedHexes(WLX::Hex p);
    void removePressedHexes(WLX::Hex p);
    bool needsDisplayLink() const { return isEnabled(); }
    void updateDisplayLink();
    void displayLinkFired();

    kestros::ui::Spring spring_;
    double springDuration_ = 0;
    double updateTime_ = 0;
    std::shared_ptr<kestros::runloop::DisplayLink> displayLink_;
    std::deque<WLXPressState> pressStates_;
    std::unordered_multiset<WLX::Hex, WLX::HexHash> pressedHexes_;
    std::weak_ptr<WLXPressStateApplierDelegate> delegate_;
};

}  // namespace whirlex
