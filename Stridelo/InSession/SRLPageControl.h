#pragma once

// The row of page dots under the in-session pages: one 5-point dot per page, the current one
// white. The dots are plain layers of the view, reused as the page count changes (a page taken
// away hides its dot). While a temporary page is shown (the progress banner's), page changes are
// ignored. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/ui/Animation.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/View.h"
#include "Stridelo/Setup/SRLPagingTransitionPageControl.h"

namespace stridelo {

// Names under which the dot colour animations are added and annotated.
inline constexpr const char* kSRLPageControlFadeOutAnimation = "FadeOutAnimation";
inline constexpr const char* kSRLPageControlFadeInAnimation = "FadeInAnimation";
inline constexpr const char* kSRLPageControlDotPositionAnimation = "DotPositionAnimation";

// A colour animation of a dot with its annotations: "SRLSessionAnimationIdentifier" and
// "SRLSessionAnimationLayer".
class SRLPageControlDotAnimation : public kestros::ui::BasicAnimation {
public:
    std::string animationIdentifier;      // "SRLSessionAnimationIdentifier"
    std::weak_ptr<kestros::ui::Layer> animationLayer;  // "SRLSessionAnimationLayer"
};

class SRLPageControl : public kestros::ui::View, public SRLPagingTransitionPageControl {
public:
    static constexpr double kDotSize = 5;
    static constexpr double kDotSpacing = 10;  // centre to centre
    static constexpr double kColorAnimationDuration = 0.15;
    static constexpr double kPageAnimationDuration = 0.3;

    // No pages, current page 0, no dots yet.
    static std::shared_ptr<SRLPageControl> initWithFrame(const kestros::ui::Rect& frame);
    static std::shared_ptr<SRLPageControl> create(const kestros::ui::Rect& frame = {}) { return initWithFrame(frame); }

    int32_t numberOfPages() const override { return numberOfPages_; }
    // Creates the missing dots when the count grows; asks for layout in every case.
    void setNumberOfPages(int32_t numberOfPages) override;
    int32_t currentPage() const override { return currentPage_; }
    // Clamped to the pages; the old and new dots cross-fade their colours. Ignored while a
    // temporary page is shown.
    void setCurrentPage(int32_t page) override;

    // One more dot, fading in at the end while the row re-centres; page changes are ignored
    // until removePageAnimated.
    void addPageAnimated();
    // Takes the last dot away into its neighbour and ends the temporary phase.
    void removePageAnimated();
    bool isInTemporaryAddPagePhase() const { return isInTemporaryAddPagePhase_; }

    void layoutSubviews() override;
    // 10 n - 5 by 5 points; nothing with no pages.
    void sizeToFit();
    kestros::ui::Size sizeThatFits(kestros::ui::Size size) const override;

    // The rectangle the dots of n pages are placed in: 5 n + 20 by 5 points, centred in the
    // bounds on the pixel grid.
    kestros::ui::Rect dotsLayoutBoxForNumberOfPages(int32_t numberOfPages) const;
    const std::vector<kestros::ui::LayerPtr>& dotLayers() const { return dotLayers_; }
    kestros::ui::Color activeDotColor() const { return activeDotColor_; }
    kestros::ui::Color inactiveDotColor() const { return inactiveDotColor_; }

    // Right-to-left layout: the locale's direction unless set (tests, a forced direction).
    bool isLayoutRightToLeft() const;
    void setLayoutRightToLeft(std::optional<bool> rightToLeft) { forcedRightToLeft_ = rightToLeft; }

    std::string className() const override { return "SRLPageControl"; }

    explicit SRLPageControl(const kestros::ui::Rect& frame);

private:
    void createDotLayersIfNeeded();
    kestros::ui::LayerPtr createDotLayer();

    std::vector<kestros::ui::LayerPtr> dotLayers_;
    kestros::ui::Color activeDotColor_;
    kestros::ui::Color inactiveDotColor_;
    bool isInTemporaryAddPagePhase_ = false;
    int32_t numberOfPages_ = 0;
    int32_t currentPage_ = 0;
    std::optional<bool> forcedRightToLeft_;
};

}  // namespace stridelo
