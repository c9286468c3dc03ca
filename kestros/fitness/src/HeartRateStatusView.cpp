/*
 * Shows a status image and makes it throb by animating the layer's opacity. create loads the
 * images once. After that, state and rate changes go through apply, which asks beatDuration how
 * long one beat lasts and then adds or removes the animation under a single key. stopAnimations
 * sets a flag that beatDuration honours, so state and rate may still change while stopped and take
 * effect on restartAnimations.
 */
#include "kestros/fitness/HeartRateStatusView.h"

#include <cmath>
#include <cstdio>

#include "kestros/bundle/Bundle.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/Layer.h"

namespace kestros::fitness {

namespace {

constexpr double kPulseDuration = 1.2;

// One "%03d"-style number into the format (only the first conversion is filled).
std::string frameName(const std::string& format, size_t index) {
    // "beat%03d" with index 7 gives "beat007". A format without a usable conversion comes back
    // unchanged, so each index then yields the same name.
    size_t at = format.find('%');
    if (at == std::string::npos) return format;
    size_t end = format.find('d', at);
    if (end == std::string::npos) return format;
    std::string conversion = format.substr(at, end - at + 1);
    // Only "%d", "%Nd" and "%0Nd" with at most two digits are taken: the format comes from code.
    bool plain = conversion.size() <= 5;
    for (size_t i = 1; i + 1 < conversion.size(); ++i) plain = plain && conversion[i] >= '0' && conversion[i] <= '9';
    if (!plain) return format;
    char buf[32];
    std::snprintf(buf, sizeof buf, conversion.c_str(), int(index));
    return format.substr(0, at) + buf + format.substr(end + 1);
}

}  // namespace

std::shared_ptr<HeartRateStatusView> HeartRateStatusView::create(const std::string& imageNameFormat,
                                                                  std::shared_ptr<const bundle::Bundle> bundle,
                                                                  int frameRateDivider) {
    auto v = ui::makeView<HeartRateStatusView>(ui::Rect{});
    if (frameRateDivider < 1) frameRateDivider = 1;
    if (bundle) {
        // The walk ends at the first missing image, even one that would have been dropped. With a
        // divider of 3, images 0, 3 and 6 are kept; the limit is scaled by the divider so that
        // kMaxFrames can still be reached.
        for (size_t i = 0; i < kMaxFrames * size_t(frameRateDivider); ++i) {
            auto image = ui::Image::named(frameName(imageNameFormat, i), *bundle);
            if (!image) break;
            if (i % size_t(frameRateDivider) == 0) v->frames_.push_back(image.value());
        }
    }
    if (!v->frames_.empty()) v->setImage(v->frames_.front());
    v->setUserInteractionEnabled(false);
    return v;
}

void HeartRateStatusView::setState(uint32_t state) {
    if (state == state_) return;
    state_ = state;
    apply();
}

void HeartRateStatusView::setHeartRate(double beatsPerMinute) {
    // NaN, infinite, zero and negative rates all become 0, which in state 2 means no animation.
    double rate = std::isfinite(beatsPerMinute) && beatsPerMinute > 0 ? beatsPerMinute : 0;
    if (rate == heartRate_) return;
    heartRate_ = rate;
    if (state_ == 2) apply();
}

void HeartRateStatusView::stopAnimations() {
    stopped_ = true;
    layer()->removeAnimation(kBeatAnimationKey);
}

void HeartRateStatusView::restartAnimations() {
    stopped_ = false;
    apply();
}

double HeartRateStatusView::beatDuration() const {
    if (stopped_) return 0;
    switch (state_) {
    case 1:
    case 4:
        return kPulseDuration;
    // Seconds per beat: a rate of 150 gives 0.4, while 300 is held at 240 and gives 0.25.
    case 2:
        // Rates beyond what a heart does are held at 240 so that the animation stays visible.
        return heartRate_ > 0 ? 60.0 / std::min(heartRate_, 240.0) : 0;
    default:
        return 0;
    }
}

void HeartRateStatusView::apply() {
    // State 6 dims the layer and has no beat duration, so it leaves through the early return
    // below.
    layer()->setOpacity(state_ == 6 ? 0.5 : 1.0);
    double duration = beatDuration();
    if (duration <= 0) {
        layer()->removeAnimation(kBeatAnimationKey);
        return;
    }
    auto beat = std::make_shared<ui::KeyframeAnimation>();
    beat->keyPath = ui::keys::kOpacity;
    double low = state_ == 2 ? 0.55 : 0.4;
    beat->values = {{1.0}, {low}, {1.0}};
    beat->duration = duration;
    beat->repeatCount = INFINITY;
    layer()->addAnimation(beat, kBeatAnimationKey);
}

ui::Size HeartRateStatusView::sizeThatFits(ui::Size) const {
    if (frames_.empty()) return kFallbackSize;
    return frames_.front()->size();
}

}  // namespace kestros::fitness
