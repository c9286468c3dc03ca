#pragma once

// The clock icon of the field: a small running clock face. At or below its resting size it is
// only scaled; above it the view itself grows and the face is laid out at the real size. During a
// zoom into the clock face its circle view is lent to the face's zoom controller and the face's
// view is hosted inside the icon. Main thread only.

#include <memory>
#include <string>

#include "Whirlex/UI/Hexton/Views/PKCClockFaceKit.h"
#include "Whirlex/UI/Hexton/Views/WLXUIIconView.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class PKCClockIconView;

class PKCClockIconViewZoomController {
public:
    virtual ~PKCClockIconViewZoomController() = default;
    virtual void clockIconViewPrepareZoom(PKCClockIconView& icon) = 0;
    virtual void clockIconViewSetZoomDiameter(PKCClockIconView& icon, float diameter) = 0;
    virtual void clockIconViewCleanupZoom(PKCClockIconView& icon) = 0;
};

class PKCClockIconView : public WLXUIIconView {
public:
    static constexpr uint64_t kAccessibilityTraitButton = 1;

    static std::shared_ptr<PKCClockIconView> create(const kestros::ui::Rect& frame);

    void applyLayoutAttributes(const WLXHexLayoutAttributes& a) override;
    void setDiameter(float d);
    void setCircleViewHidden(bool h);
    bool circleViewHidden() const { return circleViewHidden_; }
    void setPaused(bool p);

    // Lends the circle view out; a second borrow without a restore is a programming error.
    std::shared_ptr<PKCCircleClockIconView> borrowCircleView();
    void restoreCircleView();
    bool isCircleViewBorrowed() const { return circleViewBorrowed_; }
    const std::shared_ptr<PKCCircleClockIconView>& circleView() const { return circleView_; }

    void prepareToZoom() override;
    void cleanupAfterZoom() override;
    void layoutSubviews() override;

    std::weak_ptr<PKCClockIconViewZoomController> zoomController() const { return zoomController_; }
    void setZoomController(std::weak_ptr<PKCClockIconViewZoomController> c) { zoomController_ = std::move(c); }
    const kestros::ui::ViewPtr& zoomView() const { return zoomView_; }
    void setZoomView(kestros::ui::ViewPtr v) { zoomView_ = std::move(v); }

    bool isAccessibilityElement() const override { return true; }
    std::string accessibilityLabel() const override;
    uint64_t accessibilityTraits() const { return kAccessibilityTraitButton; }
    std::string description() const;
    std::string className() const override { return "PKCClockIconView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    explicit PKCClockIconView(const kestros::ui::Rect& frame);

private:
    std::shared_ptr<PKCCircleClockIconView> circleView_;
    bool circleViewBorrowed_ = false;
    bool circleViewHidden_ = false;
    std::weak_ptr<PKCClockIconViewZoomController> zoomController_;
    kestros::ui::ViewPtr zoomView_;
};

// Owns the clock icon view and, during a zoom into the clock face, holds the face's zoom
// controller as a child so that the face grows out of the icon.
class PKCClockIconViewController : public kestros::ui::ViewController, public PKCClockIconViewZoomController {
public:
    static std::shared_ptr<PKCClockIconViewController> create();
    ~PKCClockIconViewController() override;

    void loadView() override;
    std::shared_ptr<PKCClockIconView> clockIconView();
    // The face's icon zoom controller: a view controller that is also its icon zoom animator.
    void addClockZoomViewController(const kestros::ui::ViewControllerPtr& zoomViewController);
    const kestros::ui::ViewControllerPtr& zoomViewController() const { return zoomViewController_; }
    void pauseClockIcon(bool paused);

    void clockIconViewPrepareZoom(PKCClockIconView&) override {}
    void clockIconViewSetZoomDiameter(PKCClockIconView&, float) override {}
    void clockIconViewCleanupZoom(PKCClockIconView& icon) override;

    std::string className() const override { return "PKCClockIconViewController"; }

private:
    std::shared_ptr<PKCClockIconView> clockIconView_;
    kestros::ui::ViewControllerPtr zoomViewController_;
};

}  // namespace whirlex
