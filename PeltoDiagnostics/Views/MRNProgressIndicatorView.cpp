#include "PeltoDiagnostics/Views/MRNProgressIndicatorView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "kestros/bundle/Bundle.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/IntrinsicSize.h"
#include "kestros/ui/Layer.h"
#include "PeltoDiagnostics/Views/DALayerActions.h"

namespace diagnostics {

using namespace kestros::ui;

namespace {

constexpr const char* kTitleKey = "title";

std::mutex& folderMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& testingFolder() {
    static std::optional<std::string> f;
    return f;
}

ImagePtr loadSheet(const char* name) {
    std::optional<std::string> folder;
    {
        std::lock_guard l(folderMutex());
        folder = testingFolder();
    }
    std::filesystem::path path;
    if (folder) {
        path = std::filesystem::path(*folder) / name;
    } else {
        auto bundle = kestros::bundle::Bundle::main();
        if (!bundle) return nullptr;
        std::string base(name);
        auto dot = base.rfind('.');
        auto found = bundle->pathForResource(base.substr(0, dot), base.substr(dot + 1));
        if (!found) return nullptr;
        path = *found;
    }
    auto image = Image::fromPNGFile(path, 2);
    // A sheet that cannot be read leaves the layer without contents; the phases run on.
    return image ? *image : nullptr;
}

Rect frameRect(int i, int total) {
    double x = double(i) / double(total);
    return {x, 0, double(i + 1) / double(total) - x, 1};
}

AnimValue rectValue(const Rect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }

}  // namespace

void MRNProgressIndicatorView::setResourceFolderForTesting(std::optional<std::string> folder) {
    std::lock_guard l(folderMutex());
    testingFolder() = std::move(folder);
}

std::shared_ptr<MRNProgressIndicatorView> MRNProgressIndicatorView::create(const Rect& /*frame*/) {
    return createWithStyle(kStyleLarge);
}

std::shared_ptr<MRNProgressIndicatorView> MRNProgressIndicatorView::createWithStyle(int style) {
    auto v = makeView<MRNProgressIndicatorView>(Rect{});
    v->style_ = style;
    v->sizeToFit();
    v->commonSetUp();
    // Constraint layout takes the style's size (the sprite frame), hugged at 750.
    std::weak_ptr<MRNProgressIndicatorView> weak = v;
    setIntrinsicSizeRule(v, {[weak] {
                                 auto self = weak.lock();
                                 return self ? self->intrinsicContentSize() : Size{-1, -1};
                             },
                             750, 750});
    return v;
}

Size MRNProgressIndicatorView::sizeForStyle(int style) {
    switch (style) {
        case kStyleLarge: return {27, 29.5};
        case kStyleMedium: return {13.5, 14.5};
        default: return {9, 10};
    }
}

Size MRNProgressIndicatorView::sizeThatFits(Size) const { return sizeForStyle(style_); }
Size MRNProgressIndicatorView::intrinsicContentSize() const { return sizeForStyle(style_); }

const char* MRNProgressIndicatorView::sheetName(unsigned phase, int style) {
    switch (phase) {
        case kTransitioningToDeterminate: return "MRNProgress-Transition@2x.png";
        case kTransitioningToIndeterminate: return "MRNProgress-Indeterminate@2x.png";
        case kDeterminateRotating: return "MRNProgress-Determinate@2x.png";
        default: break;
    }
    switch (style) {
        case kStyleLarge: return "MRNProgress-Indeterminate@2x.png";
        case kStyleMedium: return "activity-medium@2x.png";
        default: return "activity-small@2x.png";
    }
}

int MRNProgressIndicatorView::sheetFrameCount(unsigned phase) {
    switch (phase) {
        case kTransitioningToDeterminate: return 33;
        case kDeterminateRotating: return 135;
        default: return 23;
    }
}

void MRNProgressIndicatorView::commonSetUp() {
    percentComplete_ = -1;
    previousPercentComplete_ = -1;
    state_ = kNotAnimating;
    setHidesWhenStopped(true);
    setAutoresizesSubviews(true);
    setBackgroundColor(Color::clear());
    content_ = View::create(Rect{});
    content_->setClipsToBounds(true);
    addSubview(content_);
    loadContentImage();
    setNeedsLayout();
}

void MRNProgressIndicatorView::layoutSubviews() {
    View::layoutSubviews();
    Size s = sizeForStyle(style_);
    Rect b = bounds();
    // On whole pixels at scale 2.
    double x = std::round((b.midX() - s.width / 2) * 2) / 2;
    double y = std::round((b.midY() - s.height / 2) * 2) / 2;
    content_->setFrame({x, y, s.width, s.height});
}

void MRNProgressIndicatorView::loadContentImage() { loadContentImage(state_); }

void MRNProgressIndicatorView::loadContentImage(unsigned phase) {
    loadedSheet_ = sheetName(phase, style_);
    ImagePtr sheet = loadSheet(loadedSheet_);
    if (sheet && color_ && *color_ != Color::whiteColor()) sheet = sheet->filledWithColor(*color_);
    content_->layer()->setContents(sheet);
}

void MRNProgressIndicatorView::setColor(std::optional<Color> color) {
    if (color == color_) return;
    color_ = color;
    loadContentImage();
}

void MRNProgressIndicatorView::setActivityIndicatorViewStyle(int style) {
    if (style == style_) return;
    content_->layer()->removeAllAnimations();
    state_ = kNotAnimating;
    nextState_ = kNotAnimating;
    style_ = style;
    sizeToFit();
    loadContentImage();
    showFrame(0);
}

void MRNProgressIndicatorView::setHidesWhenStopped(bool h) {
    hidesWhenStopped_ = h;
    if (h && state_ == kNotAnimating && !isHidden()) setHidden(true);
}

void MRNProgressIndicatorView::showFrame(int n) {
    n = std::max(0, n);
    withoutLayerActions([&] { content_->layer()->setContentsRect(frameRect(n, 23)); });
}

AnimationPtr MRNProgressIndicatorView::frameSequence(int from, int to, int total, double rate, const std::string& title) {
    // Frames off the sheet are never shown: the ring starts at its first frame at the least.
    from = std::clamp(from, 0, total - 1);
    to = std::clamp(to, 0, total - 1);
    if (to < from) to = from;
    auto a = std::make_shared<KeyframeAnimation>();
    a->keyPath = keys::kContentsRect;
    a->timing = TimingFunction(Curve::Linear);
    a->calculationMode = KeyframeAnimation::CalculationMode::Discrete;
    const int count = to - from + 1;
    a->duration = count * (1.0 / rate);
    for (int i = from; i <= to; ++i) a->values.push_back(rectValue(frameRect(i, total)));
    for (int k = 0; k < count; ++k) a->keyTimes.push_back(double(k) / double(count));
    a->keyTimes.push_back(1);
    a->userInfo[kTitleKey] = title;
    std::weak_ptr<MRNProgressIndicatorView> weak = std::static_pointer_cast<MRNProgressIndicatorView>(shared());
    std::weak_ptr<Animation> weakA = a;
    a->onStop = [weak, weakA](bool finished) {
        auto self = weak.lock();
        auto anim = weakA.lock();
        if (self) self->animationDidStop(anim, finished);
    };
    return a;
}

void MRNProgressIndicatorView::addSequence(const AnimationPtr& a, const std::string& key) {
    auto* k = static_cast<KeyframeAnimation*>(a.get());
    content_->layer()->addAnimation(a, key);
    // The last frame stays when the sequence ends.
    const AnimValue& last = k->values.back();
    withoutLayerActions([&] { content_->layer()->setContentsRect({last[0], last[1], last[2], last[3]}); });
}

AnimationPtr MRNProgressIndicatorView::fadeOut() {
    auto a = std::make_shared<BasicAnimation>();
    a->keyPath = keys::kOpacity;
    a->from = AnimValue{1};
    a->to = AnimValue{0};
    a->duration = 0.5;
    a->userInfo[kTitleKey] = "fade-out";
    std::weak_ptr<MRNProgressIndicatorView> weak = std::static_pointer_cast<MRNProgressIndicatorView>(shared());
    std::weak_ptr<Animation> weakA = a;
    a->onStop = [weak, weakA](bool finished) {
        if (auto self = weak.lock()) self->animationDidStop(weakA.lock(), finished);
    };
    return a;
}

namespace {
void setOpacityNow(Layer& l, double o) {
    withoutLayerActions([&] { l.setOpacity(o); });
}
}  // namespace

void MRNProgressIndicatorView::spinUp() {
    spinUpProgress_ = 0;
    state_ = kBeginning;
    nextState_ = kIndeterminateRotating;
    showFrame(0);
    setOpacityNow(*content_->layer(), 1);
    auto up = frameSequence(0, 7, 23, 15, "spin-up");
    auto spin = frameSequence(8, 22, 23, 15, "spin");
    spin->repeatCount = 1;
    // "spin" follows "spin-up" at once and shows nothing before it begins. The end of "spin-up"
    // moves the machine on, which puts a fresh revolution in the queued one's place. Frame 0
    // stays the model value: nothing here keeps a last frame.
    spin->beginTime = mediaTime() + up->duration;
    spin->fillMode = Animation::FillMode::Removed;
    content_->layer()->addAnimation(up, "spin-up");
    content_->layer()->addAnimation(spin, "spin");
}

void MRNProgressIndicatorView::dropQueuedSpin() {
    // The revolution queued behind the spin-up only belongs to the rotating phase; anywhere else
    // it would show spinner frames over the next sheet and end the next phase early. Its removal
    // must not call back into the machine.
    auto& layer = *content_->layer();
    if (auto spin = layer.animation("spin")) {
        spin->onStop = nullptr;
        layer.removeAnimation("spin");
    }
}

void MRNProgressIndicatorView::spinNow() {
    spinUpProgress_ = 1;
    state_ = kIndeterminateRotating;
    nextState_ = kIndeterminateRotating;
    setOpacityNow(*content_->layer(), 1);
    auto spin = frameSequence(8, 22, 23, 15, "spin");
    spin->repeatCount = 1;
    addSequence(spin, "spin");
}

void MRNProgressIndicatorView::transitionToDeterminate() {
    nextState_ = kDeterminateRotating;
    loadContentImage();
    addSequence(frameSequence(0, 32, 33, 60, "transition-to-determinate"), "transition-to-determinate");
}

void MRNProgressIndicatorView::transitionToIndeterminate() {
    percentComplete_ = 0;
    previousPercentComplete_ = 0;
    loadContentImage();
    spinUp();
}

void MRNProgressIndicatorView::firstDeterminateValue() {
    nextState_ = kDeterminateRotating;
    loadContentImage();
    // Integer division toward zero; the frame is never below the sheet's first.
    int from = std::max(0, previousPercentComplete_ * 135 / 100 - 1);
    int to = std::max(0, percentComplete_ * 135 / 100 - 1);
    auto a = frameSequence(from, to, 135, 60, "spin-determinate");
    previousPercentComplete_ = percentComplete_;
    addSequence(a, "spin-determinate");
}

void MRNProgressIndicatorView::nextDeterminateValue() {
    nextState_ = kDeterminateRotating;
    if (percentComplete_ == previousPercentComplete_) return;
    // A percentage that arrives while another sheet shows (the spinner stopped or fading) winds
    // the ring on the determinate sheet, never on slivers of the spinner's.
    if (std::string_view(loadedSheet_) != sheetName(kDeterminateRotating, style_)) loadContentImage(kDeterminateRotating);
    int from = std::max(0, previousPercentComplete_ * 135 / 100 - 1);
    int to = std::max(0, percentComplete_ * 135 / 100 - 1);
    auto a = frameSequence(from, to, 135, 60, "spin-determinate");
    previousPercentComplete_ = percentComplete_;
    addSequence(a, "spin-determinate");
}

void MRNProgressIndicatorView::spinDown() {
    state_ = kEnding;
    nextState_ = kNotAnimating;
    spinUpProgress_ = 0;
    auto a = fadeOut();
    showFrame(0);
    setOpacityNow(*content_->layer(), 0);
    content_->layer()->addAnimation(a, "fade-out");
}

void MRNProgressIndicatorView::fadeDeterminateRing() {
    state_ = kFadingAway;
    nextState_ = kNotAnimating;
    auto a = fadeOut();
    setOpacityNow(*content_->layer(), 0);
    content_->layer()->addAnimation(a, "fade-out");
}

void MRNProgressIndicatorView::stopNow() {
    content_->layer()->removeAllAnimations();
    setOpacityNow(*content_->layer(), 0);
    state_ = kNotAnimating;
    nextState_ = kNotAnimating;
    spinUpProgress_ = 0;
    stopped();
}

void MRNProgressIndicatorView::stopped() {
    if (hidesWhenStopped_ && state_ == kNotAnimating) setHidden(true);
}

void MRNProgressIndicatorView::setAnimating(bool animating, bool skip, bool determinate) {
    if (determinate) {
        state_ = kDeterminateRotating;
        firstDeterminateValue();
        return;
    }
    if (!window()) {
        // Off screen nothing is added: the phases wait for the window.
        state_ = animating ? kBeginning : kNotAnimating;
        nextState_ = animating ? kIndeterminateRotating : kNotAnimating;
    }
    if (animating) {
        setHidden(false);
        switch (state_) {
            case kNotAnimating:
                if (skip) spinNow();
                else spinUp();
                break;
            case kBeginning:
            case kIndeterminateRotating: nextState_ = kIndeterminateRotating; break;
            case kEnding:
            case kFadingAway: nextState_ = kBeginning; break;
            default: break;
        }
        return;
    }
    switch (state_) {
        case kNotAnimating: nextState_ = kNotAnimating; break;
        case kBeginning:
            if (!skip && spinsDown()) nextState_ = kEnding;
            else stopNow();
            break;
        case kIndeterminateRotating:
            if (!skip && spinsDown()) spinDown();
            else stopNow();
            break;
        case kTransitioningToDeterminate:
        case kTransitioningToIndeterminate:
        case kDeterminateRotating: nextState_ = kFadingAway; break;
        default: break;
    }
}

void MRNProgressIndicatorView::setPercentComplete(int p) {
    if (p == percentComplete_) return;
    if (p < 0) {
        previousPercentComplete_ = 0;
        percentComplete_ = p;
        state_ = kIndeterminateRotating;
        loadContentImage();
        spinUp();
        return;
    }
    p = std::clamp(p, 1, 100);
    if (p == percentComplete_) return;
    if (state_ == kIndeterminateRotating || (state_ == kBeginning && nextState_ == kIndeterminateRotating)) {
        // The switch waits for the running revolution (or the spin-up) to end and then goes
        // through the transition, which loads the determinate sheet.
        percentComplete_ = p;
        nextState_ = kTransitioningToDeterminate;
        return;
    }
    if (state_ == kBeginning) {
        // A stop is due at the end of the spin-up; it wins, the percentage waits.
        percentComplete_ = p;
        return;
    }
    if (percentComplete_ >= p) previousPercentComplete_ = 0;
    percentComplete_ = p;
    nextDeterminateValue();
}

void MRNProgressIndicatorView::animationDidStop(const AnimationPtr& /*animation*/, bool finished) {
    const unsigned old = state_;
    if (old == kEnding) {
        setOpacityNow(*content_->layer(), 1);
        content_->layer()->removeAnimation("spin");
    }
    if (!finished) return;
    if (old == kBeginning && (isHidden() || nextState_ != kIndeterminateRotating)) dropQueuedSpin();
    if (isHidden()) {
        state_ = kNotAnimating;
        return;
    }
    state_ = nextState_;
    switch (state_) {
        case kNotAnimating:
            stopped();
            nextState_ = kNotAnimating;
            break;
        case kBeginning:
            stopped();
            spinUp();
            break;
        case kIndeterminateRotating: spinNow(); break;
        case kTransitioningToDeterminate: transitionToDeterminate(); break;
        case kTransitioningToIndeterminate: transitionToIndeterminate(); break;
        case kDeterminateRotating:
            if (old == kTransitioningToDeterminate) firstDeterminateValue();
            else nextDeterminateValue();
            break;
        case kEnding: spinDown(); break;
        case kFadingAway: fadeDeterminateRing(); break;
        default: break;
    }
}

void MRNProgressIndicatorView::didMoveToWindow() {
    View::didMoveToWindow();
    if (ignoreViewHierarchyChange_) return;
    if (!window()) {
        content_->layer()->removeAllAnimations();
        return;
    }
    if (!isHidden() && isAnimating() && !content_->layer()->hasAnimations()) {
        // The animations were dropped off screen: start again.
        if (state_ == kTransitioningToDeterminate || state_ == kDeterminateRotating) {
            state_ = kDeterminateRotating;
            nextState_ = kDeterminateRotating;
        } else {
            state_ = kNotAnimating;
            nextState_ = kNotAnimating;
        }
        setAnimating(true);
    }
}

std::string MRNProgressIndicatorView::phaseText(unsigned phase) {
    switch (phase) {
        case 0: return "not animating";
        case 1: return "animating (beginning)";
        case 2: return "animating indeterminate (rotating)";
        case 3: return "animating transitioning to determinate";
        case 4: return "animating transitioning to indeterminate";
        case 5: return "animating determinate (rotating)";
        case 6: return "ending animation";
        case 7: return "fading away";
        default: return "";
    }
}

std::string MRNProgressIndicatorView::description() const {
    char base[160];
    Rect f = frame();
    std::snprintf(base, sizeof base, "<%s: %p; frame = (%g %g; %g %g)>", className().c_str(), static_cast<const void*>(this),
                  f.origin.x, f.origin.y, f.size.width, f.size.height);
    return std::string(base) + " animating:" + phaseText(state_);
}

}  // namespace diagnostics
