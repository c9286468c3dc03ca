/*
 * Shows the user's position on a map as a view and a renderer marker, which both take the
 * coordinate of a location fix. A marker wraps one layer, and nesting or removing the marker acts
 * on that layer. Animations step themselves on the main queue, one frame scheduling the next,
 * until they finish or are stopped. The location manager is one process-wide object that survives
 * resets.
 */
#include "kestros/maps/UserLocationView.h"

#include <algorithm>
#include <chrono>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Animation.h"

namespace kestros::maps {

namespace {
constexpr auto kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);
}

RendererMarker::RendererMarker() : layer_(ui::Layer::create()) {}

void RendererMarker::addSubmarker(const RendererMarkerPtr& m) {
    // A marker added to itself would make its layer its own ancestor.
    if (m && m.get() != this) layer_->addSublayer(m->layer());
}

void RendererMarker::removeFromParent() { layer_->removeFromSuperlayer(); }

NavUserLocationMarker::NavUserLocationMarker(AnnotationPtr annotation, std::string reuseIdentifier, int style)
    : reuseIdentifier_(std::move(reuseIdentifier)), style_(style) {
    setAnnotation(std::move(annotation));
    layer()->setName("navPuck");
}

void NavUserLocationMarker::setScale(double s) {
    scale_ = s;
    layer()->setAffineTransform(ui::AffineTransform::scale(s, s));
}

std::shared_ptr<TimedAnimation> TimedAnimation::create(double duration, std::function<void(float)> step,
                                                       std::function<void(bool)> completion) {
    auto a = std::shared_ptr<TimedAnimation>(new TimedAnimation());
    a->duration_ = duration;
    a->step_ = std::move(step);
    a->completion_ = std::move(completion);
    return a;
}

void TimedAnimation::runOnMarker(const RendererMarkerPtr&) {
    if (running_) return;
    running_ = true;
    start_ = ui::mediaTime();
    frame(++generation_);
}

void TimedAnimation::stop() {
    if (!running_) return;
    running_ = false;
    ++generation_;
}

// Each run and each stop raises generation_, which cuts off frames already queued. Run gives 1,
// stop 2, a second run 3: a frame queued under 1 still fires but returns here, so two chains never
// step the same animation.
void TimedAnimation::frame(uint64_t generation) {
    if (!running_ || generation != generation_) return;
    const double elapsed = ui::mediaTime() - start_;
    // A zero or negative duration completes in the first frame, which runs inside runOnMarker
    // itself.
    const double progress = duration_ > 0 ? std::clamp(elapsed / duration_, 0.0, 1.0) : 1.0;
    if (step_) step_(static_cast<float>(progress));
    if (!running_ || generation != generation_) return;  // the step stopped it
    if (progress >= 1.0) {
        running_ = false;
        // running_ is already false, so the completion may start the animation again. The copy
        // keeps the callback alive even if it drops the last owner.
        if (auto done = completion_) done(true);
        return;
    }
    // The queued frame holds no ownership: once the last owner lets go, the animation ends without
    // calling its completion.
    std::weak_ptr<TimedAnimation> weak = shared_from_this();
    dispatch::Queue::main()->after(kFrameInterval, [weak, generation] {
        if (auto self = weak.lock()) self->frame(generation);
    });
}

std::shared_ptr<UserLocationView> UserLocationView::create(AnnotationPtr annotation) {
    auto v = ui::makeView<UserLocationView>(std::move(annotation));
    v->giveDotLook();
    return v;
}

// The marker belongs to every user-location view, the apps' subclasses too.
UserLocationView::UserLocationView(AnnotationPtr annotation)
    : AnnotationView(std::move(annotation), "UserLocation"), marker_(std::make_shared<RendererMarker>()) {}

void UserLocationView::giveDotLook() {
    // A view that already has a size keeps its own look.
    if (frame().size.width > 0 && frame().size.height > 0) return;
    setFrame({0, 0, 14, 14});
    setCornerRadius(7);
    setBackgroundColor(tint_);
}

void UserLocationView::setTintColor(ui::Color c) {
    if (c == tint_) return;
    tint_ = c;
    setBackgroundColor(c);
    tintColorDidChange();
}

void UserLocationView::updateStateFromLocation(const location::Location& fix, double) {
    stale_ = fix.horizontalAccuracy < 0 || (time::absoluteTime() - fix.timestamp) > kStaleAge;
    setPresentationCoordinate(fix.coordinate);
    if (marker_) marker_->setPresentationCoordinate(fix.coordinate);
}

MapLocationManager& MapLocationManager::shared() {
    static MapLocationManager* instance = [] {
        auto* m = new MapLocationManager();
        // The reset assigns fresh state into the same object, so references handed out earlier
        // stay valid.
        registerSingletonReset([m] { *m = MapLocationManager(); });
        return m;
    }();
    return *instance;
}

}  // namespace kestros::maps
