#pragma once

// The download pie over an icon that is still being installed: it grows monotonically, redraws
// at most every second display refresh and only when the fraction changed, and takes its images
// from a process-wide cache of one image per whole percent drawn into pooled buffers.
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kestros/runloop/DisplayLink.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/View.h"

namespace whirlex {

// A pool of buffers of one fixed size (the pie images' pixels).
class WLXFixedSizeMemoryPool {
public:
    WLXFixedSizeMemoryPool(std::string label, size_t slotLength) : label_(std::move(label)), slotLength_(slotLength) {}
    const std::string& label() const { return label_; }
    size_t slotLength() const { return slotLength_; }
    // A new slot; slots live as long as the pool.
    size_t takeSlot() { return slotsTaken_++; }
    size_t slotsTaken() const { return slotsTaken_; }

private:
    std::string label_;
    size_t slotLength_;
    size_t slotsTaken_ = 0;
};

class WLXUIApplicationIconDownloadProgressView : public kestros::ui::View {
public:
    static constexpr const char* kPoolLabel = "iconProgressPieImages";

    static std::shared_ptr<WLXUIApplicationIconDownloadProgressView> create(const kestros::ui::Rect& frame);
    ~WLXUIApplicationIconDownloadProgressView() override;

    // A timer on every second display refresh, on the main run loop in the common modes.
    void setupAnimator();
    void cleanupAnimator();
    bool hasAnimator() const { return displayLink_ != nullptr; }
    // Fractions outside 0-1, or below what is shown, leave the pie as it is.
    void updateDownloadProgress(double fraction);
    float displayedFraction() const { return displayedFraction_; }

    // Marks the view for drawing on the next turn of the main queue.
    void setNeedsDisplay();
    // Draws now: the pie image centred, with the copy blend mode.
    void display();
    int drawCount() const { return drawCount_; }

    static float circleRadius();
    // The cached pie for a fraction; the key is the fraction in whole percent.
    static kestros::ui::ImagePtr pieImageAtFraction(float f);
    static unsigned pieImageKey(float f);
    static WLXFixedSizeMemoryPool& pieImagesMemoryPool();
    // Tests: how many pie images were drawn since the process (or the last reset) began.
    static size_t pieImagesDrawn();
    static void resetPieImagesForTests();

    std::string className() const override { return "WLXUIApplicationIconDownloadProgressView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    explicit WLXUIApplicationIconDownloadProgressView(const kestros::ui::Rect& frame) : View(frame) {}
    void boundsSizeChanged(kestros::ui::Size oldSize) override;

private:
    void tick();

    std::shared_ptr<kestros::runloop::DisplayLink> displayLink_;
    float previousDisplayedFraction_ = 0;
    float displayedFraction_ = 0.005f;
    bool needsDisplay_ = false;
    int drawCount_ = 0;
};

}  // namespace whirlex
