/*
 * Shows the icons of a hex graph as views in a scrollable field and turns touches into taps,
 * scrolling, pinches and icon drags. Views are kept by bundle identifier, while positions come
 * from the current layout; a layout pass stores each view's attributes and then places, adds or
 * removes the view. A scrolling pan passes through the inertial updater, which reports deltas
 * back, and these end in setContentOffset() like the other scroll sources. Dragging edits the
 * graph, whose change callback lays out and animates the affected views. Display links,
 * recognisers and the scroll animator hold the field weakly.
 */
#include "Whirlex/UI/Hexton/Views/WLXUIFieldOfIconsView.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "kestros/base/Assert.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

constexpr const char* kFile = "Whirlex/UI/Hexton/Views/WLXUIFieldOfIconsView";

[[noreturn]] void programmingError(const char* what, const char* method) {
    kestros::assertionFailed(std::string("Assertion failure: ( ") + what + " ), in " + method + ", " + kFile);
}

WLXPoint add(WLXPoint a, WLXPoint b) { return {a.x + b.x, a.y + b.y}; }
WLXPoint sub(WLXPoint a, WLXPoint b) { return {a.x - b.x, a.y - b.y}; }
WLXPoint toWLX(ui::Point p) { return {float(p.x), float(p.y)}; }
ui::Point toUI(WLXPoint p) { return {p.x, p.y}; }
bool samePoint(WLXPoint a, WLXPoint b) { return a.x == b.x && a.y == b.y; }

// Every animated change of the field runs with the toolkit's default duration.
double defaultDuration() { return ui::Transaction::animationDuration(); }

ui::Transform3D addRemoveScale() {
    return ui::Transform3D::scale(WLXUIFieldOfIconsView::kAddRemoveScale, WLXUIFieldOfIconsView::kAddRemoveScale, 1);
}

std::string nodeText(const WLXHexAppNodePtr& n) { return n ? n->description() : "(null)"; }

WLXUIFieldOfIconsView::TestReporter& testReporter() {
    static WLXUIFieldOfIconsView::TestReporter* r = new WLXUIFieldOfIconsView::TestReporter;
    return *r;
}

// The first listener that accepts takes the report: the test reporter, then the shell layer
// bridge, then the application object; with none of them the report is dropped.
void reportTest(const std::string& kind, const std::string& name) {
    if (auto& r = testReporter()) return r(kind, name);
    // The platform test runner hears it through the shell layer's application; before that is up
    // the shell's application object keeps it.
    if (WLXShellLayerBridge::reportTest(kind, name)) return;
    if (auto app = Whirlex::sharedInstance()) app->reportTest(kind + " " + name);
}

}  // namespace

void WLXUIFieldOfIconsView::setTestReporterForTests(TestReporter reporter) { testReporter() = std::move(reporter); }

// ---- creation -----------------------------------------------------------------------------------

std::shared_ptr<WLXUIFieldOfIconsView> WLXUIFieldOfIconsView::create(
    const ui::Rect& frame, const std::shared_ptr<WLXHexAppGraph>& iconGraph,
    const std::shared_ptr<WLXUIHexIconViewFactory>& viewFactory, uint32_t options) {
    auto v = ui::makeView<WLXUIFieldOfIconsView>(frame);
    v->setUp(iconGraph, viewFactory, options);
    return v;
}

std::shared_ptr<WLXUIFieldOfIconsView> WLXUIFieldOfIconsView::create(const ui::Rect&) {
    kestros::assertionFailed(std::string("Assertion failure in -[WLXUIFieldOfIconsView initWithFrame:], ") + kFile);
}

// Called from create() and not from the constructor, because it hands out weak pointers to the
// finished object. The order matters: the content view must exist before icons are added, and the
// recognisers before setLayout(), which uses them without a null check.
void WLXUIFieldOfIconsView::setUp(const std::shared_ptr<WLXHexAppGraph>& graph,
                                  const std::shared_ptr<WLXUIHexIconViewFactory>& factory, uint32_t options) {
    options_ = 0;
    ui::Rect screen = ui::Screen::main().bounds();
    offscreenBounds_ = {screen.width() / 2 + 2, screen.height() / 2 + 2};

    iconGraph_ = graph;
    if (graph) graph->setDelegate(std::weak_ptr<WLXHexAppGraphDelegate>(self()));
    viewFactory_ = factory;
    defaultPixelDiameter_ = factory ? factory->defaultPixelDiameter() : 40.0f;
    // A separate plain layout for working out scroll positions, independent of the layout on
    // display.
    contentOffsetLayout_ = std::make_shared<WLXUniformHexLayout>(defaultPixelDiameter_);

    if (graph)
        if (auto clock = graph->nodeAtHex({})) targetBundleIdentifier_ = clock->bundleIdentifier();

    iconViewDict_.clear();
    autoScrolling_ = false;
    autoScrollDirection_ = 0;
    setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);

    contentView_ = ui::View::create();
    centerContentView();
    addSubview(contentView_);
    contentOffset_ = {0, 0};

    loadIconViews();

    inertialUpdater_ = WLXUIInertialUpdater::create();
    inertialUpdater_->setDelegate(std::weak_ptr<WLXUIInertialUpdaterDelegate>(self()));

    std::weak_ptr<WLXUIFieldOfIconsView> weak = self();
    tapRecognizer_ = ui::makeGesture<WLXIconTapGestureRecognizer>();
    tapRecognizer_->addTarget([weak](ui::GestureRecognizer& g) {
        if (auto s = weak.lock()) s->handleIconTap(g);
    });
    panRecognizer_ = ui::makeGesture<WLXPanGestureRecognizer>();
    panRecognizer_->addTarget([weak](ui::GestureRecognizer& g) {
        if (auto s = weak.lock()) s->handlePanGesture(g);
    });
    pinchRecognizer_ = ui::makeGesture<ui::PinchGestureRecognizer>();
    pinchRecognizer_->addTarget([weak](ui::GestureRecognizer& g) {
        if (auto s = weak.lock()) s->handlePinch(g);
    });
    addGestureRecognizer(tapRecognizer_);
    addGestureRecognizer(panRecognizer_);
    addGestureRecognizer(pinchRecognizer_);
    // The recognisers start switched off; setLayout() below turns them on when the progress it is
    // given is a whole number.
    recognizersEnabled_ = false;
    applyGestureRecognizerSwitches();

    setLayout(std::make_shared<WLXScrollableUniformHexLayout>(defaultPixelDiameter_), 0, false, options);

    pressApplier_ = WLXPressStateApplier::create();
    pressApplier_->setDelegate(std::weak_ptr<WLXPressStateApplierDelegate>(self()));
}

// Display links are invalidated so the run loop stops calling them; a tick that still came would
// find the weak pointer empty.
WLXUIFieldOfIconsView::~WLXUIFieldOfIconsView() {
    if (inertialUpdater_) inertialUpdater_->setDelegate({});
    if (autoScrollLink_) autoScrollLink_->invalidate();
    if (pptPanDisplayLink_) pptPanDisplayLink_->invalidate();
}

// ---- icons --------------------------------------------------------------------------------------

void WLXUIFieldOfIconsView::loadIconViews() {
    auto g = graph();
    if (!g) return;
    for (const auto& n : g->allNodes()) createIconViewForNode(n);
}

// Views are keyed by bundle identifier, so a node can change its hex without any change to the
// dictionary. Returns null when the factory is gone, the node is null or the factory makes no
// view.
WLXUIIconViewPtr WLXUIFieldOfIconsView::createIconViewForNode(const WLXHexAppNodePtr& node) {
    auto factory = viewFactory_.lock();
    if (!factory || !node) return nullptr;
    auto v = factory->createIconViewWithBundleIdentifier(node->bundleIdentifier());
    if (!v) return nullptr;
    v->setNode(node);
    iconViewDict_[node->bundleIdentifier()] = v;
    addIconSubview(v, node->hex());
    return v;
}

WLXUIIconViewPtr WLXUIFieldOfIconsView::iconViewForBundleIdentifier(const std::string& bundleIdentifier) const {
    auto it = iconViewDict_.find(bundleIdentifier);
    return it == iconViewDict_.end() ? nullptr : it->second;
}

WLXUIIconViewPtr WLXUIFieldOfIconsView::iconViewAtHexPoint(WLX::Hex hex) const {
    auto g = graph();
    auto n = g ? g->nodeAtHex(hex) : nullptr;
    return n ? iconViewForBundleIdentifier(n->bundleIdentifier()) : nullptr;
}

void WLXUIFieldOfIconsView::enumerateIconViewsWithBlock(const std::function<void(const WLXUIIconViewPtr&)>& block) const {
    for (const auto& [bundle, v] : iconViewDict_) block(v);
}

void WLXUIFieldOfIconsView::addIconSubview(const WLXUIIconViewPtr& view, WLX::Hex hex) {
    if (hex.isZero()) {
        // The clock stays below every other icon and never jiggles.
        contentView_->insertSubview(view, 0);
        return;
    }
    contentView_->addSubview(view);
    view->setJiggling(isJiggling());
}

void WLXUIFieldOfIconsView::removeIconSubview(const WLXUIIconViewPtr& view) { view->removeFromSuperview(); }

bool WLXUIFieldOfIconsView::isInViewTree(const WLXUIIconViewPtr& view) const {
    return view->superview() == contentView_;
}

// ---- layout passes ------------------------------------------------------------------------------

void WLXUIFieldOfIconsView::layoutSubviews() {
    View::layoutSubviews();
    centerContentView();
    layoutIconsForcedApply(false, false);
}

// The content view's origin sits at the middle of the field, so layout point (0, 0) is the field's
// centre. For bounds of 200 by 240 the frame starts at (100, 120).
void WLXUIFieldOfIconsView::centerContentView() {
    ui::Size s = bounds().size;
    contentView_->setFrame({s.width / 2, s.height / 2, s.width, s.height});
}

// Every icon is laid out against the same bounds, between the press applier's prepare and cleanup
// calls. forcedApply moves icons that are out of sight too; forcedSubview adds absent ones even if
// they are not visible.
void WLXUIFieldOfIconsView::layoutIconsForcedApply(bool forcedApply, bool forcedSubview) {
    if (!layout_) programmingError("currentLayout", "-[WLXUIFieldOfIconsView layoutIconsForcedApply:forcedSubview:]");
    layout_->updateWithBounds(bounds());
    if (pressApplier_) pressApplier_->prepareForLayout();
    for (const auto& [bundle, v] : iconViewDict_) layoutIconView(v, forcedApply, forcedSubview);
    if (pressApplier_) pressApplier_->cleanupAfterLayout();
}

// The attributes are stored for an unseen icon as well, so forceIconAttributesAndSubview() can
// place it later. On a 200 by 240 screen with a diameter of 40, an icon counts as visible up to
// 142 points from the centre sideways and 162 vertically.
void WLXUIFieldOfIconsView::layoutIconView(const WLXUIIconViewPtr& v, bool forcedApply, bool forcedSubview) {
    auto node = v->node();
    if (!node) return;
    WLX::Hex h = node->hex();
    WLXHexLayoutAttributes a = pressApplier_ && pressApplier_->isEnabledForHex(h)
                                   ? pressApplier_->layoutAttributesForHex(h)
                                   : layout_->layoutAttributesForItemAtHex(h);
    v->setLayoutAttributes(a);
    // One whole diameter beyond half the screen plus 2 points.
    bool visible = std::fabs(a.centerX()) <= a.diameter() + offscreenBounds_.width &&
                   std::fabs(a.centerY()) <= a.diameter() + offscreenBounds_.height;
    if (forcedApply || visible) v->applyLayoutAttributes(a);
    bool inTree = isInViewTree(v);
    if (inTree && !visible) removeIconSubview(v);
    else if (!inTree && (visible || forcedSubview)) addIconSubview(v, h);
}

// Brings each view, hidden ones included, to its last stored attributes and into the tree, so a
// following animation starts from a known place.
void WLXUIFieldOfIconsView::forceIconAttributesAndSubview() {
    for (const auto& [bundle, v] : iconViewDict_) {
        v->applyLayoutAttributes(v->layoutAttributes());
        if (!isInViewTree(v) && v->node()) addIconSubview(v, v->node()->hex());
    }
}

void WLXUIFieldOfIconsView::layoutAnimated(bool animated) {
    if (!animated) {
        setNeedsLayout();
        return;
    }
    // The start state is fixed outside the block and the end state is computed inside it; without
    // the first step, icons coming in from off screen would animate from an outdated position.
    forceIconAttributesAndSubview();
    std::weak_ptr<WLXUIFieldOfIconsView> weak = self();
    View::animate(defaultDuration(), 0, ui::AnimationOptions::kBeginFromCurrentState, [weak] {
        if (auto s = weak.lock()) s->layoutIconsForcedApply(true, true);
    });
}

void WLXUIFieldOfIconsView::setLayout(const WLXHexLayoutPtr& layout, float percentComplete, bool animated,
                                      uint32_t options) {
    cancelContentOffsetAnimation();
    // Jiggling and editing are read before the options and the layout change, because both are
    // compared with the new state further down.
    bool wasJiggling = isJiggling();
    bool wasEditing = isEditing();
    bool changed = layout != layout_;
    if (!changed) {
        options_ = options;
    } else {
        // The drag ends while the old layout is still current, since endDragging() asks layout_
        // where the icon lands.
        endDragging();
        options_ = options;
        if (inertialUpdater_) inertialUpdater_->endUpdating();
        layout_ = layout;
        layout_->setTargetHex(targetHex());
        layout_->updateWithBounds(bounds());
        // The field takes the new layout's scroll position.
        contentOffset_ = layout_->contentOffset();
    }
    // Gestures work only at rest: a progress of 0 or 1 enables them, while 0.4 leaves a fraction
    // of 0.4 and disables them.
    float whole = std::trunc(percentComplete);
    enableGestureRecognizers(std::fabs(percentComplete - whole) < kWLXFloatEpsilon);
    if (std::fabs(layout_->percentComplete() - percentComplete) >= kWLXFloatEpsilon) {
        layout_->setPercentComplete(percentComplete);
        setNeedsLayout();
    }
    if (wasJiggling != isJiggling()) {
        bool j = isJiggling();
        for (const auto& [bundle, v] : iconViewDict_)
            if (v->node() && !v->node()->hex().isZero()) v->setJiggling(j);
    }
    if (changed) layoutAnimated(animated);
    tapRecognizer_->setLongPressDuration(isEditing() ? kEditingLongPressDuration : kLongPressDuration);
    if (wasEditing && !isEditing()) setTargetHexToScrolledCenter();
}

// ---- graph changes ------------------------------------------------------------------------------

void WLXUIFieldOfIconsView::hexAppGraph(WLXHexAppGraph&, const WLXHexAppNodes* added, const WLXHexAppNodes* removed,
                                        const WLXHexAppNodes* moved) {
    if (!layout_) programmingError("currentLayout", "-[WLXUIFieldOfIconsView hexAppGraph:addedNodes:removedNodes:movedNodes:]");
    layout_->updateWithBounds(bounds());
    std::vector<WLXUIIconViewPtr> newViews;
    if (added)
        for (const auto& n : *added) {
            auto v = createIconViewForNode(n);
            if (!v) continue;
            layoutIconView(v, true, true);
            v->layer()->setTransform(addRemoveScale());
            v->setAlpha(0);
            newViews.push_back(v);
        }
    forceIconAttributesAndSubview();

    // A view must belong to the node removed; checked before anything changes.
    if (removed)
        for (const auto& n : *removed)
            if (auto v = iconViewForBundleIdentifier(n->bundleIdentifier()); v && v->node() != n)
                programmingError("iconView.node == node", "-[WLXUIFieldOfIconsView removedNodes:]");
    // Shared ownership lets the list outlive this function for the completion, which takes the
    // faded views out of the tree.
    auto gone = std::make_shared<std::vector<WLXUIIconViewPtr>>();
    WLXHexAppNodes removedCopy = removed ? *removed : WLXHexAppNodes{};
    WLXHexAppNodes movedCopy = moved ? *moved : WLXHexAppNodes{};
    View::animate(
        defaultDuration(), 0, ui::AnimationOptions::kBeginFromCurrentState,
        [&] {
            for (const auto& v : newViews) {
                layoutIconView(v, true, true);
                v->setAlpha(1);
            }
            removedNodes(removedCopy, *gone);
            // The dragged view is skipped because its position follows the finger.
            auto dragging = dragView_.lock();
            for (const auto& n : movedCopy) {
                auto v = iconViewForBundleIdentifier(n->bundleIdentifier());
                if (v && v != dragging) layoutIconView(v, true, true);
            }
        },
        [gone](bool) {
            for (const auto& v : *gone) v->removeFromSuperview();
        });
}

// Drops the views from the dictionary at once but leaves them in the tree, since the caller
// removes them when the animation is over. A drag of a removed icon ends first. A new target is
// chosen after the loop, when no removed view can be found any more.
void WLXUIFieldOfIconsView::removedNodes(const WLXHexAppNodes& nodes, std::vector<WLXUIIconViewPtr>& collected) {
    bool removedTarget = false;
    for (const auto& node : nodes) {
        if (node->bundleIdentifier() == targetBundleIdentifier_) removedTarget = true;
        auto v = iconViewForBundleIdentifier(node->bundleIdentifier());
        if (!v) {
            WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: no view for '{}'", node->bundleIdentifier());
            continue;
        }
        if (v == dragView_.lock()) endDragging();
        iconViewDict_.erase(node->bundleIdentifier());
        v->layer()->setTransform(addRemoveScale());
        v->setAlpha(0);
        collected.push_back(v);
    }
    if (removedTarget) setTargetHexToScrolledCenter();
}

// ---- scrolling ----------------------------------------------------------------------------------

void WLXUIFieldOfIconsView::cancelContentOffsetAnimation() {
    // Cancelling runs the completion, which forgets the animator.
    if (auto a = contentOffsetAnimator_) a->cancel();
}

// The unanimated form is what the animator, the inertial updater and the scripted pan use for each
// step; it updates the field and its layout together and requests a layout pass.
void WLXUIFieldOfIconsView::setContentOffset(WLXPoint p, bool animated) {
    if (!animated) {
        contentOffset_ = p;
        if (layout_) layout_->setContentOffset(p);
        setNeedsLayout();
        return;
    }
    // A fling and an animation must not both move the content, so the updater stops first. The old
    // animator is cancelled before the new one is stored, as its completion clears
    // contentOffsetAnimator_ and would otherwise forget the new one.
    inertialUpdater_->endUpdating();
    cancelContentOffsetAnimation();
    std::weak_ptr<WLXUIFieldOfIconsView> weak = self();
    contentOffsetAnimator_ = WLXUIPointAnimator::animateFromPoint(
        toUI(contentOffset_), toUI(p),
        [weak](ui::Point q) {
            if (auto s = weak.lock()) s->setContentOffset(toWLX(q), false);
        },
        // A spent animator is forgotten; the one running is the only one kept.
        [weak] {
            if (auto s = weak.lock()) s->contentOffsetAnimator_.reset();
        });
}

void WLXUIFieldOfIconsView::moveContentOffset(WLXPoint delta) { setContentOffset(add(contentOffset_, delta), false); }

// Returns a function of progress from the offset held now to p. From (0, 0) to (80, 40), 0.5 gives
// (40, 20); at 1 and above p is set directly, free of rounding error. The function does nothing
// once the field is gone.
std::function<void(float)> WLXUIFieldOfIconsView::createApplierToAnimateToContentOffset(WLXPoint p) {
    inertialUpdater_->endUpdating();
    WLXPoint s = contentOffset_;
    std::weak_ptr<WLXUIFieldOfIconsView> weak = self();
    return [weak, s, p](float f) {
        auto self = weak.lock();
        if (!self) return;
        if (f < 1) self->setContentOffset({s.x + (p.x - s.x) * f, s.y + (p.y - s.y) * f}, false);
        else self->setContentOffset(p, false);
    };
}

WLXPoint WLXUIFieldOfIconsView::contentOffsetToCenterHex(WLX::Hex hex) const {
    return contentOffsetLayout_->layoutAttributesForItemAtHex(hex).center();
}

void WLXUIFieldOfIconsView::handleScrollingPan(WLXPanGestureRecognizer& pan) {
    cancelContentOffsetAnimation();
    switch (pan.state()) {
    case ui::GestureState::Began:
        // A scroll is never a tap.
        tapRecognizer_->forceCancel();
        lastTranslation_ = {0, 0};
        break;
    case ui::GestureState::Changed: addDragDelta(pan); break;
    case ui::GestureState::Ended:
    case ui::GestureState::Cancelled:
    case ui::GestureState::Failed: inertialUpdater_->endDragging(); break;
    default: break;
    }
}

// The recogniser reports the total movement since the pan began, so only the difference from the
// last value counts. Moving from 10 to 16 points across gives a delta of -6, which lowers the
// offset once the updater reports it back. Unchanged translations are not passed on.
void WLXUIFieldOfIconsView::addDragDelta(WLXPanGestureRecognizer& pan) {
    WLXPoint t = toWLX(pan.translationIn(nullptr));
    if (samePoint(t, lastTranslation_)) return;
    // The content follows the finger.
    inertialUpdater_->addDragDelta(toUI(sub(lastTranslation_, t)));
    lastTranslation_ = t;
}

void WLXUIFieldOfIconsView::inertialUpdaterScrolledWithDelta(WLXUIInertialUpdater&, ui::Point delta) {
    moveContentOffset(toWLX(delta));
}

// The answer is a distance from the current offset, not a position: with the offset at 100 and the
// chosen icon centred at 120, it is 20. Recentring aims at (0, 0), so an offset of (30, -10) gives
// (-30, 10). Otherwise the fling is bent to rest on the icon nearest to its target.
ui::Point WLXUIFieldOfIconsView::inertialUpdaterWillDecelerateWithTarget(WLXUIInertialUpdater&, ui::Point target) {
    if (options_ & WLXFieldOfIconsOptionRecentre) return toUI(sub({0, 0}, contentOffset_));
    WLXPoint centred = contentOffsetToCenterHex(closestIconHexToPoint(toWLX(target)));
    return toUI(sub(centred, contentOffset_));
}

void WLXUIFieldOfIconsView::inertialUpdaterFinishedScrolling(WLXUIInertialUpdater&) {
    if (!(options_ & WLXFieldOfIconsOptionRecentre)) setTargetHexToScrolledCenter();
}

WLXHexLayoutAttributes WLXUIFieldOfIconsView::originalLayoutAttributesForHex(WLX::Hex hex) {
    return layout_ ? layout_->layoutAttributesForItemAtHex(hex) : WLXHexLayoutAttributes{};
}

// ---- hexes under points -------------------------------------------------------------------------

WLX::Hex WLXUIFieldOfIconsView::hexForPoint(WLXPoint p) const { return layout_ ? layout_->hexAtPoint(p) : WLX::Hex(); }

// Finds the icon nearest to p by walking outward in rings around the hex under it. The first ring
// with an icon does not settle the matter, because a hex one ring farther can hold a view closer
// in points, so one more ring is compared. The origin is returned when no icon is found.
WLX::Hex WLXUIFieldOfIconsView::closestIconHexToPoint(WLXPoint p) const {
    if (!layout_) programmingError("currentLayout", "-[WLXUIFieldOfIconsView closestIconHexToPoint:]");
    WLX::Hex h0 = layout_->hexAtPoint(p);
    if (iconViewAtHexPoint(h0)) return h0;
    // The rings beyond the farthest icon hold none: the walk stops there even when no icon has a
    // view at all.
    int32_t farthest = -1;
    for (const auto& [bundle, v] : iconViewDict_)
        if (v->node()) farthest = std::max(farthest, v->node()->hex().distance(h0));
    // The starting hex was already found to have no view, so a farthest distance of 0 or -1 leaves
    // nothing to walk.
    if (farthest < 1) return {};
    WLX::HexSpiralIterator it(h0, INT32_MAX);
    int32_t firstRing = -1;
    WLX::Hex best;
    bool found = false;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (auto s = it.next(); s.valid; s = it.next()) {
        int32_t d = s.hex.distance(h0);
        // Before the first hit the walk may go as far as the farthest icon; after it, one ring
        // more. A hit in ring 2 means ring 3 is also compared and ring 4 ends the loop.
        if (firstRing >= 0 ? d > firstRing + 1 : d > farthest) break;
        auto v = iconViewAtHexPoint(s.hex);
        if (!v) continue;
        if (firstRing < 0) firstRing = d;
        // Distance is measured to the view's present centre, which can differ from the layout's
        // while it is being dragged. On a tie the hex met first is kept.
        ui::Point c = v->center();
        float dx = float(c.x) - p.x, dy = float(c.y) - p.y;
        float dist = std::sqrt(dx * dx + dy * dy);
        if (dist < bestDistance) {
            bestDistance = dist;
            best = s.hex;
            found = true;
        }
    }
    return found ? best : WLX::Hex();
}

WLX::Hex WLXUIFieldOfIconsView::closestIconHexToHex(WLX::Hex hex) const {
    if (!layout_) programmingError("currentLayout", "-[WLXUIFieldOfIconsView closestIconHexToHex:]");
    return closestIconHexToPoint(layout_->layoutAttributesForItemAtHex(hex).center());
}

// ---- target -------------------------------------------------------------------------------------

WLX::Hex WLXUIFieldOfIconsView::targetHex() const {
    // The target is stored by identifier and its hex looked up each time, so it follows its icon
    // when that moves; an identifier the graph does not know gives the origin.
    auto g = graph();
    auto n = g ? g->nodeWithBundleIdentifier(targetBundleIdentifier_) : nullptr;
    return n ? n->hex() : WLX::Hex();
}

void WLXUIFieldOfIconsView::setTargetBundleIdentifier(const std::string& bundleIdentifier) {
    if (targetHexLocked_) {
        auto g = graph();
        WLXLOG(kWLXLauncherArrangementLogCategory, 2, "cannot change locked target {} to {}",
               nodeText(g ? g->nodeWithBundleIdentifier(targetBundleIdentifier_) : nullptr),
               nodeText(g ? g->nodeWithBundleIdentifier(bundleIdentifier) : nullptr));
        return;
    }
    // The hex is read before and after the change: if both identifiers resolve to the same hex, no
    // layout pass is requested.
    WLX::Hex old = targetHex();
    targetBundleIdentifier_ = bundleIdentifier;
    WLX::Hex now = targetHex();
    if (layout_) layout_->setTargetHex(now);
    if (!(now == old)) setNeedsLayout();
}

// Makes the icon in the middle of the field the target, unless the target is locked. If the
// centred hex is empty, the closest icon is used instead.
void WLXUIFieldOfIconsView::setTargetHexToScrolledCenter() {
    auto g = graph();
    if (!g) return;
    WLX::Hex h = centeredHex();
    if (!g->nodeAtHex(h)) {
        WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: no icon at {} (scrolling did not settle with icon centered)",
               h.description());
        h = closestIconHexToHex(h);
    }
    auto n = g->nodeAtHex(h);
    setTargetBundleIdentifier(n ? n->bundleIdentifier() : std::string());
}

// ---- recognisers --------------------------------------------------------------------------------

void WLXUIFieldOfIconsView::enableGestureRecognizers(bool enabled) {
    recognizersEnabled_ = enabled;
    applyGestureRecognizerSwitches();
}

// Two conditions decide here: the overall switch, which setLayout() clears while a transition is
// part-way, and the option bits. The tap recogniser also has to be on for long presses, so editing
// enables it even without the tap option; panning depends on the overall switch alone.
void WLXUIFieldOfIconsView::applyGestureRecognizerSwitches() {
    if (!recognizersEnabled_) {
        tapRecognizer_->setEnabled(false);
        pinchRecognizer_->setEnabled(false);
        panRecognizer_->setEnabled(false);
        return;
    }
    bool longPress = (options_ & WLXFieldOfIconsOptionLongPress) || (options_ & WLXFieldOfIconsOptionEditing);
    tapRecognizer_->setLongPressEnabled(longPress);
    pinchRecognizer_->setEnabled((options_ & WLXFieldOfIconsOptionPinch) != 0);
    tapRecognizer_->setEnabled(longPress || (options_ & WLXFieldOfIconsOptionTap));
    panRecognizer_->setEnabled(true);
}

// ---- taps and the pressed icon ------------------------------------------------------------------

void WLXUIFieldOfIconsView::handleIconTap(ui::GestureRecognizer& recognizer) {
    // A touch runs from Began, which marks the pressed icon, to either a tap at Ended or a long
    // press at Changed, which starts lifting the icon. In both cases the pressed node is read
    // before endPressState(), which clears it.
    cancelContentOffsetAnimation();
    auto& tap = static_cast<WLXIconTapGestureRecognizer&>(recognizer);
    auto g = graph();
    switch (tap.state()) {
    case ui::GestureState::Began: {
        // A touch halts a fling.
        inertialUpdater_->endUpdating();
        // Remembered for Ended, where a tap on a hex without a node is reported as an empty-hex
        // tap if that option is set.
        touchedHex_ = hexForPoint(toWLX(tap.locationIn(contentView_.get())));
        beginPressStateForNode(g ? g->nodeAtHex(touchedHex_) : nullptr);
        break;
    }
    case ui::GestureState::Changed: {
        if (!tap.isLongPress()) break;
        auto n = pressedIcon_ ? pressedIcon_->node() : nullptr;
        endPressState();
        if (auto d = actionDelegate_.lock()) d->handleLongPress();
        attemptBeginDraggingNode(n, toWLX(tap.locationIn(contentView_.get())));
        break;
    }
    case ui::GestureState::Ended: {
        auto n = pressedIcon_ ? pressedIcon_->node() : nullptr;
        endPressState();
        if (tap.isLongPress()) {
            // Held but never moved: the lifted icon drops back.
            if (!didPanDrag_ && isDragging()) endDragging();
        } else if (n) {
            if (!n->bundleIdentifier().empty()) {
                std::string b = n->bundleIdentifier();
                setTargetBundleIdentifier(b);
                if (auto d = actionDelegate_.lock()) d->tappedIconWithBundleIdentifier(b);
            }
        } else if (!(g && g->nodeAtHex(touchedHex_)) && (options_ & WLXFieldOfIconsOptionEmptyHexTaps)) {
            if (auto d = actionDelegate_.lock()) d->tappedEmptyHex(touchedHex_);
        }
        break;
    }
    case ui::GestureState::Cancelled:
        if (!didPanDrag_ && isDragging()) endDragging();
        endPressState();
        break;
    default: break;
    }
}

void WLXUIFieldOfIconsView::beginPressStateForNode(const WLXHexAppNodePtr& node) {
    lastTouchedNode_ = node;
    if (!node) return;
    if (auto v = iconViewForBundleIdentifier(node->bundleIdentifier())) {
        View::animate(kPressFadeDuration, 0, kPressFadeOptions, [&] { v->setAlpha(kPressedAlpha); });
        pressedIcon_ = v;
    }
    // In edit mode the press shows only as a fade; the press layout is left out.
    if (!isEditing() && pressApplier_) pressApplier_->setPressedHex(node->hex());
    layoutAnimated(false);
}

void WLXUIFieldOfIconsView::endPressState() {
    if (auto v = pressedIcon_)
        View::animate(defaultDuration(), 0, ui::AnimationOptions::kBeginFromCurrentState, [&] { v->setAlpha(1); });
    pressedIcon_.reset();
    if (pressApplier_) pressApplier_->clearPressedHex();
    layoutAnimated(false);
}

// ---- pinch --------------------------------------------------------------------------------------

void WLXUIFieldOfIconsView::handlePinch(ui::GestureRecognizer& recognizer) {
    auto& pinch = static_cast<ui::PinchGestureRecognizer&>(recognizer);
    switch (pinch.state()) {
    // A shrinking pinch brings icons from beyond the screen edge into view, so all of them must be
    // in place and in the tree first.
    case ui::GestureState::Began: forceIconAttributesAndSubview(); [[fallthrough]];
    case ui::GestureState::Changed: {
        double s = pinch.scale();
        layer()->setTransform(ui::Transform3D::scale(s, s, 1));
        break;
    }
    case ui::GestureState::Ended:
    case ui::GestureState::Cancelled:
    case ui::GestureState::Failed:
        forceIconAttributesAndSubview();
        View::animate(defaultDuration(), 0, ui::AnimationOptions::kBeginFromCurrentState,
                      [&] { layer()->setTransform(ui::Transform3D::identity()); });
        break;
    default: break;
    }
}

// ---- dragging -----------------------------------------------------------------------------------

void WLXUIFieldOfIconsView::handlePanGesture(ui::GestureRecognizer& recognizer) {
    auto& pan = static_cast<WLXPanGestureRecognizer&>(recognizer);
    if (isDragging()) handleDraggingPan(pan);
    else handleScrollingPan(pan);
}

void WLXUIFieldOfIconsView::handleDraggingPan(WLXPanGestureRecognizer& pan) {
    auto g = graph();
    // The dragged view and the chosen hex use different points: the view follows the finger,
    // raised by kDragLift, while dragToPoint() picks the hex from the starting point plus the
    // pan's translation.
    auto lifted = [&] {
        WLXPoint p = toWLX(pan.locationIn(contentView_.get()));
        return WLXPoint{p.x, p.y - kDragLift};
    };
    auto translation = [&] { return toWLX(pan.translationIn(contentView_.get())); };
    switch (pan.state()) {
    case ui::GestureState::Began: {
        WLXPoint start = toWLX(pan.touchPointInView(*contentView_));
        dragStartPoint_ = {start.x, start.y - kDragLift};
        // The commit comes before the first move, so a later revertMove() has the state at the
        // start of the drag to return to.
        if (g) g->commitMove();
        dragToPoint(lifted(), translation());
        break;
    }
    case ui::GestureState::Changed:
        // Checked before the move, because dragToPoint() leaves the graph alone while
        // auto-scrolling is on.
        checkAutoScroll(toWLX(pan.locationIn(this)));
        dragToPoint(lifted(), translation());
        break;
    case ui::GestureState::Ended: {
        // Auto-scrolling ends first, or dragToPoint() would return before choosing the final hex.
        finishAutoscroll();
        dragToPoint(lifted(), translation());
        endDragging();
        if (auto d = actionDelegate_.lock()) d->iconsEdited();
        break;
    }
    case ui::GestureState::Cancelled:
    case ui::GestureState::Failed:
        // The move is reverted before endDragging(), which commits and sends the icon to whatever
        // hex its node has then.
        if (g) g->revertMove();
        endDragging();
        break;
    default: break;
    }
}

WLXHexAppNodePtr WLXUIFieldOfIconsView::draggingNode() const {
    auto v = dragView_.lock();
    return v ? v->node() : nullptr;
}

void WLXUIFieldOfIconsView::attemptBeginDraggingNode(const WLXHexAppNodePtr& node, WLXPoint p) {
    // The clock never moves.
    if (!node || node->hex().isZero()) return;
    if (auto v = iconViewForBundleIdentifier(node->bundleIdentifier())) beginDraggingView(v, {p.x, p.y - kDragLift}, node);
}

void WLXUIFieldOfIconsView::beginDraggingView(const WLXUIIconViewPtr& view, WLXPoint p, const WLXHexAppNodePtr&) {
    dragView_ = view;
    // Stays false until the first dragToPoint(), which is how handleIconTap() tells an icon that
    // was held and released from one that was dragged.
    didPanDrag_ = false;
    if (isInViewTree(view)) contentView_->bringSubviewToFront(view);
    view->beginDraggingAtPoint(toUI(p));
}

void WLXUIFieldOfIconsView::dragToPoint(WLXPoint p, WLXPoint translation) {
    didPanDrag_ = true;
    auto v = dragView_.lock();
    if (!v) return;
    v->dragToPoint(toUI(p));
    if (autoScrolling_) return;
    WLX::Hex h = hexForPoint(add(dragStartPoint_, translation));
    // Nothing is dropped onto the clock.
    if (h.isZero()) return;
    if (auto g = graph())
        if (auto n = v->node(); n && g->nodeWithBundleIdentifier(n->bundleIdentifier()) == n) g->moveNode(n, h, false);
}

// Without a dragged view this only clears the flag and stops auto-scrolling, so setLayout() can
// call it before a first layout exists. Landing attributes are read after the final move, as that
// can change the node's hex.
void WLXUIFieldOfIconsView::endDragging() {
    didPanDrag_ = false;
    finishAutoscroll();
    if (auto v = dragView_.lock()) {
        auto n = v->node();
        // A node the graph no longer holds (its app went away mid-drag) is not put back into it.
        if (auto g = graph(); g && n && g->nodeWithBundleIdentifier(n->bundleIdentifier()) == n) {
            g->moveNode(n, n->hex(), true);
            g->commitMove();
        }
        if (n) v->endDraggingToLayoutAttributes(layout_->layoutAttributesForItemAtHex(n->hex()));
    }
    dragView_.reset();
}

// ---- auto-scrolling -----------------------------------------------------------------------------

void WLXUIFieldOfIconsView::checkAutoScroll(WLXPoint p) {
    // The edge zone is two thirds of an icon: 26.7 points for a diameter of 40. In a field of 200
    // by 240, a finger at (190, 230) sets 8 and 2, so the direction is 10, right and down
    // together.
    float m = 2 * defaultPixelDiameter_ / 3;
    ui::Rect b = bounds();
    if (b.insetBy(m, m).contains(toUI(p))) {
        deactivateAutoScrolling();
        return;
    }
    double w = b.width(), h = b.height();
    uint32_t dir = 0;
    if (std::fabs(p.x - w) < m) dir |= 8;
    else if (std::fabs(p.x) < m) dir |= 4;
    if (std::fabs(p.y - h) < m) dir |= 2;
    else if (std::fabs(p.y) < m) dir |= 1;
    autoScrollDirection_ = dir;
    activateAutoScrolling();
}

void WLXUIFieldOfIconsView::activateAutoScrolling() {
    // The link is made once and reused until deactivation, so repeated calls from a moving finger
    // do not add further ticks.
    if (!autoScrollLink_) {
        std::weak_ptr<WLXUIFieldOfIconsView> weak = self();
        autoScrollLink_ = kestros::runloop::DisplayLink::create([weak](kestros::runloop::DisplayLink&) {
            if (auto s = weak.lock()) s->autoScroll();
        });
        autoScrollLink_->addToRunLoop(kestros::runloop::RunLoop::current());
    }
    autoScrolling_ = true;
}

void WLXUIFieldOfIconsView::deactivateAutoScrolling() {
    if (autoScrollLink_) autoScrollLink_->invalidate();
    autoScrollLink_.reset();
    autoScrolling_ = false;
}

// Scrolling may continue while the centre of some icon other than the dragged one lies in a
// rectangle shifted by direction. For a field of 200 by 240 and a diameter of 40, direction 1
// accepts vertical positions from -20 to 220 and direction 2 from 20 to 260. This stops the field
// from scrolling on past its last icons. Another direction value leaves the rectangle empty and
// gives false.
bool WLXUIFieldOfIconsView::canAutoScrollInDirection(uint32_t direction) const {
    auto g = graph();
    if (!g || !layout_) return false;
    double W = bounds().width(), H = bounds().height();
    auto dragged = draggingNode();
    for (const auto& n : g->allNodes()) {
        if (n == dragged) continue;
        auto a = layout_->layoutAttributesForItemAtHex(n->hex());
        ui::Point c = contentView_->convertPointTo(toUI(a.center()), this);
        double d = a.diameter(), r = d / 2;
        ui::Rect rect;
        switch (direction) {
        case 1: rect = {-r, -r, W + d, H}; break;
        case 2: rect = {-r, r, W + d, H}; break;
        case 4: rect = {-r, -r, W, H + d}; break;
        case 8: rect = {r, -r, W, H + d}; break;
        default: break;
        }
        if (!rect.isEmpty() && rect.contains(c)) return true;
    }
    return false;
}

void WLXUIFieldOfIconsView::autoScroll() {
    // Each axis is decided on its own, so a blocked direction adds nothing while the other axis
    // still scrolls.
    WLXPoint d{0, 0};
    uint32_t dir = autoScrollDirection_;
    if ((dir & 1) && canAutoScrollInDirection(1)) d.y = -kAutoScrollStep;
    else if ((dir & 2) && canAutoScrollInDirection(2)) d.y = kAutoScrollStep;
    if ((dir & 4) && canAutoScrollInDirection(4)) d.x = -kAutoScrollStep;
    else if ((dir & 8) && canAutoScrollInDirection(8)) d.x = kAutoScrollStep;
    // The dragged view lives in the scrolled content, so it moves by the same step as the offset
    // to stay under the finger.
    if (auto v = dragView_.lock()) v->dragToPoint(v->center() + toUI(d));
    setContentOffset(add(contentOffset_, d), false);
}

// ---- scripted performance-test pan --------------------------------------------------------------

void WLXUIFieldOfIconsView::PPTPanAround(const std::string& testName, float panDistance, int32_t panCount) {
    // Restarting replaces a run in progress: the state is reset and the earlier link invalidated.
    // The run's clock starts at the first tick, not here.
    pptPanStartContentOffset_ = contentOffset_;
    pptPanDistance_ = panDistance;
    pptPanCount_ = panCount;
    pptPanTestName_ = testName;
    pptPanStarted_ = false;
    pptPanStartTime_ = 0;
    if (pptPanDisplayLink_) pptPanDisplayLink_->invalidate();
    std::weak_ptr<WLXUIFieldOfIconsView> weak = self();
    pptPanDisplayLink_ = kestros::runloop::DisplayLink::create([weak](kestros::runloop::DisplayLink& link) {
        if (auto s = weak.lock()) s->updatePPT(link);
    });
    pptPanDisplayLink_->addToRunLoop(kestros::runloop::RunLoop::main());
}

void WLXUIFieldOfIconsView::updatePPT(kestros::runloop::DisplayLink& link) {
    double ts = link.timestamp();
    if (!pptPanStarted_) {
        pptPanStarted_ = true;
        pptPanStartTime_ = ts;
        reportTest("started", pptPanTestName_);
    }
    // One turn of the circle takes two seconds, and the pan count is the run's length in seconds.
    // With a distance of 100 the offset differs from the start by (0, 100) at 0 s, (100, 0) at 0.5
    // s and (0, -100) at 1 s.
    double e = ts - pptPanStartTime_;
    if (e < double(pptPanCount_)) {
        double a = std::numbers::pi * e;
        setContentOffset({float(pptPanStartContentOffset_.x + pptPanDistance_ * std::sin(a)),
                          float(pptPanStartContentOffset_.y + pptPanDistance_ * std::cos(a))},
                         false);
        return;
    }
    reportTest("finished", pptPanTestName_);
    link.removeFromRunLoop(kestros::runloop::RunLoop::main());
    link.invalidate();
    // The link is moved to a local so that it lives until this callback returns, although the
    // member is cleared.
    auto keep = std::move(pptPanDisplayLink_);
    pptPanDisplayLink_.reset();
    pptPanTestName_.clear();
    setContentOffset(pptPanStartContentOffset_, false);
}

}  // namespace whirlex
