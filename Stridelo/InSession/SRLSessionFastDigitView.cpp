/*
 * Measures where each of the ten digits sits on one laid-out line, then shows a digit by moving
 * that line sideways under a clipping view. Setting attributes renders the strip and refills the
 * table of digit boxes; choosing a digit only reads that table. The chosen digit is remembered, so
 * a new measurement or a layout pass puts the same digit back in place.
 */
#include "Stridelo/InSession/SRLSessionFastDigitView.h"

#include <cmath>
#include <limits>

#include "kestros/ui/Screen.h"

namespace stridelo {

using kestros::ui::Rect;
using kestros::ui::Size;

namespace {

constexpr const char* kDigits = "0123456789";

Rect outwardToPixels(const Rect& r, double scale) {
    double x0 = std::floor(r.minX() * scale) / scale, y0 = std::floor(r.minY() * scale) / scale;
    double x1 = std::ceil(r.maxX() * scale) / scale, y1 = std::ceil(r.maxY() * scale) / scale;
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::shared_ptr<SRLSessionFastDigitView> SRLSessionFastDigitView::create(
    const Rect& frame, std::optional<kestros::ui::TextAttributes> attributes) {
    auto view = kestros::ui::makeView<SRLSessionFastDigitView>(frame);
    view->digitsLabel_ = kestros::ui::Label::create();
    view->digitsLabel_->setBackgroundColor(kestros::ui::Color::black());
    view->setBackgroundColor(kestros::ui::Color::black());
    view->setClipsToBounds(true);
    view->addSubview(view->digitsLabel_);
    if (attributes) view->setTextAttributes(*attributes);
    return view;
}

void SRLSessionFastDigitView::setDigitsLabel(std::shared_ptr<kestros::ui::Label> label) {
    if (digitsLabel_ == label) return;
    if (digitsLabel_) digitsLabel_->removeFromSuperview();
    digitsLabel_ = std::move(label);
    if (digitsLabel_) addSubview(digitsLabel_);
}

void SRLSessionFastDigitView::setTextAttributes(const kestros::ui::TextAttributes& attributes) {
    // setDigitsLabel accepts null, and the measuring below reads the label without a check.
    if (!digitsLabel_) return;
    digitsLabel_->setAttributedText(kestros::ui::AttributedString(kDigits, attributes));
    _recalculateDigitFrames();
}

void SRLSessionFastDigitView::_recalculateDigitFrames() {
    digitsLabel_->sizeToFit();
    kestros::ui::text::LayoutOptions options;
    options.font = digitsLabel_->font();
    options.color = digitsLabel_->textColor();
    // A strip that has no width yet is laid out without a limit instead of into a width of 0.
    options.maxWidth = digitsLabel_->bounds().size.width > 0 ? digitsLabel_->bounds().size.width
                                                             : std::numeric_limits<double>::max();
    auto attributed = digitsLabel_->attributedText().value_or(kestros::ui::AttributedString(kDigits));
    auto layout = kestros::ui::text::layout(attributed, options);
    double scale = kestros::ui::Screen::main().scale();

    // Each digit's box on the line: its glyph's position to the next glyph's (the line's end for
    // the last), the line's height.
    std::vector<double> xs;
    double top = 0, height = 0, end = 0;
    if (!layout.lines.empty()) {
        const auto& line = layout.lines.front();
        top = line.top;
        height = line.height;
        end = line.width;
        for (const auto& run : line.runs)
            for (const auto& g : run.glyphs) xs.push_back(run.x + g.x);
    }
    if (xs.size() != 10) {
        // Digits that did not shape one glyph each: share the line evenly.
        xs.clear();
        for (int i = 0; i < 10; ++i) xs.push_back(end * i / 10);
    }
    largestWidth_ = 0;
    for (size_t i = 0; i < 10; ++i) {
        double right = i + 1 < 10 ? xs[i + 1] : end;
        Rect box{xs[i], top, right - xs[i], height};
        largestWidth_ = std::max(largestWidth_, box.size.width);
        digitFrames_[i] = outwardToPixels(box, scale);
    }
    // The strip still stands where the former boxes put it, so the remembered digit is placed
    // again.
    setCurrentDigit(currentDigit_);
}

void SRLSessionFastDigitView::setCurrentDigit(uint32_t digit) {
    if (digit > 9) return;
    currentDigit_ = digit;
    if (!digitsLabel_) return;
    const Rect& glyph = digitFrames_[digit];
    Rect f = digitsLabel_->frame();
    // In bounds 10 wide, a box that starts at 24 and is 8 wide gives 10 - 8 - 24 = -22, so the
    // digit covers 2 to 10.
    f.origin.x = bounds().size.width - glyph.size.width - glyph.origin.x;
    digitsLabel_->setFrame(f);
}

void SRLSessionFastDigitView::layoutSubviews() {
    View::layoutSubviews();
    // The offset depends on the width of the bounds, so a resize moves the strip even when the
    // digit stays the same.
    setCurrentDigit(currentDigit_);
}

Size SRLSessionFastDigitView::sizeThatFits(Size) const {
    return {largestWidth_, digitsLabel_ ? digitsLabel_->bounds().size.height : 0};
}

}  // namespace stridelo
