/*
 * Holds a layer's model values, its sublayers and its running animations, and works out the
 * presented values from the model and the animations at the current time. A property setter writes
 * the model at once and reports the old presented value and the new one to the view or implicit
 * path in detail. addAnimation stores an entry and, for a finite animation, schedules finishCheck
 * on the main queue. Whether an animation ends, is removed or loses its layer, its entry goes
 * through stopEntry, which runs onStop and then informs the completion groups.
 */
#include "kestros/ui/Layer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Internal.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Settings.h"

namespace kestros::ui {

// The groups are taken when the animation is added and held until it stops, so a block that has
// already closed still hears of its last animation.
struct Layer::Entry {
    std::string key;
    AnimationPtr animation;
    std::vector<std::shared_ptr<detail::CompletionGroup>> groups;
};

namespace {

AnimValue colorValue(const std::optional<Color>& c) {
    // No colour and transparent black give the same four numbers, which lets a fade start or end
    // at no colour.
    if (!c) return {0, 0, 0, 0};
    return {c->red, c->green, c->blue, c->alpha};
}

}  // namespace

Rect LayerState::frame() const {
    // Moves the anchor point to the origin, applies the transform, then moves it to position.
    // Bounds of 100x50 at the origin with anchor (0.5, 0.5) and position (200, 100) shift by (-50,
    // -25) and then (200, 100), so an untransformed frame starts at (150, 75).
    AffineTransform m = AffineTransform::translation(-(bounds.origin.x + anchorPoint.x * bounds.size.width),
                                                     -(bounds.origin.y + anchorPoint.y * bounds.size.height))
                            .concat(transform.affine())
                            .concat(AffineTransform::translation(position.x, position.y));
    return m.apply(bounds);
}

// An unknown key returns false and leaves out untouched; modelValue then asks extraModelValue, and
// presentation skips the animation.
bool getStateValue(const LayerState& s, const std::string& key, AnimValue& out) {
    if (key == keys::kBounds) out = {s.bounds.origin.x, s.bounds.origin.y, s.bounds.size.width, s.bounds.size.height};
    else if (key == keys::kPosition) out = {s.position.x, s.position.y};
    else if (key == keys::kAnchorPoint) out = {s.anchorPoint.x, s.anchorPoint.y};
    else if (key == keys::kTransform) out.assign(s.transform.m.begin(), s.transform.m.end());
    else if (key == keys::kOpacity) out = {s.opacity};
    else if (key == keys::kCornerRadius) out = {s.cornerRadius};
    else if (key == keys::kBorderWidth) out = {s.borderWidth};
    else if (key == keys::kBackgroundColor) out = colorValue(s.backgroundColor);
    else if (key == keys::kContentsRect)
        out = {s.contentsRect.origin.x, s.contentsRect.origin.y, s.contentsRect.size.width, s.contentsRect.size.height};
    else return false;
    return true;
}

bool setStateValue(LayerState& s, const std::string& key, const AnimValue& v) {
    // Components missing from a short value count as 0, so {5} as a position sets (5, 0).
    auto at = [&](size_t i) { return i < v.size() ? v[i] : 0.0; };
    if (key == keys::kBounds) s.bounds = {at(0), at(1), at(2), at(3)};
    else if (key == keys::kPosition) s.position = {at(0), at(1)};
    else if (key == keys::kAnchorPoint) s.anchorPoint = {at(0), at(1)};
    else if (key == keys::kTransform) {
        for (size_t i = 0; i < 16; ++i) s.transform.m[i] = at(i);
    } else if (key == keys::kOpacity) s.opacity = at(0);
    else if (key == keys::kCornerRadius) s.cornerRadius = at(0);
    else if (key == keys::kBorderWidth) s.borderWidth = at(0);
    else if (key == keys::kBackgroundColor) s.backgroundColor = Color{at(0), at(1), at(2), at(3)};
    else if (key == keys::kContentsRect) s.contentsRect = {at(0), at(1), at(2), at(3)};
    else return false;
    return true;
}

LayerPtr Layer::create() { return LayerPtr(new Layer()); }

void Layer::setFrozen(bool f) { frozen_ = f; }

// The callbacks are posted, not run inside the destructor, and the moved entries carry all they
// need without the layer.
Layer::~Layer() {
    // Animations of a layer that goes away stop unfinished; their completions still run once.
    for (auto& e : animations_) stopEntry(std::move(*e), false, true);
}

// The common path of the numeric setters. The comparison is with the model, so setting the target
// of a running animation a second time neither reports a change nor disturbs it.
void Layer::change(const char* key, const AnimValue& newValue) {
    AnimValue oldModel;
    getStateValue(model_, key, oldModel);
    if (oldModel == newValue) return;
    // Must be read before the model is written: with no animation running the presented value is
    // the model value, and a later read would return newValue as the start as well.
    AnimValue oldPresented = presentationValue(key);
    setStateValue(model_, key, newValue);
    if (viewBacked_) detail::noteViewChange(*this, key, oldPresented, newValue);
    else detail::noteImplicitChange(*this, key, oldPresented, newValue);
}


void Layer::setBounds(const Rect& r) { change(keys::kBounds, {r.origin.x, r.origin.y, r.size.width, r.size.height}); }
void Layer::setPosition(Point p) { change(keys::kPosition, {p.x, p.y}); }
void Layer::setAnchorPoint(Point p) { change(keys::kAnchorPoint, {p.x, p.y}); }
void Layer::setTransform(const Transform3D& t) { change(keys::kTransform, AnimValue(t.m.begin(), t.m.end())); }
void Layer::setOpacity(double o) { change(keys::kOpacity, {o}); }
// Clamped before the comparison, so -3 on a layer with radius 0 counts as no change.
void Layer::setCornerRadius(double r) { change(keys::kCornerRadius, {std::max(0.0, r)}); }
void Layer::setBorderWidth(double w) { change(keys::kBorderWidth, {std::max(0.0, w)}); }

void Layer::setContentsRect(const Rect& r) {
    change(keys::kContentsRect, {r.origin.x, r.origin.y, r.size.width, r.size.height});
}

AnimationPtr Layer::actionForKey(const std::string& key) { return detail::defaultAction(key); }

// Just reports and leaves model_ alone, unlike change.
void Layer::noteChange(const char* key, const AnimValue& oldPresented, const AnimValue& newValue) {
    if (oldPresented == newValue) return;
    if (viewBacked_) detail::noteViewChange(*this, key, oldPresented, newValue);
    else detail::noteImplicitChange(*this, key, oldPresented, newValue);
}

void Layer::setBackgroundColor(std::optional<Color> c) {
    // Compares the optionals themselves, since as numbers no colour and transparent black are
    // equal. A switch between those two is stored here but, when that is also what is presented,
    // not reported below.
    if (c == model_.backgroundColor) return;
    AnimValue oldPresented = presentationValue(keys::kBackgroundColor);
    model_.backgroundColor = c;
    AnimValue nv = colorValue(c);
    if (oldPresented == nv) return;
    if (viewBacked_) detail::noteViewChange(*this, keys::kBackgroundColor, oldPresented, nv);
    else detail::noteImplicitChange(*this, keys::kBackgroundColor, oldPresented, nv);
}

void Layer::setFrame(const Rect& r) {
    Rect s = r.standardized();
    Rect b = model_.bounds;
    // The size goes to the bounds, whose origin is kept, and the position follows from the anchor:
    // frame (10, 20, 100, 50) with anchor (0.5, 0.5) gives position (60, 45). The transform takes
    // no part.
    setBounds({b.origin, s.size});
    setPosition({s.origin.x + model_.anchorPoint.x * s.size.width, s.origin.y + model_.anchorPoint.y * s.size.height});
}

void Layer::addSublayer(const LayerPtr& l) { insertSublayer(l, sublayers_.size()); }

void Layer::insertSublayer(const LayerPtr& l, size_t index) {
    if (!l || l.get() == this) return;
    if (l->superlayer().get() == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), l);
        size_t old = size_t(it - sublayers_.begin());
        sublayers_.erase(it);
        // The index counts the sublayers as they were before the erase. In A, B, C, moving A to
        // index 3 leaves B, C, and 3 becomes 2, which puts A last.
        if (index > old) --index;
    } else {
        l->removeFromSuperlayer();
    }
    // An index past the end appends.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + long(index), l);
    // The parent owns its sublayers and the link back is weak, so the two do not keep each other
    // alive.
    l->superlayer_ = weak_from_this();
}

void Layer::insertSublayerAbove(const LayerPtr& l, const LayerPtr& sibling) {
    auto it = std::find(sublayers_.begin(), sublayers_.end(), sibling);
    // With an unknown sibling the layer goes on top of all the others; insertSublayerBelow puts it
    // at the bottom instead.
    if (it == sublayers_.end()) return addSublayer(l);
    insertSublayer(l, size_t(it - sublayers_.begin()) + 1);
}

void Layer::insertSublayerBelow(const LayerPtr& l, const LayerPtr& sibling) {
    auto it = std::find(sublayers_.begin(), sublayers_.end(), sibling);
    if (it == sublayers_.end()) return insertSublayer(l, 0);
    insertSublayer(l, size_t(it - sublayers_.begin()));
}

void Layer::removeFromSuperlayer() {
    auto sup = superlayer_.lock();
    if (!sup) return;
    auto& v = sup->sublayers_;
    // Keeps this layer alive when the parent held the last other reference, since superlayer_ is
    // still reset after the erase.
    auto self = shared_from_this();
    v.erase(std::remove(v.begin(), v.end(), self), v.end());
    superlayer_.reset();
}

// Adjusts the caller's animation object itself, replaces an entry with the same key and schedules
// the end check.
void Layer::addAnimation(const AnimationPtr& a, std::string key) {
    if (!a) return;
    // A generated key keeps unnamed animations from replacing one another.
    if (key.empty()) key = "animation-" + std::to_string(nextKey_++);
    double coeff = Settings::animationDragCoefficient();
    double now = mediaTime();
    // A begin time of 0 or less means now. A later one has its delay stretched: at 100, a begin
    // time of 102 with coefficient 10 becomes 120.
    a->beginTime = a->beginTime <= 0 ? now : now + (a->beginTime - now) * coeff;
    a->duration *= coeff;
    // The spring's own clock slows by the same factor, so its motion still fills the stretched
    // duration.
    if (auto* s = dynamic_cast<SpringAnimation*>(a.get())) s->timeScale /= coeff;
    // Keys are unique, so the old animation stops unfinished; its callbacks are posted and run
    // after this call.
    removeAnimation(key);
    auto e = std::make_shared<Entry>(Entry{key, a, detail::openGroups()});
    for (auto& g : e->groups) g->add();
    animations_.push_back(e);
    detail::touchTransaction();
    double active = a->activeDuration();
    // Endless (or as good as: a repeat count of the largest float) animations never finish.
    if (std::isinf(active) || active > 1e9) return;
    double wait = std::max(0.0, a->beginTime + active - now);
    // The waiting block holds the layer weakly, so a long animation does not keep a discarded
    // layer alive.
    std::weak_ptr<Layer> weak = weak_from_this();
    dispatch::Queue::main()->after(std::chrono::nanoseconds(std::llround(wait * 1e9)), [weak, key, a] {
        if (auto self = weak.lock()) self->finishCheck(key, a);
    });
}

void Layer::finishCheck(const std::string& key, const AnimationPtr& a) {
    // Matching the object as well as the key makes the block of a replaced animation find nothing
    // and leave its successor running.
    auto it = std::find_if(animations_.begin(), animations_.end(),
                           [&](const auto& e) { return e->key == key && e->animation == a; });
    if (it == animations_.end()) return;
    // The end is worked out afresh, so a block that runs too early waits for the rest of the time.
    double end = a->beginTime + a->activeDuration();
    double now = mediaTime();
    if (now + 1e-6 < end) {  // within a microsecond counts as due (nanosecond rounding)
        std::weak_ptr<Layer> weak = weak_from_this();
        // At least one nanosecond, so the check goes back through the queue with a real delay.
        dispatch::Queue::main()->after(std::chrono::nanoseconds(std::max<int64_t>(1, std::llround((end - now) * 1e9))), [weak, key, a] {
            if (auto self = weak.lock()) self->finishCheck(key, a);
        });
        return;
    }
    Entry e = std::move(**it);
    // Erased before the callbacks run, because onStop may add or remove animations on this layer.
    animations_.erase(it);
    stopEntry(std::move(e), true, false);
}

void Layer::stopEntry(Entry e, bool finished, bool async) {
    auto run = [e = std::move(e), finished]() {
        // The animation's own callback comes before the groups, so a group's done runs after
        // onStop of its last animation.
        if (e.animation->onStop) e.animation->onStop(finished);
        for (auto& g : e.groups) g->stopped(finished);
    };
    // Removal posts the callbacks because its caller may be in the middle of changing the layer;
    // finishCheck already runs from the main queue and calls them directly.
    if (async) detail::postMain(std::move(run));
    else run();
}

void Layer::removeAnimation(const std::string& key) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& e) { return e->key == key; });
    if (it == animations_.end()) return;
    Entry e = std::move(**it);
    animations_.erase(it);
    stopEntry(std::move(e), false, true);
}

void Layer::removeAllAnimations() {
    auto all = std::move(animations_);
    animations_.clear();
    for (auto& e : all) stopEntry(std::move(*e), false, true);
}

AnimationPtr Layer::animation(const std::string& key) const {
    for (const auto& e : animations_)
        if (e->key == key) return e->animation;
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> out;
    for (const auto& e : animations_) out.push_back(e->key);
    return out;
}

LayerState Layer::presentation() const {
    LayerState s = model_;
    if (animations_.empty()) return s;
    double now = mediaTime();
    AnimValue m;
    for (const auto& e : animations_) {
        // Additive animations stack on what the ones before them present.
        if (!e->animation->presentsAt(now)) continue;
        // A plain animation starts from the model and so hides earlier ones of the same key. With
        // a model value of 10 and an earlier animation presenting 50, an additive one is handed
        // 50. Keys outside LayerState are skipped.
        if (!getStateValue(e->animation->additive ? s : model_, e->animation->keyPath, m)) continue;
        setStateValue(s, e->animation->keyPath, e->animation->presentedValue(now, m));
    }
    return s;
}

AnimValue Layer::modelValue(const std::string& key) const {
    AnimValue v;
    if (!getStateValue(model_, key, v)) extraModelValue(key, v);
    return v;
}

// Follows the rule of presentation() for one key, but also covers the keys that extraModelValue
// answers for.
AnimValue Layer::presentationValue(const std::string& key) const {
    AnimValue m = modelValue(key), v = m;
    if (animations_.empty()) return v;
    double now = mediaTime();
    for (const auto& e : animations_)
        if (e->animation->keyPath == key && e->animation->presentsAt(now))
            v = e->animation->presentedValue(now, e->animation->additive ? v : m);
    return v;
}

AffineTransform Layer::transformToSuperlayer(bool presentation) const {
    // The parameter hides the method of the same name, hence this->. The mapping below is the one
    // LayerState::frame uses.
    LayerState s = presentation ? this->presentation() : model_;
    return AffineTransform::translation(-(s.bounds.origin.x + s.anchorPoint.x * s.bounds.size.width),
                                        -(s.bounds.origin.y + s.anchorPoint.y * s.bounds.size.height))
        .concat(s.transform.affine())
        .concat(AffineTransform::translation(s.position.x, s.position.y));
}

}  // namespace kestros::ui
