#pragma once

// The launcher's hexagonal icon field: one icon view per node of the app graph, placed from the
// current hex layout. It scrolls with inertia and snaps a fling onto the nearest icon, shows the
// pressed icon and lets the press states lean the neighbours in, drags an icon to another hex
// (auto-scrolling at the edges), scales with a pinch, and keeps the "target" icon that the
// launcher is centred on and that zooms aim at. User actions go to the action delegate (the
// launcher view controller). Main thread only.
//
// The content view's origin sits at the centre of the field, so an icon's position (a layout's
// centre) is in scrolled coordinates and a point in the content view is a scrolled point.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Whirlex/UI/Hexton/Layout/WLXHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXUniformHexLayout.h"
#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"
#include "Whirlex/UI/Hexton/Views/WLXIconTapGestureRecognizer.h"
#include "Whirlex/UI/Hexton/Views/WLXPanGestureRecognizer.h"
#include "Whirlex/UI/Hexton/Views/WLXPressStateApplier.h"
#include "Whirlex/UI/Hexton/Views/WLXUIIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIInertialUpdater.h"
#include "Whirlex/UI/Hexton/Views/WLXUIPointAnimator.h"
#include "kestros/runloop/DisplayLink.h"
#include "kestros/ui/View.h"

namespace whirlex {

// The option bits the launcher passes with every layout.
enum WLXFieldOfIconsOptions : uint32_t {
    // Long press on the tap recogniser (also on whenever editing is).
    WLXFieldOfIconsOptionLongPress = 1,
    WLXFieldOfIconsOptionPinch = 2,
    // The tap recogniser (also on whenever long press is).
    WLXFieldOfIconsOptionTap = 4,
    WLXFieldOfIconsOptionEditing = 8,
    WLXFieldOfIconsOptionJiggling = 16,
    // A fling settles at content offset (0,0), and the end of a scroll leaves the target alone.
    WLXFieldOfIconsOptionRecentre = 32,
    // Taps on hexes without an icon are reported.
    WLXFieldOfIconsOptionEmptyHexTaps = 64,
};

using WLXUIIconViewPtr = std::shared_ptr<WLXUIIconView>;

// Makes the field's icon views (the launcher view controller).
class WLXUIHexIconViewFactory {
public:
    virtual ~WLXUIHexIconViewFactory() = default;
    virtual float defaultPixelDiameter() = 0;
    // None: the node has no icon.
    virtual WLXUIIconViewPtr createIconViewWithBundleIdentifier(const std::string& bundleIdentifier) = 0;
};

// Hears what the user did on the field (the launcher view controller).
class WLXUIHexIconActionDelegate {
public:
    virtual ~WLXUIHexIconActionDelegate() = default;
    virtual void tappedIconWithBundleIdentifier(const std::string& bundleIdentifier) = 0;
    virtual void tappedEmptyHex(WLX::Hex hex) = 0;
    virtual void handleLongPress() = 0;
    // The user moved icons; the arrangement is final.
    virtual void iconsEdited() = 0;
};

class WLXUIFieldOfIconsView : public kestros::ui::View,
                              public WLXHexAppGraphDelegate,
                              public WLXUIInertialUpdaterDelegate,
                              public WLXPressStateApplierDelegate {
public:
    static constexpr float kDragLift = 50;
    static constexpr float kAutoScrollStep = 2;
    static constexpr double kEditingLongPressDuration = 0.4;
    static constexpr double kLongPressDuration = 0.75;
    static constexpr double kPressedAlpha = 0.5, kPressFadeDuration = 0.1;
    static constexpr uint32_t kPressFadeOptions = 0x50000;
    static constexpr float kAddRemoveScale = 0.01f;

    // The graph and the factory are not kept alive by the field.
    static std::shared_ptr<WLXUIFieldOfIconsView> create(const kestros::ui::Rect& frame,
                                                         const std::shared_ptr<WLXHexAppGraph>& iconGraph,
                                                         const std::shared_ptr<WLXUIHexIconViewFactory>& viewFactory,
                                                         uint32_t options);
    // A field needs its graph and factory: this stops with an assertion.
    [[noreturn]] static std::shared_ptr<WLXUIFieldOfIconsView> create(const kestros::ui::Rect& frame);
    ~WLXUIFieldOfIconsView() override;

    // Icons.
    void loadIconViews();
    WLXUIIconViewPtr createIconViewForNode(const WLXHexAppNodePtr& node);
    WLXUIIconViewPtr iconViewForBundleIdentifier(const std::string& bundleIdentifier) const;
    WLXUIIconViewPtr iconViewAtHexPoint(WLX::Hex hex) const;
    void enumerateIconViewsWithBlock(const std::function<void(const WLXUIIconViewPtr&)>& block) const;
    void addIconSubview(const WLXUIIconViewPtr& view, WLX::Hex hex);
    void removeIconSubview(const WLXUIIconViewPtr& view);

    // Layout and geometry.
    void setLayout(const WLXHexLayoutPtr& layout, float percentComplete, bool animated, uint32_t options);
    const WLXHexLayoutPtr& layout() const { return layout_; }
    // Only replaces the layout.
    void setLayout(WLXHexLayoutPtr layout) { layout_ = std::move(layout); }
    void layoutAnimated(bool animated);
    void layoutSubviews() override;
    void layoutIconsForcedApply(bool forcedApply, bool forcedSubview);
    void layoutIconView(const WLXUIIconViewPtr& view, bool forcedApply, bool forcedSubview);
    void forceIconAttributesAndSubview();
    void centerContentView();

    WLXPoint contentOffset() const { return contentOffset_; }
    void setContentOffset(WLXPoint p) { setContentOffset(p, false); }
    void setContentOffset(WLXPoint p, bool animated);
    void moveContentOffset(WLXPoint delta);
    std::function<void(float)> createApplierToAnimateToContentOffset(WLXPoint p);
    WLXPoint contentOffsetToCenterHex(WLX::Hex hex) const;

    // p in the content view (a scrolled point).
    WLX::Hex hexForPoint(WLXPoint p) const;
    WLX::Hex centeredHex() const { return hexForPoint({0, 0}); }
    WLX::Hex closestIconHexToPoint(WLXPoint p) const;
    WLX::Hex closestIconHexToHex(WLX::Hex hex) const;

    // Target.
    const std::string& targetBundleIdentifier() const { return targetBundleIdentifier_; }
    void setTargetBundleIdentifier(const std::string& bundleIdentifier);
    WLX::Hex targetHex() const;
    void lockTargetHex() { targetHexLocked_ = true; }
    void unlockTargetHex() { targetHexLocked_ = false; }
    bool isTargetHexLocked() const { return targetHexLocked_; }
    void setTargetHexToScrolledCenter();

    // State.
    uint32_t options() const { return options_; }
    bool isEditing() const { return (options_ & WLXFieldOfIconsOptionEditing) != 0; }
    bool isJiggling() const { return (options_ & WLXFieldOfIconsOptionJiggling) != 0; }
    bool isDragging() const { return !dragView_.expired(); }
    WLXHexAppNodePtr draggingNode() const;
    const WLXHexAppNodePtr& lastTouchedNode() const { return lastTouchedNode_; }
    float defaultPixelDiameter() const { return defaultPixelDiameter_; }
    std::weak_ptr<WLXUIHexIconActionDelegate> actionDelegate() const { return actionDelegate_; }
    void setActionDelegate(std::weak_ptr<WLXUIHexIconActionDelegate> d) { actionDelegate_ = std::move(d); }
    const kestros::ui::ViewPtr& contentView() const { return contentView_; }
    const WLXUIIconViewPtr& pressedIcon() const { return pressedIcon_; }
    bool isAutoScrolling() const { return autoScrolling_; }
    uint32_t autoScrollDirection() const { return autoScrollDirection_; }
    bool hasContentOffsetAnimator() const { return contentOffsetAnimator_ != nullptr; }
    kestros::ui::Size offscreenBounds() const { return offscreenBounds_; }

    // Recognisers.
    void enableGestureRecognizers(bool enabled);
    bool recognizersEnabled() const { return recognizersEnabled_; }
    const std::shared_ptr<WLXIconTapGestureRecognizer>& tapRecognizer() const { return tapRecognizer_; }
    const std::shared_ptr<WLXPanGestureRecognizer>& panRecognizer() const { return panRecognizer_; }
    const std::shared_ptr<kestros::ui::PinchGestureRecognizer>& pinchRecognizer() const { return pinchRecognizer_; }
    const std::shared_ptr<WLXUIInertialUpdater>& inertialUpdater() const { return inertialUpdater_; }
    const std::shared_ptr<WLXPressStateApplier>& pressApplier() const { return pressApplier_; }

    // Gesture actions.
    void handleIconTap(kestros::ui::GestureRecognizer& recognizer);
    void handlePanGesture(kestros::ui::GestureRecognizer& recognizer);
    void handleScrollingPan(WLXPanGestureRecognizer& pan);
    void addDragDelta(WLXPanGestureRecognizer& pan);
    void handlePinch(kestros::ui::GestureRecognizer& recognizer);
    void handleDraggingPan(WLXPanGestureRecognizer& pan);

    // Dragging and auto-scrolling.
    void attemptBeginDraggingNode(const WLXHexAppNodePtr& node, WLXPoint p);
    void beginDraggingView(const WLXUIIconViewPtr& view, WLXPoint p, const WLXHexAppNodePtr& node);
    void dragToPoint(WLXPoint p, WLXPoint translation);
    void endDragging();
    void checkAutoScroll(WLXPoint p);
    void activateAutoScrolling();
    void deactivateAutoScrolling();
    bool canAutoScrollInDirection(uint32_t direction) const;
    void autoScroll();
    void finishAutoscroll() { deactivateAutoScrolling(); }

    // Delegate answers.
    void hexAppGraph(WLXHexAppGraph& graph, const WLXHexAppNodes* added, const WLXHexAppNodes* removed,
                     const WLXHexAppNodes* moved) override;
    void inertialUpdaterScrolledWithDelta(WLXUIInertialUpdater& updater, kestros::ui::Point delta) override;
    kestros::ui::Point inertialUpdaterWillDecelerateWithTarget(WLXUIInertialUpdater& updater,
                                                               kestros::ui::Point target) override;
    void inertialUpdaterFinishedScrolling(WLXUIInertialUpdater& updater) override;
    WLXHexLayoutAttributes originalLayoutAttributesForHex(WLX::Hex hex) override;
    void pressStateApplierDidUpdate() override { layoutAnimated(false); }

    // The scripted performance-test pan: the field circles around where it stands for panCount
    // seconds, reporting the test's start and end to the application object.
    void PPTPanAround(const std::string& testName, float panDistance, int32_t panCount);
    bool isRunningPPTPan() const { return pptPanDisplayLink_ != nullptr; }
    // Where the start and end of a scripted test are reported ("started"/"finished", name); by
    // default the shell's application object. nullptr restores that.
    using TestReporter = std::function<void(const std::string& kind, const std::string& name)>;
    static void setTestReporterForTests(TestReporter reporter);

    std::string className() const override { return "WLXUIFieldOfIconsView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    explicit WLXUIFieldOfIconsView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    void setUp(const std::shared_ptr<WLXHexAppGraph>& graph, const std::shared_ptr<WLXUIHexIconViewFactory>& factory,
               uint32_t options);
    std::shared_ptr<WLXUIFieldOfIconsView> self() {
        return std::static_pointer_cast<WLXUIFieldOfIconsView>(shared());
    }
    void applyGestureRecognizerSwitches();
    void cancelContentOffsetAnimation();
    void beginPressStateForNode(const WLXHexAppNodePtr& node);
    void endPressState();
    void removedNodes(const WLXHexAppNodes& nodes, std::vector<WLXUIIconViewPtr>& collected);
    bool isInViewTree(const WLXUIIconViewPtr& view) const;
    void updatePPT(kestros::runloop::DisplayLink& link);
    std::shared_ptr<WLXHexAppGraph> graph() const { return iconGraph_.lock(); }

    uint32_t options_ = 0;
    kestros::ui::ViewPtr contentView_;
    std::map<std::string, WLXUIIconViewPtr> iconViewDict_;
    std::weak_ptr<WLXHexAppGraph> iconGraph_;
    std::weak_ptr<WLXUIHexIconViewFactory> viewFactory_;
    bool recognizersEnabled_ = false;
    bool targetHexLocked_ = false;
    kestros::ui::Size offscreenBounds_;
    float defaultPixelDiameter_ = 40;
    std::shared_ptr<WLXUniformHexLayout> contentOffsetLayout_;
    std::shared_ptr<WLXPanGestureRecognizer> panRecognizer_;
    std::shared_ptr<WLXUIInertialUpdater> inertialUpdater_;
    WLXPoint contentOffset_;
    WLXPoint lastTranslation_;
    std::shared_ptr<kestros::runloop::DisplayLink> autoScrollLink_;
    bool autoScrolling_ = false;
    uint32_t autoScrollDirection_ = 0;
    std::shared_ptr<WLXUIPointAnimator> contentOffsetAnimator_;
    std::shared_ptr<WLXIconTapGestureRecognizer> tapRecognizer_;
    WLX::Hex touchedHex_;
    WLXUIIconViewPtr pressedIcon_;
    std::shared_ptr<WLXPressStateApplier> pressApplier_;
    WLXPoint dragStartPoint_;
    std::weak_ptr<WLXUIIconView> dragView_;
    bool didPanDrag_ = false;
    std::shared_ptr<kestros::ui::PinchGestureRecognizer> pinchRecognizer_;
    std::shared_ptr<kestros::runloop::DisplayLink> pptPanDisplayLink_;
    double pptPanStartTime_ = 0;
    bool pptPanStarted_ = false;
    WLXPoint pptPanStartContentOffset_;
    int32_t pptPanCount_ = 0;
    float pptPanDistance_ = 0;
    std::string pptPanTestName_;
    WLXHexAppNodePtr lastTouchedNode_;
    std::weak_ptr<WLXUIHexIconActionDelegate> actionDelegate_;
    std::string targetBundleIdentifier_;
    WLXHexLayoutPtr layout_;
};

}  // namespace whirlex
