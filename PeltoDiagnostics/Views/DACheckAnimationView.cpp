#include "PeltoDiagnostics/Views/DACheckAnimationView.h"

namespace diagnostics {

using namespace kestros::ui;

std::shared_ptr<DACheckAnimationView> DACheckAnimationView::create(const Rect& frame, Color color, double scale) {
    auto v = makeView<DACheckAnimationView>(frame, ShapeLayer::create());
    BezierPath path;
    path.moveTo({0, 10});
    path.lineTo({10, 18});
    path.lineTo({24, 0});
    path.apply(AffineTransform::scale(scale, scale));
    auto& check = v->check_;
    check->setPath(path);
    check->setStrokeColor(color);
    check->setFillColor(Color::clear());
    check->setLineWidth(5);
    check->setStrokeStart(0);
    check->setStrokeEnd(0);
    check->setLineCap(LineCap::Round);
    check->setLineJoin(LineJoin::Round);
    return v;
}

void DACheckAnimationView::playCheckAnimationWithCompletion(std::function<void()> completion) {
    animationCompletion_ = std::move(completion);
    check_->setStrokeEnd(1);
    auto a = std::make_shared<BasicAnimation>();
    a->keyPath = keys::kStrokeEnd;
    a->from = AnimValue{0};
    a->to = AnimValue{1};
    a->duration = 0.375;
    a->fillMode = Animation::FillMode::Both;
    a->beginTime = mediaTime() + 0.15;
    a->timing = TimingFunction(Curve::EaseInOut);
    a->repeatCount = 1;
    std::weak_ptr<DACheckAnimationView> weak = std::static_pointer_cast<DACheckAnimationView>(shared());
    a->onStop = [weak](bool finished) {
        if (auto self = weak.lock()) self->animationDidStop(finished);
    };
    check_->addAnimation(a, "strokeEndAnimation");
}

void DACheckAnimationView::animationDidStop(bool finished) {
    if (!finished || !animationCompletion_) return;
    auto completion = animationCompletion_;
    completion();
}

void DACheckAnimationView::hideCheck() { check_->setStrokeEnd(0); }

}  // namespace diagnostics
