#include "Stridelo/Setup/SRLSessionFloppyLabelView.h"

#include <algorithm>
#include <cmath>

#include "kestros/ui/Image.h"
#include "kestros/ui/PixelGeometry.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SnapshotView.h"

namespace stridelo {

using kestros::ui::Rect;
using kestros::ui::Size;

std::shared_ptr<SRLSessionFloppyLabelView> SRLSessionFloppyLabelView::create(const Rect& frame) {
    auto view = kestros::ui::makeView<SRLSessionFloppyLabelView>(frame);
    auto label = kestros::ui::Label::create();
    // Opaque: the slices are cut from a snapshot on the app's black background.
    label->setBackgroundColor(kestros::ui::Color::black());
    view->label_ = label;
    view->addSubview(label);
    view->setClipsToBounds(false);
    return view;
}

void SRLSessionFloppyLabelView::setLabel(std::shared_ptr<kestros::ui::Label> label) {
    if (label == label_) return;
    if (label_) label_->removeFromSuperview();
    label_ = std::move(label);
    if (label_) {
        label_->setText(text_);
        addSubview(label_);
    }
    hasValidSnapshotViews_ = false;
    setNeedsLayout();
}

void SRLSessionFloppyLabelView::setText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    if (label_) label_->setText(text_);
    hasValidSnapshotViews_ = false;
    setNeedsLayout();
}

Rect SRLSessionFloppyLabelView::_labelTargetFrame() const {
    Size size = label_ ? label_->sizeThatFits({}) : Size{};
    // Scale 0: the main screen's.
    return kestros::ui::rectCenteredIntegralRect({{0, 0}, size}, bounds(), 0);
}

void SRLSessionFloppyLabelView::layoutSubviews() {
    View::layoutSubviews();
    if (!label_) return;
    label_->sizeToFit();
    // During a transition the characters stand in for the label, which stays where it was.
    if (!hasEnteredFloppyTransition_) label_->setFrame(_labelTargetFrame());
}

void SRLSessionFloppyLabelView::enterFloppyTransition() {
    setClipsToBounds(true);
    if (!label_ || label_->text().empty()) return;
    if (hasValidSnapshotViews_) {
        for (auto& v : snapshotViews_) addSubview(v);
    } else {
        rebuildSnapshotViews();
    }
    label_->setHidden(true);
    hasEnteredFloppyTransition_ = true;
}

void SRLSessionFloppyLabelView::rebuildSnapshotViews() {
    for (auto& v : snapshotViews_) v->removeFromSuperview();
    snapshotViews_.clear();

    label_->sizeToFit();
    // The label is opaque (black), so the snapshot needs no background of its own.
    auto snapshotView = kestros::ui::SnapshotView::ofView(*label_, true);
    if (!snapshotView || !snapshotView->image()) return;
    const kestros::ui::ImagePtr snapshot = snapshotView->image();
    const double scale = snapshot->scale();

    const auto& font = label_->font();
    std::string text = label_->text();
    double w = kestros::ui::text::advance(text, font);
    double h = kestros::ui::text::lineHeight(font);
    // One slice per grapheme cluster, from the end: cutting between code units would split
    // surrogate pairs and combining marks. Bounded by the text's length.
    for (size_t guard = text.size(); !text.empty() && guard > 0; --guard) {
        size_t cut = kestros::ui::text::previousCharacterBoundary(text, text.size());
        std::string prefix = text.substr(0, cut);
        double p = kestros::ui::text::advance(prefix, font);
        double c = w - p;
        // Kerning between clusters can make a slice empty or negative: no view for it.
        if (c > 0) {
            // Whole pixels, so that neighbouring slices meet without overlapping.
            const double px = std::round(p * scale);
            const double pw = std::round((p + c) * scale) - px;
            if (auto slice = snapshot->croppedToPixelRect({px, 0, pw, std::round(h * scale)})) {
                auto view = kestros::ui::ImageView::create(slice);
                view->setFrame({p, 0, c, h});
                addSubview(view);
                snapshotViews_.insert(snapshotViews_.begin(), view);
            }
        }
        w = p;
        text = std::move(prefix);
    }
    hasValidSnapshotViews_ = true;
}

void SRLSessionFloppyLabelView::setFloppyTransitionPercentageComplete(double percentage) {
    Rect target = _labelTargetFrame();
    double height = bounds().size.height;
    double n = double(snapshotViews_.size());
    double t = percentage > 50 ? percentage - 50 : 0;
    double f = 1 - t / 50;
    double x = target.origin.x;
    for (size_t i = 0; i < snapshotViews_.size(); ++i) {
        auto& v = snapshotViews_[i];
        double k = std::max(0.0, f - (0.2 / n) * (n - double(i)));
        double width = v->frame().size.width;
        v->setFrame({x, target.origin.y + (height - target.origin.y) * k, width, target.size.height});
        x += width;
    }
}

void SRLSessionFloppyLabelView::endFloppyTransition() {
    for (auto& v : snapshotViews_) v->removeFromSuperview();
    hasEnteredFloppyTransition_ = false;
    if (label_) label_->setHidden(false);
    setClipsToBounds(false);
}

}  // namespace stridelo
