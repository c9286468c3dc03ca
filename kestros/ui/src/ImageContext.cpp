/*
 * Draws shapes, gradients, images and text into a cairo bitmap that lives as long as the object,
 * and copies the pixels out as an image on request. Coordinates are in points, which the transform
 * set up at construction turns into pixels. The current path and the clip persist in one cairo
 * context between calls: a path built step by step is used up by fillPath, and the other drawing
 * calls drop it when they start their own. A clip set by clipToOval stays in force for later
 * drawing.
 */
#include "kestros/ui/ImageContext.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TextInternal.h"
#include "kestros/ui/Screen.h"

namespace kestros::ui {

struct ImageContext::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int width = 0, height = 0;
};

ImageContext::ImageContext(Size size, bool opaque, double scale)
    : impl_(std::make_unique<Impl>()), size_(size), scale_(scale > 0 ? scale : Screen::main().scale()) {
    // Sizes round up so that a partly covered pixel still exists: 10.5 points at scale 1.5 is
    // 15.75, hence 16 pixels. An empty or negative size still yields one pixel.
    impl_->width = std::clamp(int(std::ceil(std::max(0.0, size.width) * scale_)), 1, Surface::kMaxDimension);
    impl_->height = std::clamp(int(std::ceil(std::max(0.0, size.height) * scale_)), 1, Surface::kMaxDimension);
    impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, impl_->width, impl_->height);
    impl_->cr = cairo_create(impl_->surface);
    // A new ARGB32 surface starts out fully transparent, so an opaque context has to be painted
    // black first.
    if (opaque) {
        cairo_set_source_rgba(impl_->cr, 0, 0, 0, 1);
        cairo_paint(impl_->cr);
    }
    cairo_scale(impl_->cr, scale_, scale_);
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
}

ImageContext::~ImageContext() {
    cairo_destroy(impl_->cr);
    cairo_surface_destroy(impl_->surface);
}

void ImageContext::moveTo(Point p) { cairo_move_to(impl_->cr, p.x, p.y); }
void ImageContext::lineTo(Point p) { cairo_line_to(impl_->cr, p.x, p.y); }

// Angles are in radians. If the path already has a current point, cairo joins it to the start of
// the arc with a straight line.
void ImageContext::addArc(Point c, double radius, double startAngle, double endAngle, bool clockwise) {
    // y points down, so increasing angles turn clockwise on screen.
    if (clockwise) cairo_arc(impl_->cr, c.x, c.y, radius, startAngle, endAngle);
    else cairo_arc_negative(impl_->cr, c.x, c.y, radius, startAngle, endAngle);
}

void ImageContext::closePath() { cairo_close_path(impl_->cr); }

void ImageContext::fillPath(Color c) {
    cairo_set_source_rgba(impl_->cr, c.red, c.green, c.blue, c.alpha);
    // Filling also clears the path, so the next shape starts from nothing.
    cairo_fill(impl_->cr);
}

void ImageContext::fillRect(const Rect& r, Color c) {
    cairo_new_path(impl_->cr);
    cairo_rectangle(impl_->cr, r.minX(), r.minY(), r.width(), r.height());
    fillPath(c);
}

void ImageContext::fillEllipse(const Rect& r, Color c) {
    cairo_t* cr = impl_->cr;
    // Done before the size check, so an empty rectangle drops the unfinished path as well.
    cairo_new_path(cr);
    if (r.width() <= 0 || r.height() <= 0) return;
    // A unit circle is stretched into the ellipse: a 40 by 20 rectangle scales it by 20 and 10.
    // Cairo transforms points as they are added and does not save the path with the state, so the
    // ellipse survives the restore.
    cairo_save(cr);
    cairo_translate(cr, r.midX(), r.midY());
    cairo_scale(cr, r.width() / 2, r.height() / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    fillPath(c);
}

void ImageContext::drawLinearGradient(const std::vector<Color>& colors, const std::vector<double>& locations,
                                      Point start, Point end, bool extendBeforeStart, bool extendAfterEnd) {
    if (colors.size() < 2) return;
    double dx = end.x - start.x, dy = end.y - start.y;
    double length2 = dx * dx + dy * dy;
    // Written as a negation so that NaN is rejected too. With start equal to end there is no axis,
    // and nothing is drawn even when both sides are extended.
    if (!(length2 > 0) || !std::isfinite(length2)) return;
    // Locations count only if there is one per colour; otherwise three colours, for example, sit
    // at 0, 0.5 and 1.
    bool evenly = locations.size() != colors.size();
    cairo_t* cr = impl_->cr;
    cairo_pattern_t* pattern = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    double last = 0;
    for (size_t i = 0; i < colors.size(); ++i) {
        double at = evenly ? double(i) / double(colors.size() - 1) : locations[i];
        // Stops may not run backwards: 0.6 followed by 0.3 becomes 0.6 twice, a hard edge. A
        // location that is not finite takes the previous stop's place.
        at = std::isfinite(at) ? std::clamp(at, last, 1.0) : last;
        last = at;
        const Color& c = colors[i];
        cairo_pattern_add_color_stop_rgba(pattern, at, c.red, c.green, c.blue, c.alpha);
    }
    // Padding continues the end colours past both ends; the clip below cuts that off on a side
    // that is not extended.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_save(cr);
    cairo_new_path(cr);
    if (!extendBeforeStart || !extendAfterEnd) {
        // Clip to the band between the lines through start and end perpendicular to the axis
        // (a half-plane on the extended side): a rectangle long enough to cover the context.
        double len = std::sqrt(length2);
        double ux = dx / len, uy = dy / len;      // along the axis
        double px = -uy, py = ux;                 // across it
        double reach = (size_.width + size_.height) * 2 + len + 1;
        // Distances along the axis count from start, so with neither side extended the band runs
        // from 0 to len.
        double from = extendBeforeStart ? -reach : 0;
        double to = extendAfterEnd ? len + reach : len;
        auto corner = [&](double a, double b) { return Point{start.x + ux * a + px * b, start.y + uy * a + py * b}; };
        Point p0 = corner(from, -reach), p1 = corner(to, -reach), p2 = corner(to, reach), p3 = corner(from, reach);
        cairo_move_to(cr, p0.x, p0.y);
        cairo_line_to(cr, p1.x, p1.y);
        cairo_line_to(cr, p2.x, p2.y);
        cairo_line_to(cr, p3.x, p3.y);
        cairo_close_path(cr);
        cairo_clip(cr);
    }
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
}

void ImageContext::clipToOval(const Rect& r) {
    cairo_t* cr = impl_->cr;
    cairo_new_path(cr);
    if (r.width() <= 0 || r.height() <= 0) {
        // An empty oval must hide everything drawn later, so an empty clip is set instead of
        // leaving the old one.
        cairo_rectangle(cr, 0, 0, 0, 0);
        cairo_clip(cr);
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, r.midX(), r.midY());
    cairo_scale(cr, r.width() / 2, r.height() / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    // Cairo intersects the new clip with the current one, so repeated calls can only narrow the
    // drawable area.
    cairo_clip(cr);
}

void ImageContext::drawImage(const Image& image, const Rect& r, BlendMode mode, double alpha) {
    const Surface& s = image.surface();
    if (s.width <= 0 || s.height <= 0 || r.isEmpty()) return;
    cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
    cairo_surface_flush(src);
    unsigned char* dst = cairo_image_surface_get_data(src);
    int stride = cairo_image_surface_get_stride(src);
    // Rows are copied one at a time because cairo's stride may be wider than the row's own pixels.
    for (int y = 0; y < s.height; ++y)
        std::memcpy(dst + size_t(y) * size_t(stride), &s.pixels[size_t(y) * size_t(s.width)], size_t(s.width) * 4);
    // Cairo must be told that its pixels were written directly, or it may go on using stale cached
    // contents.
    cairo_surface_mark_dirty(src);
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
    // The clip also confines Copy mode: the pattern is transparent beyond the image, and the
    // SOURCE operator would otherwise erase the rest of the context.
    cairo_clip(cr);
    cairo_translate(cr, r.minX(), r.minY());
    cairo_scale(cr, r.width() / s.width, r.height() / s.height);
    cairo_filter_t filter = CAIRO_FILTER_BILINEAR;
    if (quality_ == InterpolationQuality::None) filter = CAIRO_FILTER_NEAREST;
    else if (quality_ == InterpolationQuality::High) filter = CAIRO_FILTER_BEST;
    // Made here, not read back with cairo_get_source: a context in error hands out a new pattern
    // that nobody would free.
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(src);
    cairo_pattern_set_filter(pattern, filter);
    cairo_set_source(cr, pattern);
    if (mode == BlendMode::Copy) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint_with_alpha(cr, std::clamp(alpha, 0.0, 1.0));
    // Restoring drops the context's hold on the pattern, so the two calls after it release the
    // last references to the temporary copy.
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(src);
}

void ImageContext::drawText(const std::string& s, const Rect& r, const Font& font, Color color,
                            TextAlignment alignment) {
    text::LayoutOptions o;
    o.font = font;
    o.color = color;
    o.maxLines = 1;
    o.lineBreakMode = LineBreakMode::Clip;
    text::TextLayout l = text::layout(s, o);
    cairo_save(impl_->cr);
    cairo_new_path(impl_->cr);
    text::detail::drawLayout(impl_->cr, l, r.origin, r.width(), alignment);
    cairo_restore(impl_->cr);
}

ImagePtr ImageContext::image() const {
    // Pending drawing has to reach memory before the pixels are read. They are copied, so later
    // drawing leaves the returned image unchanged.
    cairo_surface_flush(impl_->surface);
    Surface s = Surface::make(impl_->width, impl_->height);
    const unsigned char* src = cairo_image_surface_get_data(impl_->surface);
    int stride = cairo_image_surface_get_stride(impl_->surface);
    for (int y = 0; y < impl_->height; ++y)
        std::memcpy(&s.pixels[size_t(y) * size_t(impl_->width)], src + size_t(y) * size_t(stride),
                    size_t(impl_->width) * 4);
    return Image::fromSurface(std::move(s), scale_);
}

}  // namespace kestros::ui
