/*
 * Keeps a tree of views and the matching tree of layers in step, and runs layout, hit testing,
 * coordinate conversion and first-responder changes over it. Superviews hold their subviews
 * through strong pointers while the link back up is weak, so a walk to the root locks one parent
 * at a time. Geometry lives in the layer; a change of bounds size autoresizes the subviews and
 * then marks the view for layout. Insertion goes through insertAt, which fixes the order of hooks,
 * list changes and layer changes.
 */
#include "kestros/ui/View.h"

#include <algorithm>
#include <cstdio>

#include "Internal.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {

ViewPtr View::create(const Rect& frame) { return makeView<View>(frame); }

View::View(const Rect& frame) : View(frame, Layer::create()) {}

View::View(const Rect& frame, LayerPtr layer) : layer_(layer ? std::move(layer) : Layer::create()) {
    layer_->viewBacked_ = true;
    // The initial geometry is set directly: a view made inside an animation block does not fly in.
    Rect f = frame.standardized();
    // The layer stores a size and a centre, not a frame: {10, 20, 100, 40} becomes bounds {0, 0,
    // 100, 40} and position (60, 40).
    layer_->model_.bounds = {0, 0, f.size.width, f.size.height};
    layer_->model_.position = {f.midX(), f.midY()};
}

View::~View() = default;

// Kept out of the constructor because shared() needs a shared_ptr that already owns the view.
void View::init() { layer_->owner_ = shared(); }

void View::setFrame(const Rect& r) {
    // The old size is read before the layer changes. A pure move leaves the size equal and so
    // triggers neither autoresizing nor layout.
    Size old = bounds().size;
    layer_->setFrame(r);
    if (!(bounds().size == old)) boundsSizeChanged(old);
}

void View::setBounds(const Rect& r) {
    Size old = bounds().size;
    layer_->setBounds(r.standardized());
    if (!(bounds().size == old)) boundsSizeChanged(old);
}

void View::boundsSizeChanged(Size oldSize) {
    if (autoresizesSubviews_) resizeSubviews(oldSize);
    setNeedsLayout();
}

namespace {

// One axis of autoresizing: the flexible parts share the change in proportion to their sizes
// (equally when they are all zero).
void resizeAxis(bool flexMin, bool flexSize, bool flexMax, double& pos, double& size, double oldTotal,
                double newTotal) {
    double delta = newTotal - oldTotal;
    if (delta == 0) return;
    // Leading margin, size and trailing margin. With pos 20, size 60 and a total going from 100 to
    // 140, a flexible size and trailing margin weigh 60 and 20, so the size gains 30 and the
    // margin 10. A negative margin, from a subview that sticks out, weighs 0.
    double parts[3] = {pos, size, oldTotal - pos - size};
    bool flex[3] = {flexMin, flexSize, flexMax};
    int n = 0;
    double sum = 0;
    for (int i = 0; i < 3; ++i)
        if (flex[i]) ++n, sum += std::max(0.0, parts[i]);
    if (n == 0) return;
    double share[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        if (flex[i]) share[i] = sum > 0 ? delta * std::max(0.0, parts[i]) / sum : delta / n;
    // The trailing share is not stored: that margin is whatever remains of the new total. The size
    // stops at 0 when the superview shrinks by more than it can give.
    pos += share[0];
    size = std::max(0.0, size + share[1]);
}

}  // namespace

void View::resizeSubviews(Size old) {
    Size now = bounds().size;
    // The copy keeps the loop valid, and each subview alive, if subviews_ changes while frames are
    // being set. setFrame carries the resize on down to the subview's own subviews.
    for (auto& sub : std::vector<ViewPtr>(subviews_)) {
        uint32_t m = sub->autoresizingMask_;
        if (m == 0) continue;
        Rect f = sub->frame();
        resizeAxis(m & kFlexibleLeftMargin, m & kFlexibleWidth, m & kFlexibleRightMargin, f.origin.x, f.size.width,
                   old.width, now.width);
        resizeAxis(m & kFlexibleTopMargin, m & kFlexibleHeight, m & kFlexibleBottomMargin, f.origin.y, f.size.height,
                   old.height, now.height);
        sub->setFrame(f);
    }
}

std::optional<Color> View::tintColor() const {
    // Bounded by the tree's depth; a view without its own tint takes the nearest ancestor's.
    if (tintColor_) return tintColor_;
    for (auto v = superview_.lock(); v; v = v->superview_.lock())
        if (v->tintColor_) return v->tintColor_;
    return std::nullopt;
}

std::shared_ptr<Window> View::window() const {
    // Climbs to the root. The view has a window only when that root is itself a Window, so a
    // detached tree yields null and a window yields itself.
    const View* v = this;
    while (auto sv = v->superview_.lock()) v = sv.get();
    auto self = std::const_pointer_cast<View>(v->shared());
    return std::dynamic_pointer_cast<Window>(self);
}

// A view counts as its own descendant; removeFromSuperview relies on this when the view being
// removed is the first responder.
bool View::isDescendantOf(const View& other) const {
    for (const View* v = this; v;) {
        if (v == &other) return true;
        auto sv = v->superview_.lock();
        v = sv.get();
    }
    return false;
}

void View::insertAt(const ViewPtr& v, size_t index) {
    // Refusing an ancestor of this view keeps the tree free of cycles, which would make the walks
    // to the root endless.
    if (!v || v.get() == this || isDescendantOf(*v)) return;
    auto oldWindow = v->window();
    // Moving within the same parent runs no superview hooks. The index counts the list without v:
    // bringing a to the front of [a, b, c] passes 3, the erase leaves [b, c], the clamp gives 2
    // and the result is [b, c, a].
    if (v->superview().get() == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), v);
        subviews_.erase(it);
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + long(index), v);
    } else {
        if (v->superview()) v->removeFromSuperview();
        // Read again because removeFromSuperview has already announced the departure. Moving
        // between two parents in one window therefore reports both leaving and entering it.
        oldWindow = v->window();
        v->willMoveToSuperview(shared());
        // Clamped after the hook, which may have changed the number of subviews.
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + long(index), v);
        v->superview_ = shared();
        v->didMoveToSuperview();
        didAddSubview(v);
    }
    // The layer goes just above the layer of the subview below it.
    if (index == 0) {
        if (subviews_.size() > 1) layer_->insertSublayerBelow(v->layer_, subviews_[1]->layer_);
        else layer_->addSublayer(v->layer_);
    } else {
        layer_->insertSublayerAbove(v->layer_, subviews_[index - 1]->layer_);
    }
    // Sent once the list, the back link and the layers agree, so a hook that inspects the tree
    // sees the finished move.
    if (v->window() != oldWindow) v->notifyMovedToWindow();
    setNeedsLayout();
    v->setNeedsLayout();
    didMoveSubview(v);
}

void View::addSubview(const ViewPtr& v) { insertAt(v, subviews_.size()); }
void View::insertSubview(const ViewPtr& v, size_t index) { insertAt(v, index); }

namespace {
// The sibling's index in the subview list without v.
size_t indexWithout(const std::vector<ViewPtr>& subs, const ViewPtr& v, const ViewPtr& sibling) {
    // For [a, b, c] with v = a and sibling = c this gives 1: inserting below uses 1 and yields [b,
    // a, c], inserting above uses 2 and yields [b, c, a].
    size_t idx = 0;
    for (auto& s : subs) {
        if (s == v) continue;
        if (s == sibling) break;
        ++idx;
    }
    return idx;
}
}  // namespace

void View::insertSubviewAbove(const ViewPtr& v, const ViewPtr& sibling) {
    if (!v || v == sibling) return;
    if (!sibling || sibling->superview().get() != this) return addSubview(v);
    insertAt(v, indexWithout(subviews_, v, sibling) + 1);
}

void View::insertSubviewBelow(const ViewPtr& v, const ViewPtr& sibling) {
    if (!v || v == sibling) return;
    if (!sibling || sibling->superview().get() != this) return addSubview(v);
    insertAt(v, indexWithout(subviews_, v, sibling));
}

void View::bringSubviewToFront(const ViewPtr& v) {
    if (v && v->superview().get() == this) insertAt(v, subviews_.size());
}

void View::sendSubviewToBack(const ViewPtr& v) {
    if (v && v->superview().get() == this) insertAt(v, 0);
}

void View::exchangeSubview(size_t i, size_t j) {
    if (i >= subviews_.size() || j >= subviews_.size() || i == j) return;
    auto& ls = layer_->sublayers_;
    // Layers are looked up by identity, as a layer's place among the sublayers need not equal its
    // view's index.
    auto li = std::find(ls.begin(), ls.end(), subviews_[i]->layer_);
    auto lj = std::find(ls.begin(), ls.end(), subviews_[j]->layer_);
    if (li != ls.end() && lj != ls.end()) std::iter_swap(li, lj);
    std::swap(subviews_[i], subviews_[j]);
    auto a = subviews_[i], b = subviews_[j];
    didMoveSubview(a);
    didMoveSubview(b);
}

void View::removeFromSuperview() {
    auto sv = superview();
    if (!sv) return;
    // The superview's list may hold the last strong pointer, so self keeps this view alive through
    // the erase and the later hooks. The window is also noted now, since it can't be found once
    // the superview link is cut.
    auto self = shared();
    auto oldWindow = window();
    if (oldWindow) {
        // A first responder leaving its window gives up the status.
        auto fr = oldWindow->firstResponder();
        if (auto frView = std::dynamic_pointer_cast<View>(fr); frView && frView->isDescendantOf(*this))
            oldWindow->setFirstResponder({});
    }
    sv->willRemoveSubview(self);
    willMoveToSuperview(nullptr);
    auto& subs = sv->subviews_;
    subs.erase(std::remove(subs.begin(), subs.end(), self), subs.end());
    layer_->removeFromSuperlayer();
    superview_.reset();
    didMoveToSuperview();
    if (oldWindow) notifyMovedToWindow();
    sv->setNeedsLayout();
}

void View::notifyMovedToWindow() {
    didMoveToWindow();
    // Goes from the top down, over a copy, since didMoveToWindow may add or remove subviews.
    for (auto& s : std::vector<ViewPtr>(subviews_)) s->notifyMovedToWindow();
}

ViewPtr View::viewWithTag(int t) {
    if (tag_ == t) return shared();
    for (auto& s : subviews_)
        if (auto v = s->viewWithTag(t)) return v;
    return nullptr;
}

void View::setNeedsLayout() {
    if (needsLayout_) return;  // already waiting for the pass
    needsLayout_ = true;
    detail::scheduleLayout(shared());
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the work, so that a setNeedsLayout call made during layout schedules
        // another pass instead of being lost.
        needsLayout_ = false;
        // Constraints first, so that layoutSubviews sees the frames they give.
        detail::applyInstalledConstraints(*this);
        layoutSubviews();
    }
    // Descends even when this view was clean, because a subview may be waiting on its own.
    for (auto& s : std::vector<ViewPtr>(subviews_)) s->layoutIfNeeded();
}

void View::layoutSubviews() {
    if (layoutHandler_) layoutHandler_(*this);
}

void View::sizeToFit() {
    Size s = sizeThatFits(bounds().size);
    setFrame({frame().origin, s});
}

ViewPtr View::hitTest(Point p) {
    // The point is in this view's own coordinates. A hidden, nearly transparent or non-interactive
    // view shuts out its whole subtree, and so does a point outside it, even over a subview that
    // sticks out.
    if (isHidden() || alpha() < 0.01 || !userInteractionEnabled_) return nullptr;
    if (!pointInside(p)) return nullptr;
    // Later subviews lie in front, so the search runs backwards and the frontmost hit wins.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        Point q = (*it)->layer_->transformToSuperlayer().inverted().apply(p);
        if (auto hit = (*it)->hitTest(q)) return hit;
    }
    return shared();
}

AffineTransform View::transformToScreen() const {
    AffineTransform t;
    for (const View* v = this; v;) {
        // Builds from the inside out: the view's own step applies first and the root's last.
        t = t.concat(v->layer_->transformToSuperlayer());
        auto sv = v->superview_.lock();
        v = sv.get();
    }
    return t;
}

Point View::convertPointTo(Point p, const View* to) const {
    // Going through screen coordinates lets the two views sit in different windows. A null target
    // means the screen itself.
    Point s = transformToScreen().apply(p);
    return to ? to->transformToScreen().inverted().apply(s) : s;
}

Point View::convertPointFrom(Point p, const View* from) const {
    Point s = from ? from->transformToScreen().apply(p) : p;
    return transformToScreen().inverted().apply(s);
}

Rect View::convertRectTo(const Rect& r, const View* to) const {
    AffineTransform t = transformToScreen();
    if (to) t = t.concat(to->transformToScreen().inverted());
    return t.apply(r);
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
    AffineTransform t = from ? from->transformToScreen() : AffineTransform{};
    return t.concat(transformToScreen().inverted()).apply(r);
}

std::shared_ptr<Responder> View::nextResponder() const {
    // isViewLoaded comes first because asking for view() would load one. The controller's own
    // nextResponder then carries the chain on to the superview.
    if (auto vc = controller_.lock(); vc && vc->isViewLoaded() && vc->view().get() == this) return vc;
    return superview();
}

void View::describe(std::string& out, int depth) const {
    char buf[256];
    Rect f = frame();
    // An empty string padded to depth * 2 makes the indent, 6 spaces at depth 3. The temporary
    // strings live until snprintf returns, so their c_str() pointers stay valid.
    std::snprintf(buf, sizeof buf, "%*s%s frame=%s alpha=%g%s%s\n", depth * 2, "", className().c_str(),
                  toString(f).c_str(), alpha(), isHidden() ? " hidden" : "",
                  tag_ ? (" tag=" + std::to_string(tag_)).c_str() : "");
    out += buf;
    for (auto& s : subviews_) s->describe(out, depth + 1);
}

namespace {
void collectAccessibleElements(const View& v, std::vector<ViewPtr>& out) {
    if (v.isHidden() || v.alpha() < 0.01 || v.accessibilityElementsHidden()) return;
    if (v.isAccessibilityElement()) {
        // const_pointer_cast: the list hands out the tree's own views, as subviews() does.
        out.push_back(std::const_pointer_cast<View>(v.shared()));
        // An element stands for everything inside it, so its subviews are not listed separately.
        return;
    }
    for (auto& s : v.subviews()) collectAccessibleElements(*s, out);
}
}  // namespace

std::vector<ViewPtr> View::accessibleElements() const {
    std::vector<ViewPtr> out;
    collectAccessibleElements(*this, out);
    return out;
}

std::string View::treeDescription() const {
    std::string out;
    describe(out, 0);
    return out;
}

// Responder.

bool Responder::becomeFirstResponder() {
    if (!canBecomeFirstResponder()) return false;
    auto w = responderWindow();
    if (!w) return false;
    auto current = w->firstResponder();
    if (current.get() == this) return true;
    // The current holder may refuse, in which case nothing changes. The window is then given a
    // weak pointer to the new one.
    if (current && !current->resignFirstResponder()) return false;
    w->setFirstResponder(weak_from_this());
    return true;
}

bool Responder::resignFirstResponder() {
    // Succeeds even when this object wasn't the first responder; false means that it refuses to
    // give up the status.
    if (!canResignFirstResponder()) return false;
    auto w = responderWindow();
    if (w && w->firstResponder().get() == this) w->setFirstResponder({});
    return true;
}

bool Responder::isFirstResponder() const {
    auto w = responderWindow();
    return w && w->firstResponder().get() == this;
}

}  // namespace kestros::ui
