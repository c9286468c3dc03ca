#pragma once

// A ring that fills like a gauge: a plain base ring, over it a gradient shown only where a mask
// arc is stroked, optional segment ticks, an indicator dot and an icon at the top. Angles in
// radians, 0 to the right, growing clockwise on screen. Main thread.

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "kestros/ui/Image.h"
#include "kestros/ui/Shape.h"
#include "kestros/ui/View.h"

namespace diagnostics {

// The base ring: one full circle around center, rebuilt at the next layout pass after any
// geometry change.
class DAArcLayer : public kestros::ui::ShapeLayer {
public:
    static std::shared_ptr<DAArcLayer> create();

    double radius() const { return radius_; }
    void setRadius(double r);
    kestros::ui::Point center() const { return center_; }
    void setCenter(kestros::ui::Point c) { center_ = c; }
    double arcStart() const { return arcStart_; }
    bool needsRegeneration() const { return needsRegeneration_; }
    void setBounds(const kestros::ui::Rect& r);
    void setLineWidth(double w);
    // Marks the path for rebuilding and asks for a layout pass.
    void setNeedsRegeneration();
    // The layout pass: rebuilds the path while marked.
    void layoutSublayers();
    void animatePathCenter(kestros::ui::Point center, double radius, double lineWidth, double duration);
    static kestros::ui::BezierPath newArcLayerPathWithArcStart(double arcStart, kestros::ui::Point center, double radius);

    kestros::ui::AnimationPtr actionForKey(const std::string& key) override;

protected:
    DAArcLayer() = default;

private:
    double radius_ = 0;
    kestros::ui::Point center_;
    double arcStart_ = -M_PI / 2;
    bool needsRegeneration_ = true;
    bool layoutPending_ = false;
};

// The mask arc: what it strokes (0 to strokeEnd of the circle) lets the gradient through.
class DAArcMaskLayer : public kestros::ui::ShapeLayer {
public:
    static std::shared_ptr<DAArcMaskLayer> create();

    double radius() const { return radius_; }
    void setRadius(double r);
    kestros::ui::Point center() const { return center_; }
    void setCenter(kestros::ui::Point c) { center_ = c; }
    double arcStart() const { return arcStart_; }
    void setArcStart(double a) { arcStart_ = a; }
    void setBounds(const kestros::ui::Rect& r);
    // Sets the direction and rebuilds the path.
    void fillRingCounterClockwise(bool ccw);
    void setFillRingCounterClockwise(bool ccw) { fillRingCounterClockwise_ = ccw; }
    bool isFillRingCounterClockwise() const { return fillRingCounterClockwise_; }
    void animatePathCenter(kestros::ui::Point center, double radius, double lineWidth, double duration);
    static kestros::ui::BezierPath newArcMaskLayerPathWithArcStart(double arcStart, kestros::ui::Point center, double radius,
                                                                   bool counterClockwise = false);
    void rebuildPath();

    kestros::ui::AnimationPtr actionForKey(const std::string& key) override;

protected:
    DAArcMaskLayer() = default;

private:
    bool fillRingCounterClockwise_ = false;
    double arcStart_ = 0;
    double radius_ = 0;
    kestros::ui::Point center_;
};

// Radial black hairlines across the ring, one per segment; the top one is left out once the ring
// has any fill.
class DAArcSegmentLayer : public kestros::ui::ShapeLayer {
public:
    static std::shared_ptr<DAArcSegmentLayer> create();

    double radius() const { return radius_; }
    void setRadius(double r);
    int numberOfSegments() const { return numberOfSegments_; }
    void setNumberOfSegments(int n);
    double percentageFull() const { return percentageFull_; }
    void setPercentageFull(double p);
    double arcLineWidth() const { return arcLineWidth_; }
    void setArcLineWidth(double w);
    void setBounds(const kestros::ui::Rect& r);
    // Ticks in the current path (lines drawn).
    int tickCount() const;

    kestros::ui::AnimationPtr actionForKey(const std::string& key) override;

protected:
    DAArcSegmentLayer() = default;

private:
    void rebuild();

    double radius_ = 0;
    int numberOfSegments_ = 0;
    double arcLineWidth_ = 0;
    double percentageFull_ = 0;
};

class DAArcView : public kestros::ui::View {
public:
    static std::shared_ptr<DAArcView> create(const kestros::ui::Rect& frame);

    void setRadius(double r) { setRadius(r, false); }
    void setRadius(double r, bool animated);
    double radius() const { return radius_; }
    void setLineWidth(double w);
    double lineWidth() const;
    void setBaseColor(kestros::ui::Color c);
    void setGradientColors(const std::vector<kestros::ui::Color>& colors);
    void setArcStart(double a);
    double arcStart() const { return 0; }
    void fillRingCounterClockwise(bool ccw);

    void setPercentageFull(double p) { setPercentageFull(p, false); }
    void setPercentageFull(double p, bool animated);
    void setPercentageFull(double p, double duration) { setPercentageFull(p, duration, nullptr); }
    void setPercentageFull(double p, double duration, std::function<void()> completion);
    double percentageFull() const;
    void setPercentageUnfull(double p, double duration);

    void setShouldDrawSegmented(bool s);
    bool shouldDrawSegmented() const { return shouldDrawSegmented_; }
    void setNumberOfSegments(int n);
    void setNumberOfSegments(int n, bool animated);
    int numberOfSegments() const { return numberOfSegments_; }

    void setShouldDrawIndicator(bool s);
    void setIndicatorPercentage(double p);
    bool shouldDrawIndicator() const { return shouldDrawIndicator_; }
    double indicatorPercentage() const { return indicatorPercentage_; }

    void setIcon(kestros::ui::ImagePtr icon);
    kestros::ui::ImagePtr icon() const { return nullptr; }
    void setShouldShowIcon(bool s);
    bool shouldShowIcon() const { return shouldShowIcon_; }

    void animateToCenter(kestros::ui::Point center, double radius, double lineWidth, double duration);
    void layoutSubviews() override;

    const std::shared_ptr<DAArcLayer>& baseRing() const { return baseRing_; }
    const std::shared_ptr<DAArcSegmentLayer>& segmentLayer() const { return segmentLayer_; }
    const std::shared_ptr<kestros::ui::GradientLayer>& gradientLayer() const { return gradientLayer_; }
    const std::shared_ptr<DAArcMaskLayer>& arcMaskLayer() const { return arcMaskLayer_; }
    const kestros::ui::LayerPtr& iconLayer() const { return iconLayer_; }
    const kestros::ui::LayerPtr& whiteDotIndicatorLayer() const { return whiteDot_; }
    const kestros::ui::LayerPtr& coloredDotIndicatorLayer() const { return coloredDot_; }

    std::string className() const override { return "DAArcView"; }

protected:
    explicit DAArcView(const kestros::ui::Rect& frame) : View(frame) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    void setUp();
    void placeLayers(const kestros::ui::Rect& bounds);
    void applyRadius(double r);
    void updateIndicator();
    kestros::ui::Point middle() const;

    std::shared_ptr<DAArcLayer> baseRing_;
    std::shared_ptr<DAArcSegmentLayer> segmentLayer_;
    kestros::ui::LayerPtr iconLayer_;
    std::shared_ptr<kestros::ui::GradientLayer> gradientLayer_;
    std::shared_ptr<DAArcMaskLayer> arcMaskLayer_;
    kestros::ui::LayerPtr whiteDot_, coloredDot_;
    bool shouldDrawIndicator_ = false;
    bool shouldDrawSegmented_ = false;
    bool shouldShowIcon_ = true;
    double radius_ = 0;
    int numberOfSegments_ = 1;
    double indicatorPercentage_ = 0;
};

}  // namespace diagnostics
