#pragma once

// The icons of the hexagonal field: a circular view that the field places, scales, drags and
// jiggles through the layouts' attributes. Subclasses place themselves and hold the image.
// Main thread only.

#include <memory>

#include "Whirlex/UI/Hexton/Layout/WLXHexLayoutAttributes.h"
#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"
#include "kestros/ui/View.h"

namespace whirlex {

// What the field asks of every icon view.
class WLXUIHexIconView {
public:
    virtual ~WLXUIHexIconView() = default;
    virtual void applyLayoutAttributes(const WLXHexLayoutAttributes& a) = 0;
    virtual void beginDraggingAtPoint(kestros::ui::Point p) = 0;
    virtual void dragToPoint(kestros::ui::Point p) = 0;
    virtual void endDraggingToLayoutAttributes(const WLXHexLayoutAttributes& a) = 0;
    virtual bool isJiggling() const = 0;
    virtual void setJiggling(bool j) = 0;
    virtual std::shared_ptr<WLXHexAppNode> node() const = 0;
    virtual void setNode(std::shared_ptr<WLXHexAppNode> n) = 0;
    virtual WLXHexLayoutAttributes layoutAttributes() const = 0;
    virtual void setLayoutAttributes(const WLXHexLayoutAttributes& a) = 0;
};

class WLXUIIconView : public kestros::ui::View, public WLXUIHexIconView {
public:
    // The drag lift and drop springs.
    static constexpr double kLiftDuration = 0.63, kLiftMass = 2, kLiftStiffness = 450, kLiftDamping = 45;
    static constexpr double kDropDuration = 0.65, kDropMass = 2, kDropStiffness = 450, kDropDamping = 40;
    static constexpr double kLiftScale = 1.6, kLiftAlpha = 0.9;

    static std::shared_ptr<WLXUIIconView> create(const kestros::ui::Rect& frame = {});

    static float defaultIconSize() { return 40; }
    // The diameter of the icon at the field's centre at rest: 36 on the compact device, else 40.
    static float centerIconDiameter();
    // The main screen's diagonal.
    static float maximumZoomDiameter();

    virtual void prepareToZoom() { isZooming_ = true; }
    virtual void cleanupAfterZoom() { isZooming_ = false; }

    void applyLayoutAttributes(const WLXHexLayoutAttributes& a) override {}
    void beginDraggingAtPoint(kestros::ui::Point p) override;
    void dragToPoint(kestros::ui::Point p) override { setCenter(p); }
    void endDraggingToLayoutAttributes(const WLXHexLayoutAttributes& a) override;
    bool isJiggling() const override { return jiggling_; }
    void setJiggling(bool j) override;
    std::shared_ptr<WLXHexAppNode> node() const override { return node_; }
    void setNode(std::shared_ptr<WLXHexAppNode> n) override { node_ = std::move(n); }
    WLXHexLayoutAttributes layoutAttributes() const override { return layoutAttributes_; }
    void setLayoutAttributes(const WLXHexLayoutAttributes& a) override { layoutAttributes_ = a; }

    virtual void setupJiggling() {}
    virtual void cleanupJiggling() {}
    virtual void pauseJiggling() {}
    virtual void resumeJiggling() {}

    float diameter() const { return diameter_; }
    void setDiameter(float d) { diameter_ = d; }
    float unscaledIconSize() const { return unscaledIconSize_; }
    void setUnscaledIconSize(float s) { unscaledIconSize_ = s; }
    bool isZooming() const { return isZooming_; }
    bool isDragging() const { return isDragging_; }
    void setIsDragging(bool d) { isDragging_ = d; }

    std::string className() const override { return "WLXUIIconView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    explicit WLXUIIconView(const kestros::ui::Rect& frame) : View(frame) {}

    float diameter_ = 0;
    float unscaledIconSize_ = 40;
    bool isZooming_ = false;
    bool isDragging_ = false;
    bool jiggling_ = false;
    std::shared_ptr<WLXHexAppNode> node_;
    WLXHexLayoutAttributes layoutAttributes_;
};

}  // namespace whirlex
