#pragma once

// Views: the tree the toolkit lays out, animates, hit-tests and draws. Each view owns a layer
// that holds its geometry and appearance. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Geometry.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/Responder.h"

namespace kestros::ui {

class View;
class ViewController;
class Window;
using ViewPtr = std::shared_ptr<View>;

template <class T, class... Args>
std::shared_ptr<T> makeView(Args&&... args);

// Autoresizing flags.
enum AutoresizingMask : uint32_t {
    kAutoresizingNone = 0,
    kFlexibleLeftMargin = 1,
    kFlexibleWidth = 2,
    kFlexibleRightMargin = 4,
    kFlexibleTopMargin = 8,
    kFlexibleHeight = 16,
    kFlexibleBottomMargin = 32,
};

// View animation options (bit values as callers pass them).
namespace AnimationOptions {
inline constexpr uint32_t kLayoutSubviews = 1 << 0;
inline constexpr uint32_t kAllowUserInteraction = 1 << 1;
inline constexpr uint32_t kBeginFromCurrentState = 1 << 2;
inline constexpr uint32_t kRepeat = 1 << 3;
inline constexpr uint32_t kAutoreverse = 1 << 4;
inline constexpr uint32_t kAllowAnimatedContent = 1 << 7;
inline constexpr uint32_t kShowHideTransitionViews = 1 << 8;
inline constexpr uint32_t kCurveEaseInOut = 0 << 16;
inline constexpr uint32_t kCurveEaseIn = 1 << 16;
inline constexpr uint32_t kCurveEaseOut = 2 << 16;
inline constexpr uint32_t kCurveLinear = 3 << 16;
inline constexpr uint32_t kTransitionCrossDissolve = 5 << 20;
}  // namespace AnimationOptions

using AnimationBlock = std::function<void()>;
using CompletionBlock = std::function<void(bool finished)>;

class View : public Responder {
public:
    static ViewPtr create(const Rect& frame = {});
    ~View() override;

    std::shared_ptr<View> shared() { return std::static_pointer_cast<View>(shared_from_this()); }
    std::shared_ptr<const View> shared() const {
        return std::static_pointer_cast<const View>(shared_from_this());
    }
    const LayerPtr& layer() const { return layer_; }

    // Geometry (model values).
    Rect frame() const { return layer_->frame(); }
    virtual void setFrame(const Rect& r);
    Rect bounds() const { return layer_->bounds(); }
    void setBounds(const Rect& r);
    Point center() const { return layer_->position(); }
    void setCenter(Point c) { layer_->setPosition(c); }
    AffineTransform transform() const { return layer_->affineTransform(); }
    void setTransform(const AffineTransform& t) { layer_->setAffineTransform(t); }
    Transform3D transform3D() const { return layer_->transform(); }
    void setTransform3D(const Transform3D& t) { layer_->setTransform(t); }

    // Appearance.
    double alpha() const { return layer_->opacity(); }
    virtual void setAlpha(double a) { layer_->setOpacity(a); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool h) { layer_->setHidden(h); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool c) { layer_->setMasksToBounds(c); }
    double cornerRadius() const { return layer_->cornerRadius(); }
    void setCornerRadius(double r) { layer_->setCornerRadius(r); }
    std::optional<Color> backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(std::optional<Color> c) { layer_->setBackgroundColor(c); }
    // The tint controls draw their accents in: the view's own, else its superview's, else none.
    std::optional<Color> tintColor() const;
    void setTintColor(std::optional<Color> c) { tintColor_ = c; }
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool e) { userInteractionEnabled_ = e; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    ContentMode contentMode() const { return layer_->contentMode(); }
    void setContentMode(ContentMode m) { layer_->setContentMode(m); }

    // Tree. addSubview of a view already in another tree moves it; of a subview of this view
    // moves it to the front.
    const std::vector<ViewPtr>& subviews() const { return subviews_; }
    ViewPtr superview() const { return superview_.lock(); }
    void addSubview(const ViewPtr& v);
    void insertSubview(const ViewPtr& v, size_t index);
    void insertSubviewAbove(const ViewPtr& v, const ViewPtr& sibling);
    void insertSubviewBelow(const ViewPtr& v, const ViewPtr& sibling);
    void bringSubviewToFront(const ViewPtr& v);
    void sendSubviewToBack(const ViewPtr& v);
    void exchangeSubview(size_t i, size_t j);
    void removeFromSuperview();
    bool isDescendantOf(const View& v) const;
    // Depth first, this view first.
    ViewPtr viewWithTag(int tag);
    // The window this view is in (the view itself when it is a window).
    std::shared_ptr<Window> window() const;

    // Hooks.
    virtual void willMoveToSuperview(const ViewPtr& newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(const ViewPtr& v) {}
    // After v was added or moved among the subviews (any of the add, insert, exchange, front and
    // back calls).
    virtual void didMoveSubview(const ViewPtr& v) {}
    virtual void willRemoveSubview(const ViewPtr& v) {}

    // Layout.
    uint32_t autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(uint32_t m) { autoresizingMask_ = m; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
    // Marks the view; the next layout pass (layoutIfNeeded or the transaction commit) lays it out.
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view when marked and then its subtree.
    void layoutIfNeeded();
    virtual void layoutSubviews();
    // Set to lay out without a subclass; runs inside layoutSubviews.
    void setLayoutHandler(std::function<void(View&)> h) { layoutHandler_ = std::move(h); }
    virtual Size sizeThatFits(Size size) const { return bounds().size; }
    void sizeToFit();

    // Hit testing, in this view's bounds space. Hidden views, views with alpha < 0.01 and views
    // that do not take touches are skipped with their subtrees.
    virtual ViewPtr hitTest(Point p);
    virtual bool pointInside(Point p) const { return bounds().contains(p); }

    // Coordinate conversion; nullptr means the screen (window coordinates of the root).
    Point convertPointTo(Point p, const View* to) const;
    Point convertPointFrom(Point p, const View* from) const;
    Rect convertRectTo(const Rect& r, const View* to) const;
    Rect convertRectFrom(const Rect& r, const View* from) const;
    // Maps this view's bounds space to the screen.
    AffineTransform transformToScreen() const;

    // Responder chain.
    std::shared_ptr<Responder> nextResponder() const override;
    // The view controller whose view this is, if any.
    std::shared_ptr<ViewController> viewController() const { return controller_.lock(); }

    // Animation. Inside the block, changes of the animatable properties (frame, bounds, center,
    // transform, alpha, background colour, corner radius) become animations from what is on
    // screen to the new model value. Completion runs once, with false when an animation of the
    // block was removed or replaced before its end. Curves come from the options.
    static void animate(double duration, double delay, uint32_t options, const AnimationBlock& animations,
                        CompletionBlock completion = {});
    static void animate(double duration, const AnimationBlock& animations, CompletionBlock completion = {});
    // A spring fitted into the duration: dampingRatio 1 = critically damped, < 1 oscillates.
    // initialVelocity is in total distances per second.
    static void animateWithSpring(double duration, double delay, double dampingRatio, double initialVelocity,
                                  uint32_t options, const AnimationBlock& animations,
                                  CompletionBlock completion = {});
    // A physical spring; its duration is its settling time for epsilon.
    static void animateWithSpringParameters(double mass, double stiffness, double damping, double initialVelocity,
                                            double epsilon, double delay, const AnimationBlock& animations,
                                            CompletionBlock completion = {});
    // Key frames: inside the block, addKeyframe runs changes over a part of the duration
    // (relative start and duration, 0-1); values between key frames are linear.
    static void animateKeyframes(double duration, double delay, uint32_t options, const AnimationBlock& animations,
                                 CompletionBlock completion = {});
    static void addKeyframe(double relativeStart, double relativeDuration, const AnimationBlock& animations);
    static void performWithoutAnimation(const AnimationBlock& block);
    // Replaces from by to in from's superview with a cross-dissolve: to takes from's place in
    // the subview order at once and fades in while from fades out; from leaves its superview
    // when the transition ends (both stay, with hidden swapped, under
    // kShowHideTransitionViews). Not animated when duration <= 0.
    static void transition(const ViewPtr& from, const ViewPtr& to, double duration, uint32_t options,
                           CompletionBlock completion = {});
    // True inside an animation block.
    static bool isAnimating();

    // Gesture recognisers attached here see the touches that hit this view or its subviews.
    void addGestureRecognizer(const GestureRecognizerPtr& g);
    void removeGestureRecognizer(const GestureRecognizerPtr& g);
    const std::vector<GestureRecognizerPtr>& gestureRecognizers() const { return gestures_; }
    // Touches that hit this view (unless a recogniser took them: then touchesCancelled once).
    virtual void touchesBegan(const std::vector<Touch>& t) {}
    virtual void touchesMoved(const std::vector<Touch>& t) {}
    virtual void touchesEnded(const std::vector<Touch>& t) {}
    virtual void touchesCancelled(const std::vector<Touch>& t) {}

    // Accessibility. An element is what an assistive reader announces, by its label, in place of
    // its whole subtree. A view whose elements are hidden is left out with its subtree, itself
    // included.
    virtual bool isAccessibilityElement() const { return isAccessibilityElement_; }
    void setIsAccessibilityElement(bool e) { isAccessibilityElement_ = e; }
    virtual std::string accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    bool accessibilityElementsHidden() const { return accessibilityElementsHidden_; }
    void setAccessibilityElementsHidden(bool h) { accessibilityElementsHidden_ = h; }
    // The elements a reader finds in this subtree, in its order (depth first, back to front).
    // Hidden or fully transparent views, and subtrees hidden from accessibility, are skipped.
    std::vector<ViewPtr> accessibleElements() const;

    // Debug text of the subtree: one line per view with class name, frame, alpha and hidden.
    std::string treeDescription() const;
    virtual std::string className() const { return "View"; }

    // Finishes construction (makeView calls it).
    void init();

protected:
    explicit View(const Rect& frame);
    // A view whose layer is of a class of its own.
    View(const Rect& frame, LayerPtr layer);
    std::shared_ptr<Window> responderWindow() const override { return window(); }
    virtual void boundsSizeChanged(Size oldSize);

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    friend class ViewController;
    friend class Window;
    void resizeSubviews(Size oldSize);
    void removeSubviewAt(size_t index);
    void insertAt(const ViewPtr& v, size_t index);
    void notifyMovedToWindow();
    void describe(std::string& out, int depth) const;

    LayerPtr layer_;
    std::vector<GestureRecognizerPtr> gestures_;
    std::vector<ViewPtr> subviews_;
    std::weak_ptr<View> superview_;
    std::weak_ptr<ViewController> controller_;
    std::optional<Color> tintColor_;
    std::function<void(View&)> layoutHandler_;
    std::string accessibilityLabel_;
    uint32_t autoresizingMask_ = 0;
    bool autoresizesSubviews_ = true;
    bool userInteractionEnabled_ = true;
    bool needsLayout_ = false;
    bool isAccessibilityElement_ = false;
    bool accessibilityElementsHidden_ = false;
    int tag_ = 0;
};

// Makes a view of a subclass and finishes its set-up; subclasses construct through it.
template <class T, class... Args>
std::shared_ptr<T> makeView(Args&&... args) {
    std::shared_ptr<T> v(new T(std::forward<Args>(args)...));
    v->init();
    return v;
}

}  // namespace kestros::ui
