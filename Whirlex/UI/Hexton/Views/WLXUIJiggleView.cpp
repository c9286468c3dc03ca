/*
 * Makes a view tremble and rock by adding two looping animations to its layer, and takes them off
 * again by key. The view remembers its resting position whenever its frame is set, and returns the
 * layer there when the jiggle ends. The random draws go through one source shared by all these
 * views, which tests can replace.
 */
#include "Whirlex/UI/Hexton/Views/WLXUIJiggleView.h"

#include <stdlib.h>

#include <cfloat>
#include <cmath>

#include "kestros/ui/Layer.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

// Empty means that arc4random() is used.
std::function<uint32_t()>& randomOverride() {
    static std::function<uint32_t()> f;
    return f;
}

uint32_t uniform1000() {
    uint32_t v = randomOverride() ? randomOverride()() : arc4random();
    return v % 1000;
}

// A phase of 0.05 s to 10 s: in the layer's past, so it only shifts where the loop starts.
float phaseSteps() { return std::ceil(float(double(uniform1000() + 1) * 0.19999999)); }

float jitter() {
    // The draw is scaled to between -0.25 and 0.25 and then floored, so the result is -1 or 0: a
    // draw of 499 gives -1, and 500 gives 0.
    double v = (double(uniform1000()) / 1000.0) * 2 * 0.25 - 0.25;
    return std::floor(float(v));
}

}  // namespace

void WLXUIJiggleView::setRandomSourceForTests(std::function<uint32_t()> source) {
    randomOverride() = std::move(source);
}

WLXUIJiggleView::WLXUIJiggleView(const ui::Rect& frame) : View(frame) {
    ui::Point p = layer()->position();
    unjitterPoint_ = {float(p.x), float(p.y)};
}

std::shared_ptr<WLXUIJiggleView> WLXUIJiggleView::create(const ui::Rect& frame) {
    return ui::makeView<WLXUIJiggleView>(frame);
}

void WLXUIJiggleView::setJiggling(bool j) {
    // startJiggling() and endJiggling() leave the flag alone; only this method keeps it in step
    // with the layer.
    if (j != isJiggling_) {
        if (j) startJiggling();
        else endJiggling();
    }
    isJiggling_ = j;
}

void WLXUIJiggleView::startJiggling() {
    layer()->addAnimation(makePositionAnimation(), kWLXUIJigglePositionKey);
    layer()->addAnimation(makeTransformAnimation(), kWLXUIJiggleTransformKey);
}

void WLXUIJiggleView::endJiggling() {
    layer()->removeAnimation(kWLXUIJigglePositionKey);
    layer()->removeAnimation(kWLXUIJiggleTransformKey);
    layer()->setPosition({unjitterPoint_.x, unjitterPoint_.y});
}

void WLXUIJiggleView::setFrame(const ui::Rect& r) {
    ui::Transform3D saved = transform3D();
    // The transform comes off before the frame is set and the position read, and goes back last.
    // Neither change is animated, so the detour does not show.
    View::performWithoutAnimation([&] { setTransform3D(ui::Transform3D::identity()); });
    View::setFrame(r);
    ui::Point p = layer()->position();
    unjitterPoint_ = {float(p.x), float(p.y)};
    View::performWithoutAnimation([&] { setTransform3D(saved); });
}

std::shared_ptr<ui::KeyframeAnimation> WLXUIJiggleView::makePositionAnimation() {
    auto a = std::make_shared<ui::KeyframeAnimation>();
    a->keyPath = ui::keys::kPosition;
    a->duration = kDuration;
    // The values are offsets added to the layer's own position, not places to move to.
    a->additive = true;
    a->repeatCount = FLT_MAX;
    a->frameInterval = kFrameInterval;
    ui::AnimValue points[4];
    for (auto& p : points) {
        float x = jitter();
        float y = jitter();
        p = {x, y};
    }
    // Ending on the first point closes the loop without a jump.
    a->values = {points[0], points[1], points[2], points[3], points[0]};
    // A draw of 12 gives 3 steps, so a start at 0.15 s.
    a->beginTime = double(phaseSteps()) * kFrameInterval;
    return a;
}

std::shared_ptr<ui::KeyframeAnimation> WLXUIJiggleView::makeTransformAnimation() {
    auto a = std::make_shared<ui::KeyframeAnimation>();
    a->keyPath = ui::keys::kTransform;
    a->valueFunction = ui::KeyframeAnimation::ValueFunction::RotateZ;
    a->duration = kDuration;
    a->additive = true;
    a->repeatCount = FLT_MAX;
    a->frameInterval = kFrameInterval;
    a->values = {{-kRockAngle}, {kRockAngle}, {-kRockAngle}};
    a->beginTime = double(phaseSteps() * 0.05f);
    return a;
}

}  // namespace whirlex
