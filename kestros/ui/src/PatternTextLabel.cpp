#include "kestros/ui/PatternTextLabel.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TextInternal.h"
#include "kestros/ui/Screen.h"

namespace kestros::ui {

namespace {

cairo_surface_t* surfaceOf(const Surface& s) {
    cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
    cairo_surface_flush(cs);
    unsigned char* dst = cairo_image_surface_get_data(cs);
    const int stride = cairo_image_surface_get_stride(cs);
    for (int y = 0; y < s.height; ++y)
        std::memcpy(dst + size_t(y) * size_t(stride), &s.pixels[size_t(y) * size_t(s.width)], size_t(s.width) * 4);
    cairo_surface_mark_dirty(cs);
    return cs;
}

// The laid-out text as the renderer places a label's text (centred vertically in the bounds),
// its ink filled with the pattern repeated from the top-left corner.
ImagePtr drawFilled(const text::TextLayout& layout, Size size, TextAlignment alignment, const Image& pattern,
                    double scale) {
    const int w = std::clamp(int(std::ceil(size.width * scale)), 1, Surface::kMaxDimension);
    const int h = std::clamp(int(std::ceil(size.height * scale)), 1, Surface::kMaxDimension);

    // The glyphs' coverage first, then the pattern painted through it.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* mc = cairo_create(mask);
    cairo_scale(mc, scale, scale);
    text::detail::drawLayout(mc, layout, {0, (size.height - layout.size.height) / 2}, size.width, alignment);
    cairo_destroy(mc);
    cairo_surface_flush(mask);

    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    cairo_surface_t* tile = surfaceOf(pattern.surface());
    cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    // Pattern space is the tile's pixels; device space is this image's pixels.
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, pattern.scale() / scale, pattern.scale() / scale);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_destroy(cr);
    cairo_pattern_destroy(p);
    cairo_surface_destroy(tile);
    cairo_surface_destroy(mask);
    cairo_surface_flush(out);

    Surface s = Surface::make(w, h);
    const unsigned char* src = cairo_image_surface_get_data(out);
    const int stride = cairo_image_surface_get_stride(out);
    for (int y = 0; y < h; ++y) std::memcpy(&s.pixels[size_t(y) * size_t(w)], src + size_t(y) * size_t(stride), size_t(w) * 4);
    cairo_surface_destroy(out);
    return Image::fromSurface(std::move(s), scale);
}

}  // namespace

std::shared_ptr<PatternTextLabel> PatternTextLabel::create(const Rect& frame, std::string text) {
    auto l = makeView<PatternTextLabel>(frame);
    // The drawn text is exactly the bounds' size at the screen's scale: placed, never stretched.
    l->setContentMode(ContentMode::TopLeft);
    l->setText(std::move(text));
    return l;
}

void PatternTextLabel::setTextPatternImage(ImagePtr image) {
    pattern_ = std::move(image);
    redraw();
}

void PatternTextLabel::setText(std::string t) {
    Label::setText(std::move(t));
    redraw();
}
void PatternTextLabel::setAttributedText(AttributedString s) {
    Label::setAttributedText(std::move(s));
    redraw();
}
void PatternTextLabel::setFont(Font f) {
    Label::setFont(std::move(f));
    redraw();
}
void PatternTextLabel::setTextColor(Color c) {
    Label::setTextColor(c);
    redraw();
}
void PatternTextLabel::setTextAlignment(TextAlignment a) {
    Label::setTextAlignment(a);
    redraw();
}
void PatternTextLabel::setNumberOfLines(int n) {
    Label::setNumberOfLines(n);
    redraw();
}
void PatternTextLabel::setLineBreakMode(LineBreakMode m) {
    Label::setLineBreakMode(m);
    redraw();
}
void PatternTextLabel::setAdjustsFontSizeToFitWidth(bool a) {
    Label::setAdjustsFontSizeToFitWidth(a);
    redraw();
}
void PatternTextLabel::setMinimumScaleFactor(double f) {
    Label::setMinimumScaleFactor(f);
    redraw();
}
void PatternTextLabel::setLineSpacing(double s) {
    Label::setLineSpacing(s);
    redraw();
}
void PatternTextLabel::setLetterSpacing(double k) {
    Label::setLetterSpacing(k);
    redraw();
}

void PatternTextLabel::boundsSizeChanged(Size oldSize) {
    Label::boundsSizeChanged(oldSize);
    redraw();
}

void PatternTextLabel::redraw() {
    const bool filled = pattern_ && pattern_->surface().width > 0 && pattern_->surface().height > 0;
    if (!filled) {
        // Label's own text in its colour again: setting the colour lays the text out anew.
        layer()->setContents(nullptr);
        if (!layer()->text() && !text().empty()) Label::setTextColor(textColor());
        return;
    }
    const auto& laid = textLayout();
    const Size size = bounds().size;
    // The contents stand for the text: the renderer draws the layer's text on top otherwise.
    layer()->setText(std::nullopt);
    if (!laid || laid->lines.empty() || !(size.width > 0) || !(size.height > 0)) {
        layer()->setContents(nullptr);
        return;
    }
    layer()->setContents(drawFilled(*laid, size, textAlignment(), *pattern_, Screen::main().scale()));
}

}  // namespace kestros::ui
