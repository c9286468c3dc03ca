// The view animation blocks: property changes made inside a block become layer animations.

#include <algorithm>
#include <cmath>
#include <limits>

#include "Internal.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/View.h"
#include "kestros/ui/SpringAnimationOptions.h"

namespace kestros::ui {

namespace {

// Chooses how noteViewChange turns a property change into an animation. None is a real stack
// entry, not just a default: pushed on top, it switches off an enclosing animated block.
enum class Kind { None, Basic, Spring, SpringParameters, Keyframes };

// Gathers the changes of one property on one layer during a key-frame block. The raw pointer
// serves just to match later changes to the record; the weak one is locked before the layer is
// used, as the layer may be gone by the time the animation is built.
struct KeyframeRecord {
    std::weak_ptr<Layer> layer;
    const Layer* raw;
    std::string key;
    AnimValue original;
    // Start and end are fractions of the whole animation, from 0 to 1, not seconds.
    struct Segment {
        double start, end;
        AnimValue value;
    };
    std::vector<Segment> segments;
};

// The settings of one running block. Which fields matter depends on kind. The key-frame span
// defaults to 0 to 1, so a change made directly in animateKeyframes, outside addKeyframe,
// stretches over the full duration.
struct Context {
    Kind kind = Kind::None;
    double duration = 0;
    double delay = 0;
    uint32_t options = 0;
    double dampingRatio = 1, velocity = 0;
    double mass = 1, stiffness = 1, damping = 1, epsilon = 0.001;
    double fixedDuration = 0;  // a physical spring's duration when given, else its settling time
    std::shared_ptr<detail::CompletionGroup> group;
    double keyframeStart = 0, keyframeDuration = 1;
    std::vector<KeyframeRecord> records;
};

// Main thread only, as every view operation.
std::vector<Context>& contexts() {
    static std::vector<Context> c;
    return c;
}

Curve curveOf(uint32_t options) {
    // The curve is a number in bits 16 to 19, not a set of flags: 0x20000 gives 2, EaseOut. Zero
    // and the other values fall back to EaseInOut.
    switch ((options >> 16) & 0xF) {
        case 1: return Curve::EaseIn;
        case 2: return Curve::EaseOut;
        case 3: return Curve::Linear;
        default: return Curve::EaseInOut;
    }
}

void applyRepeat(Animation& a, uint32_t options) {
    if (options & AnimationOptions::kRepeat) a.repeatCount = std::numeric_limits<double>::infinity();
    if (options & AnimationOptions::kAutoreverse) a.autoreverses = true;
}

// Turns a delay into an absolute media time: 0.5 at media time 50 gives 50.5. Without a delay it
// returns 0, not the current time.
double beginFor(const Context& c) { return c.delay > 0 ? mediaTime() + c.delay : 0; }

// The angular frequency that makes a unit spring with this damping ratio settle (within 0.001)
// at time 1.
double fittedFrequency(double ratio) {
    // The unit spring has frequency 1, and settling time shrinks in proportion as frequency grows.
    // If it settles at 8, frequency 8 makes it settle at 1. The clamp keeps the ratio above 0,
    // where a spring would never settle.
    ratio = std::clamp(ratio, 0.05, 10.0);
    Spring unit(1, 1, 2 * ratio, 0);
    return std::max(0.1, unit.settlingDuration(0.001));
}

void buildKeyframes(Context& c) {
    for (auto& r : c.records) {
        auto layer = r.layer.lock();
        if (!layer) continue;
        // Key times must not go backwards, while addKeyframe may be called in any order. The
        // stable sort keeps changes with equal starts in the order they were made.
        std::stable_sort(r.segments.begin(), r.segments.end(),
                         [](const auto& a, const auto& b) { return a.start < b.start; });
        auto anim = std::make_shared<KeyframeAnimation>();
        anim->keyPath = r.key;
        anim->duration = c.duration;
        anim->beginTime = beginFor(c);
        applyRepeat(*anim, c.options);
        AnimValue current = r.original;
        anim->values.push_back(current);
        anim->keyTimes.push_back(0);
        for (auto& s : r.segments) {
            // Holds the last value until the segment begins. From 0 with one change to 1 over 0.25
            // to 0.5, the values 0, 0, 1, 1 land at times 0, 0.25, 0.5, 1.
            if (s.start > anim->keyTimes.back()) {
                anim->values.push_back(current);
                anim->keyTimes.push_back(s.start);
            }
            anim->values.push_back(s.value);
            // An overlapping segment can end before the previous one did. After 0 to 0.6, a
            // segment of 0.4 to 0.5 has its end moved to 0.6, so the times never decrease.
            anim->keyTimes.push_back(std::max(s.end, anim->keyTimes.back()));
            current = s.value;
        }
        if (anim->keyTimes.back() < 1) {
            anim->values.push_back(current);
            anim->keyTimes.push_back(1);
        }
        layer->addAnimation(anim, r.key);
    }
}

// Pops the context in the destructor, so the stack is restored even if a block throws.
struct Scope {
    explicit Scope(Context c) { contexts().push_back(std::move(c)); }
    ~Scope() { contexts().pop_back(); }
};

void run(Context c, const AnimationBlock& animations, CompletionBlock completion) {
    auto group = std::make_shared<detail::CompletionGroup>();
    group->done = std::move(completion);
    c.group = group;
    {
        Scope scope(std::move(c));
        if (animations) animations();
        // Must happen inside the scope: openGroups reads the top context, and that is how the
        // key-frame animations find this block's group. The context is fetched again from the
        // stack because nested blocks may have moved it.
        if (contexts().back().kind == Kind::Keyframes) buildKeyframes(contexts().back());
    }
    // Closed after the context is popped, when the block can add no further animations to the
    // group.
    group->close();
}

}  // namespace

namespace detail {

std::vector<std::shared_ptr<CompletionGroup>> openGroups() {
    auto out = transactionGroups();
    auto& c = contexts();
    // Just the innermost block's group joins those of the transaction. An animation made in a
    // nested block thus counts towards that block's completion, not the outer one's.
    if (!c.empty() && c.back().kind != Kind::None && c.back().group) out.push_back(c.back().group);
    return out;
}

void noteViewChange(Layer& layer, const char* key, const AnimValue& oldValue, const AnimValue& newValue) {
    // Runs even when nothing is animated, before the early return.
    touchTransaction();
    auto& cs = contexts();
    if (cs.empty() || cs.back().kind == Kind::None) return;
    Context& c = cs.back();
    switch (c.kind) {
        case Kind::None: return;
        case Kind::Keyframes: {
            auto it = std::find_if(c.records.begin(), c.records.end(),
                                   [&](const auto& r) { return r.raw == &layer && r.key == key; });
            // The first change supplies the starting value. Later changes to the same property add
            // segments and leave that value alone, since each segment starts from where the one
            // before it ended.
            if (it == c.records.end()) {
                c.records.push_back({layer.weak_from_this(), &layer, key, oldValue, {}});
                it = c.records.end() - 1;
            }
            it->segments.push_back({c.keyframeStart, c.keyframeStart + c.keyframeDuration, newValue});
            return;
        }
        case Kind::Basic: {
            auto a = std::make_shared<BasicAnimation>();
            a->keyPath = key;
            a->from = oldValue;
            a->to = newValue;
            a->duration = c.duration;
            a->beginTime = beginFor(c);
            a->timing = TimingFunction(curveOf(c.options));
            applyRepeat(*a, c.options);
            layer.addAnimation(a, key);
            return;
        }
        case Kind::Spring: {
            // The spring is solved in units of the duration, with mass 1. A settling time of 8 and
            // a ratio of 1 give stiffness 64 and damping 16. Velocity is scaled to match: 3 per
            // second over 0.5 seconds becomes 1.5 per unit, while timeScale 2 maps seconds to
            // units.
            double w0 = fittedFrequency(c.dampingRatio);
            auto a = std::make_shared<SpringAnimation>(1, w0 * w0, 2 * std::clamp(c.dampingRatio, 0.05, 10.0) * w0,
                                                       c.velocity * c.duration);
            a->keyPath = key;
            a->from = oldValue;
            a->to = newValue;
            a->duration = c.duration;
            a->timeScale = c.duration > 0 ? 1 / c.duration : 1;
            a->beginTime = beginFor(c);
            applyRepeat(*a, c.options);
            layer.addAnimation(a, key);
            return;
        }
        case Kind::SpringParameters: {
            auto a = std::make_shared<SpringAnimation>(c.mass, c.stiffness, c.damping, c.velocity);
            a->keyPath = key;
            a->from = oldValue;
            a->to = newValue;
            // A given duration replaces the settling time but leaves mass, stiffness, damping and
            // velocity as they are, unlike the fitted spring above. Epsilon matters just when the
            // settling time is used.
            a->duration = c.fixedDuration > 0 ? c.fixedDuration : a->spring().settlingDuration(c.epsilon);
            a->beginTime = beginFor(c);
            applyRepeat(*a, c.options);
            layer.addAnimation(a, key);
            return;
        }
    }
}

}  // namespace detail

void View::animate(double duration, double delay, uint32_t options, const AnimationBlock& animations,
                   CompletionBlock completion) {
    // With neither duration nor delay the changes apply at once, unanimated even inside an
    // animated outer block, and the completion still goes through a group. A zero duration with a
    // delay takes the normal path so that the delay is kept.
    if (duration <= 0 && delay <= 0) {
        performWithoutAnimation(animations);
        auto group = std::make_shared<detail::CompletionGroup>();
        group->done = std::move(completion);
        group->close();
        return;
    }
    Context c;
    c.kind = Kind::Basic;
    c.duration = std::max(0.0, duration);
    c.delay = std::max(0.0, delay);
    c.options = options;
    run(std::move(c), animations, std::move(completion));
}

void View::animate(double duration, const AnimationBlock& animations, CompletionBlock completion) {
    animate(duration, 0, 0, animations, std::move(completion));
}

void View::animateWithSpring(double duration, double delay, double dampingRatio, double initialVelocity,
                             uint32_t options, const AnimationBlock& animations, CompletionBlock completion) {
    // Falls back to animate, which keeps the delay and handles the case where there is none.
    if (duration <= 0) return animate(0, delay, options, animations, std::move(completion));
    Context c;
    c.kind = Kind::Spring;
    c.duration = duration;
    c.delay = std::max(0.0, delay);
    c.options = options;
    c.dampingRatio = dampingRatio;
    c.velocity = initialVelocity;
    run(std::move(c), animations, std::move(completion));
}

void View::animateWithSpringParameters(double mass, double stiffness, double damping, double initialVelocity,
                                       double epsilon, double delay, const AnimationBlock& animations,
                                       CompletionBlock completion) {
    animateWithSpringParametersAndOptions(mass, stiffness, damping, initialVelocity, epsilon, delay, 0, animations,
                                          std::move(completion));
}

void animateWithSpringParametersAndOptions(double mass, double stiffness, double damping, double initialVelocity,
                                           double epsilon, double delay, uint32_t options,
                                           const AnimationBlock& animations, CompletionBlock completion) {
    Context c;
    c.options = options;
    c.kind = Kind::SpringParameters;
    c.mass = mass, c.stiffness = stiffness, c.damping = damping, c.velocity = initialVelocity;
    // Settling is measured against this threshold, so zero or a negative value is replaced by the
    // default.
    c.epsilon = epsilon > 0 ? epsilon : 0.001;
    c.delay = std::max(0.0, delay);
    run(std::move(c), animations, std::move(completion));
}

void animateWithSpringDuration(double duration, double delay, double mass, double stiffness, double damping,
                               double initialVelocity, uint32_t options, const AnimationBlock& animations,
                               CompletionBlock completion) {
    if (duration <= 0) return View::animate(0, delay, options, animations, std::move(completion));
    Context c;
    c.options = options;
    c.kind = Kind::SpringParameters;
    c.mass = mass, c.stiffness = stiffness, c.damping = damping, c.velocity = initialVelocity;
    c.fixedDuration = duration;
    c.delay = std::max(0.0, delay);
    run(std::move(c), animations, std::move(completion));
}

void View::animateKeyframes(double duration, double delay, uint32_t options, const AnimationBlock& animations,
                            CompletionBlock completion) {
    // On this path the top context is None, so addKeyframe runs its blocks on the spot, in call
    // order. The last call wins then, whatever its relative start.
    if (duration <= 0 && delay <= 0) return animate(0, 0, options, animations, std::move(completion));
    Context c;
    c.kind = Kind::Keyframes;
    c.duration = std::max(0.0, duration);
    c.delay = std::max(0.0, delay);
    c.options = options;
    run(std::move(c), animations, std::move(completion));
}

void View::addKeyframe(double relativeStart, double relativeDuration, const AnimationBlock& animations) {
    auto& cs = contexts();
    // Looks at the innermost block alone: inside a nested animate call, the changes follow that
    // call's animation.
    if (cs.empty() || cs.back().kind != Kind::Keyframes) {
        // Outside a key-frame block the changes simply apply.
        if (animations) animations();
        return;
    }
    Context& c = cs.back();
    double s = c.keyframeStart, d = c.keyframeDuration;
    c.keyframeStart = std::clamp(relativeStart, 0.0, 1.0);
    // The span is cut at the end of the animation: start 0.8 with duration 0.5 keeps 0.2. A nested
    // key frame is measured against the whole animation too, not against the enclosing key frame.
    c.keyframeDuration = std::clamp(relativeDuration, 0.0, 1.0 - c.keyframeStart);
    if (animations) animations();
    // Restored through cs.back() because the block may have opened others and grown the vector,
    // leaving c dangling.
    cs.back().keyframeStart = s;
    cs.back().keyframeDuration = d;
}

void View::transition(const ViewPtr& from, const ViewPtr& to, double duration, uint32_t options,
                      CompletionBlock completion) {
    if (!from || !to) {
        // Reports false later from the main queue, not from within this call.
        if (completion) detail::postMain([completion] { completion(false); });
        return;
    }
    bool showHide = options & AnimationOptions::kShowHideTransitionViews;
    auto parent = from->superview();
    if (showHide) to->setHidden(false);
    else if (parent && to->superview() != parent) parent->insertSubviewAbove(to, from);
    // The fades live on the two views' layers: holding the views here would keep both alive for
    // as long as the animation never finishes.
    std::weak_ptr<View> weakFrom = from;
    auto finish = [weakFrom, showHide, completion = std::move(completion)](bool finished) {
        // Since the fade never touches the model alpha, the outgoing view would show again once
        // its animation ends; hiding or removing it prevents that. The flag is passed on, but the
        // cleanup runs whether or not the fade finished.
        if (auto f = weakFrom.lock()) {
            if (showHide) f->setHidden(true);
            else f->removeFromSuperview();
        }
        if (completion) completion(finished);
    };
    // Here the cleanup and the completion run before transition returns.
    if (duration <= 0) {
        finish(true);
        return;
    }
    // Only what is presented fades: both views keep their model alpha.
    auto group = std::make_shared<detail::CompletionGroup>();
    group->done = std::move(finish);
    contexts().push_back(Context{});
    contexts().back().kind = Kind::Basic;  // registers the fades with the group
    contexts().back().group = group;
    auto fade = [&](const ViewPtr& v, double a, double b) {
        auto anim = std::make_shared<BasicAnimation>();
        anim->keyPath = keys::kOpacity;
        // Scaled by the view's own alpha: at 0.8 the outgoing view fades from 0.8 to 0 and the
        // incoming one from 0 to 0.8, where its model value takes over without a jump.
        anim->from = AnimValue{a * v->alpha()};
        anim->to = AnimValue{b * v->alpha()};
        anim->duration = duration;
        anim->timing = TimingFunction(curveOf(options));
        v->layer()->addAnimation(anim, "transition");
    };
    fade(from, 1, 0);
    fade(to, 0, 1);
    contexts().pop_back();
    group->close();
}

void View::performWithoutAnimation(const AnimationBlock& block) {
    Scope scope(Context{});
    if (block) block();
}

bool View::isAnimating() {
    auto& c = contexts();
    // True while the code of an animated block is being run, not while animations play on screen.
    // Inside performWithoutAnimation it is false.
    return !c.empty() && c.back().kind != Kind::None;
}

}  // namespace kestros::ui
