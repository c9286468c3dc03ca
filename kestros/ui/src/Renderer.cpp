/*
 * Paints a tree of layers with cairo into a bitmap in memory, which can then be written as a PNG
 * or compared with a stored one. renderWith checks the size, prepares the canvas and copies the
 * pixels out; the drawing is passed to it as a callback. drawLayer deals with a layer's place,
 * opacity, mask and blending, then has its content painted, directly or through a bitmap, and that
 * content step calls drawLayer again for the sublayers. The presentation flag travels down the
 * whole recursion and picks the presentation values over the model ones.
 */
#include "kestros/ui/Renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TextInternal.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Shape.h"
#include "kestros/ui/View.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {

namespace {

// Only adds the outline to the path; the caller fills, strokes or clips it. The radius is held to
// half the shorter side, so a 40 by 10 box with radius 20 gets 5.
void roundedRect(cairo_t* cr, const Rect& r, double radius) {
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    if (radius <= 0) {
        cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
        return;
    }
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    // Without a new sub-path cairo would draw a line from the current point to the first arc. The
    // straight sides come from cairo joining each arc to the one before.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// The pixels are copied unconverted, so cairo reads them as its ARGB32: native-endian 32-bit
// values with premultiplied alpha. Rows are copied singly because cairo's stride may be wider than
// the row. The caller destroys the result.
cairo_surface_t* toCairo(const Surface& s) {
    cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
    cairo_surface_flush(cs);
    unsigned char* dst = cairo_image_surface_get_data(cs);
    int stride = cairo_image_surface_get_stride(cs);
    for (int y = 0; y < s.height; ++y)
        std::memcpy(dst + size_t(y) * size_t(stride), &s.pixels[size_t(y) * size_t(s.width)], size_t(s.width) * 4);
    // Cairo has to be told that its pixels were written directly, or it may go on using what it
    // had cached.
    cairo_surface_mark_dirty(cs);
    return cs;
}

// Nine patches: the corners at their own size, the edges stretched along, the middle both ways.
void drawStretched(cairo_t* cr, const Image& image, const Rect& box) {
    const Size is = image.size();
    const EdgeInsets& in = image.capInsets();
    // A box smaller than the caps shrinks them alike rather than overlapping them.
    const double kx = in.left + in.right > box.width() ? box.width() / (in.left + in.right) : 1;
    const double ky = in.top + in.bottom > box.height() ? box.height() / (in.top + in.bottom) : 1;
    // Four edges on each axis bound three columns and three rows, in the image's points for the
    // source and in the caller's space for the destination.
    const double srcX[4] = {0, in.left, is.width - in.right, is.width};
    const double srcY[4] = {0, in.top, is.height - in.bottom, is.height};
    // With left and right caps of 10 in a box 10 wide, kx is 0.5: each cap is drawn 5 wide and the
    // middle column has no width.
    const double dstX[4] = {box.minX(), box.minX() + in.left * kx, box.maxX() - in.right * kx, box.maxX()};
    const double dstY[4] = {box.minY(), box.minY() + in.top * ky, box.maxY() - in.bottom * ky, box.maxY()};
    cairo_surface_t* cs = toCairo(image.surface());
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const double sw = srcX[col + 1] - srcX[col], sh = srcY[row + 1] - srcY[row];
            const double dw = dstX[col + 1] - dstX[col], dh = dstY[row + 1] - dstY[row];
            // Empty patches are left out, which also keeps the scale below from dividing by zero
            // or becoming singular.
            if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
            cairo_save(cr);
            cairo_rectangle(cr, dstX[col], dstY[row], dw, dh);
            cairo_clip(cr);
            cairo_translate(cr, dstX[col], dstY[row]);
            // From here one unit is one image pixel. A patch 10 points wide at image scale 2 has
            // 20 pixels; drawn 30 wide, the factor is 30 / 10 / 2 = 1.5.
            cairo_scale(cr, dw / sw / image.scale(), dh / sh / image.scale());
            // Each patch is its own padded surface, so stretching never blends in a neighbour's pixels.
            const double k = image.scale();
            cairo_surface_t* patch = cairo_surface_create_for_rectangle(cs, srcX[col] * k, srcY[row] * k, sw * k, sh * k);
            cairo_pattern_t* p = cairo_pattern_create_for_surface(patch);
            cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
            cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
            cairo_set_source(cr, p);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_pattern_destroy(p);
            cairo_surface_destroy(patch);
        }
    // Cairo counts references, so these destroy calls only give up the ones taken here; each
    // pattern and patch holds what it is built on for as long as it needs it.
    cairo_surface_destroy(cs);
}

void drawImage(cairo_t* cr, const Image& image, const Rect& box, ContentMode mode) {
    const Surface& s = image.surface();
    if (s.width <= 0 || s.height <= 0 || box.isEmpty()) return;
    // The caps matter only when the image is stretched to the box; the other modes draw a
    // resizable image whole.
    if (image.isResizable() && mode == ContentMode::ScaleToFill) return drawStretched(cr, image, box);
    Size is = image.size();
    double sx = box.width() / is.width, sy = box.height() / is.height;
    Rect dst = box;
    switch (mode) {
        case ContentMode::ScaleToFill: break;
        case ContentMode::ScaleAspectFit:
        case ContentMode::ScaleAspectFill: {
            // A 100 by 50 image in a 60 by 60 box has sx 0.6 and sy 1.2. Fit takes 0.6 and gives
            // 60 by 30; fill takes 1.2 and gives 120 by 60, centred, with 30 cut off at each side.
            double k = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            sx = sy = k;
            dst = {box.midX() - is.width * k / 2, box.midY() - is.height * k / 2, is.width * k, is.height * k};
            break;
        }
        case ContentMode::Center:
            sx = sy = 1;
            dst = {box.midX() - is.width / 2, box.midY() - is.height / 2, is.width, is.height};
            break;
        case ContentMode::TopLeft:
            sx = sy = 1;
            dst = {box.minX(), box.minY(), is.width, is.height};
            break;
    }
    cairo_surface_t* cs = toCairo(s);
    cairo_save(cr);
    // Fill, Center and TopLeft can give a destination larger than the box, so drawing is clipped
    // to the box and not to dst.
    cairo_rectangle(cr, box.minX(), box.minY(), box.width(), box.height());
    cairo_clip(cr);
    cairo_translate(cr, dst.minX(), dst.minY());
    // sx and sy are per point while the surface is measured in pixels, hence the division by the
    // image's scale.
    cairo_scale(cr, sx / image.scale(), sy / image.scale());
    // The pattern is made here rather than read back with cairo_get_source, which hands a context in
    // error a new pattern of its own that nobody would free.
    cairo_pattern_t* p = cairo_pattern_create_for_surface(cs);
    cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(p);
    cairo_surface_destroy(cs);
}

// Replaces the context's current path and leaves the new one there for the caller to fill or
// stroke.
void tracePath(cairo_t* cr, const BezierPath& path) {
    cairo_new_path(cr);
    for (const auto& e : path.elements()) {
        switch (e.kind) {
            case BezierPath::ElementKind::MoveTo: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
            case BezierPath::ElementKind::LineTo: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
            case BezierPath::ElementKind::CurveTo:
                cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
                break;
            case BezierPath::ElementKind::Close: cairo_close_path(cr); break;
        }
    }
}

// The part of the flattened path from fraction a to fraction b of its length, as open polylines.
void traceStrokeRange(cairo_t* cr, const BezierPath& path, double a, double b) {
    // The context is used to flatten the curves into straight segments and is then emptied, so
    // that only the wanted part ends up in it. On failure it stays empty and the caller's stroke
    // draws nothing.
    tracePath(cr, path);
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    cairo_new_path(cr);
    if (!flat || flat->status != CAIRO_STATUS_SUCCESS) {
        if (flat) cairo_path_destroy(flat);
        return;
    }
    // Polylines with their lengths.
    std::vector<std::vector<Point>> lines;
    Point startPt{};
    // Each cairo entry is a header followed by its points, and header.length counts both; d[1] is
    // therefore the first point.
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const cairo_path_data_t* d = &flat->data[i];
        switch (d->header.type) {
            case CAIRO_PATH_MOVE_TO:
                startPt = {d[1].point.x, d[1].point.y};
                lines.push_back({startPt});
                break;
            case CAIRO_PATH_LINE_TO:
                if (lines.empty()) lines.push_back({});
                lines.back().push_back({d[1].point.x, d[1].point.y});
                break;
            case CAIRO_PATH_CLOSE_PATH:
                // The closing side is added as a real segment so that it counts towards the length
                // and can be drawn in part.
                if (!lines.empty()) lines.back().push_back(startPt);
                break;
            default: break;
        }
    }
    cairo_path_destroy(flat);
    double total = 0;
    for (const auto& l : lines)
        for (size_t i = 1; i < l.size(); ++i) total += std::hypot(l[i].x - l[i - 1].x, l[i].y - l[i - 1].y);
    if (total <= 0) return;
    // Lengths run on across all the polylines. For two lines of 10 with a = 0.25 and b = 0.75 the
    // range is 5 to 15: the second half of the first line and the first half of the second.
    const double from = a * total, to = b * total;
    double at = 0;
    for (const auto& l : lines) {
        bool drawing = false;
        for (size_t i = 1; i < l.size(); ++i) {
            double len = std::hypot(l[i].x - l[i - 1].x, l[i].y - l[i - 1].y);
            double s0 = at, s1 = at + len;
            at = s1;
            // Segments outside the range are passed over, and the next one drawn then starts with
            // a move instead of being joined across the gap.
            if (s1 < from || s0 > to || len <= 0) {
                drawing = false;
                continue;
            }
            // Fractions of this segment that lie in the range. For a segment from 10 to 30 and a
            // range of 15 to 25, u0 is 0.25 and u1 is 0.75.
            double u0 = std::max(0.0, (from - s0) / len), u1 = std::min(1.0, (to - s0) / len);
            Point p0{l[i - 1].x + (l[i].x - l[i - 1].x) * u0, l[i - 1].y + (l[i].y - l[i - 1].y) * u0};
            Point p1{l[i - 1].x + (l[i].x - l[i - 1].x) * u1, l[i - 1].y + (l[i].y - l[i - 1].y) * u1};
            if (!drawing) cairo_move_to(cr, p0.x, p0.y);
            cairo_line_to(cr, p1.x, p1.y);
            drawing = true;
        }
    }
}

void drawShape(cairo_t* cr, const ShapeLayer& shape, bool presentation) {
    std::optional<BezierPath> path = presentation ? shape.presentationPath() : shape.path();
    if (!path) return;
    // The fill goes first so that the stroke lies over it, and it covers the whole path whatever
    // the stroke's start and end are.
    if (shape.fillColor() && shape.fillColor()->alpha > 0) {
        tracePath(cr, *path);
        cairo_set_fill_rule(cr, shape.fillRule() == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        setColor(cr, *shape.fillColor());
        cairo_fill(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }
    const double width = presentation ? shape.presentationLineWidth() : shape.lineWidth();
    // Written as !(width > 0) so that a NaN width is turned away too.
    if (!shape.strokeColor() || shape.strokeColor()->alpha <= 0 || !(width > 0)) return;
    double a = std::clamp(presentation ? shape.presentationStrokeStart() : shape.strokeStart(), 0.0, 1.0);
    double b = std::clamp(presentation ? shape.presentationStrokeEnd() : shape.strokeEnd(), 0.0, 1.0);
    if (b <= a) return;
    // A full stroke uses the original path, which keeps the join where a closed path meets itself;
    // the open polylines of a partial stroke have ends there.
    if (a <= 0 && b >= 1) tracePath(cr, *path);
    else traceStrokeRange(cr, *path, a, b);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, shape.lineCap() == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                           : shape.lineCap() == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, shape.lineJoin() == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                            : shape.lineJoin() == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                  : CAIRO_LINE_JOIN_MITER);
    setColor(cr, *shape.strokeColor());
    cairo_stroke(cr);
    // Back to cairo's defaults, because the layer's contents and text are drawn next in the same
    // context.
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
}

void drawGradient(cairo_t* cr, const GradientLayer& g, const Rect& box) {
    const auto& colors = g.colors();
    if (colors.empty() || box.isEmpty()) return;
    // Start and end points are fractions of the box, so (0, 0) to (1, 1) runs from its top left to
    // its bottom right.
    cairo_pattern_t* p = cairo_pattern_create_linear(box.minX() + g.startPoint().x * box.width(),
                                                     box.minY() + g.startPoint().y * box.height(),
                                                     box.minX() + g.endPoint().x * box.width(),
                                                     box.minY() + g.endPoint().y * box.height());
    for (size_t i = 0; i < colors.size(); ++i) {
        // Colours without a location of their own are placed by index: three of them fall at 0,
        // 0.5 and 1. A single colour sits at 0 and, as cairo pads gradients by default, fills the
        // box.
        double at = i < g.locations().size() ? g.locations()[i]
                                             : (colors.size() == 1 ? 0 : double(i) / double(colors.size() - 1));
        cairo_pattern_add_color_stop_rgba(p, at, colors[i].red, colors[i].green, colors[i].blue, colors[i].alpha);
    }
    cairo_set_source(cr, p);
    cairo_rectangle(cr, box.minX(), box.minY(), box.width(), box.height());
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// The contents' part named by the unit rectangle (a sprite sheet's frame), filling the box.
void drawContentsPart(cairo_t* cr, const Image& image, const Rect& box, const Rect& unit, ContentMode mode) {
    // The usual case of the whole image needs no cropped copy.
    if (unit == Rect{0, 0, 1, 1}) return drawImage(cr, image, box, mode);
    const Surface& s = image.surface();
    // For a 400 by 200 pixel sheet, a unit rectangle at (0.25, 0.5) sized 0.25 by 0.5 names the
    // 100 by 100 pixels at (100, 100).
    Rect pixels{unit.minX() * s.width, unit.minY() * s.height, unit.width() * s.width, unit.height() * s.height};
    if (!(pixels.width() > 0 && pixels.height() > 0)) return;
    ImagePtr part = image.croppedToPixelRect(pixels);
    if (part) drawImage(cr, *part, box, mode);
}

// Text is centred vertically in the layer's bounds, each line placed by the alignment. Content
// set without a layout (lines only) is laid out here in its font.
void drawText(cairo_t* cr, const TextContent& t, const Rect& box) {
    std::shared_ptr<const text::TextLayout> layout = t.layout;
    if (!layout) {
        if (t.lines.empty()) return;
        std::string joined;
        for (const auto& l : t.lines) joined += (joined.empty() ? "" : "\n") + l;
        text::LayoutOptions o;
        o.font = t.font;
        o.color = t.color;
        // The layout made here is not stored in the content, so such text is laid out again at
        // each draw.
        layout = std::make_shared<text::TextLayout>(text::layout(joined, o));
    }
    // Text taller than the box sticks out equally above and below: a layout 30 high in a box 20
    // high starts 5 above it.
    Point origin{box.minX(), box.minY() + (box.height() - layout->size.height) / 2};
    text::detail::drawLayout(cr, *layout, origin, box.width(), t.alignment);
}

// Declared ahead because drawLayer and these two call each other to walk down the tree.
void drawLayerContent(cairo_t* cr, const Layer& layer, const LayerState& st, bool presentation);
void drawRasterized(cairo_t* cr, const Layer& layer, const LayerState& st, bool presentation);

void drawLayer(cairo_t* cr, const Layer& layer, bool presentation, bool root) {
    // The root is drawn even when hidden: a window not yet shown can still be looked at.
    if (layer.isHidden() && !root) return;
    LayerState st = presentation ? layer.presentation() : layer.model();
    // Opacity applies to the subtree as a whole, so the sublayers can be skipped along with the
    // layer.
    if (st.opacity <= 0) return;
    cairo_save(cr);
    if (root) {
        // The root's own position and transform are left out: the corner of its bounds lands on
        // the corner of the canvas, wherever it sits in its superlayer.
        cairo_translate(cr, -st.bounds.origin.x, -st.bounds.origin.y);
    } else {
        AffineTransform m = layer.transformToSuperlayer(presentation);
        cairo_matrix_t cm, ctm, next;
        cairo_matrix_init(&cm, m.a, m.b, m.c, m.d, m.tx, m.ty);
        cairo_get_matrix(cr, &ctm);
        // The same product cairo_transform would form, worked out beforehand so that it can be
        // tested without touching the context.
        cairo_matrix_multiply(&next, &cm, &ctm);
        // A layer scaled to nothing covers no pixel, and a singular matrix would put the context in
        // error for good, leaving every layer after it undrawn.
        const double det = next.xx * next.yy - next.yx * next.xy;
        if (!std::isfinite(det) || det == 0) {
            cairo_restore(cr);
            return;
        }
        cairo_transform(cr, &cm);
    }
    const bool masked = layer.mask() != nullptr;
    const bool burn = layer.compositingFilter() == kColorBurnBlendMode;
    // The subtree is painted into a group and composited once. If two overlapping opaque sublayers
    // were each painted at 0.5 instead, their overlap would come out at 0.75. Masking and blending
    // likewise need the finished picture.
    bool group = st.opacity < 1 || masked || burn;
    if (group) cairo_push_group(cr);
    if (layer.shouldRasterize())
        drawRasterized(cr, layer, st, presentation);
    else
        drawLayerContent(cr, layer, st, presentation);
    if (group) {
        cairo_pattern_t* content = cairo_pop_group(cr);
        if (burn) cairo_set_operator(cr, CAIRO_OPERATOR_COLOR_BURN);
        if (masked) {
            // The mask is drawn in this layer's bounds space; its alpha lets the content through.
            cairo_push_group(cr);
            // Drawn as a non-root layer, so the mask's own transform places it. A hidden or fully
            // transparent mask leaves this group empty and so hides the content.
            drawLayer(cr, *layer.mask(), presentation, false);
            cairo_pattern_t* mask = cairo_pop_group(cr);
            // The masked content gets a group of its own because cairo_mask takes no overall
            // opacity; the opacity is applied when that group is painted.
            cairo_push_group(cr);
            cairo_set_source(cr, content);
            cairo_mask(cr, mask);
            cairo_pattern_destroy(mask);
            cairo_pattern_t* maskedContent = cairo_pop_group(cr);
            cairo_set_source(cr, maskedContent);
            cairo_paint_with_alpha(cr, st.opacity);
            cairo_pattern_destroy(maskedContent);
        } else {
            cairo_set_source(cr, content);
            cairo_paint_with_alpha(cr, st.opacity);
        }
        cairo_pattern_destroy(content);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    cairo_restore(cr);
}

// The layer's own drawing and its sublayers', in its bounds space (opacity is the caller's).
void drawLayerContent(cairo_t* cr, const Layer& layer, const LayerState& st, bool presentation) {
    Rect box = st.bounds;
    // Painting runs from back to front: background, own content, sublayers, border. The background
    // follows the corner radius even when the layer does not clip.
    if (st.backgroundColor && st.backgroundColor->alpha > 0) {
        roundedRect(cr, box, st.cornerRadius);
        setColor(cr, *st.backgroundColor);
        cairo_fill(cr);
    }
    // This save confines the clip to the content and sublayers; the border is drawn after the
    // matching restore and lies over them unclipped.
    cairo_save(cr);
    if (layer.masksToBounds()) {
        roundedRect(cr, box, st.cornerRadius);
        cairo_clip(cr);
    }
    // The kinds of content are not exclusive: a gradient or shape layer may also have contents and
    // text, painted over it in this order.
    if (auto* g = dynamic_cast<const GradientLayer*>(&layer)) drawGradient(cr, *g, box);
    if (auto* shape = dynamic_cast<const ShapeLayer*>(&layer)) drawShape(cr, *shape, presentation);
    if (layer.contents()) drawContentsPart(cr, *layer.contents(), box, st.contentsRect, layer.contentMode());
    if (layer.text()) drawText(cr, *layer.text(), box);
    // Later sublayers cover earlier ones.
    for (const auto& sub : layer.sublayers()) drawLayer(cr, *sub, presentation, false);
    cairo_restore(cr);
    if (st.borderWidth > 0) {
        // A stroke is centred on its path, so insetting by half its width keeps it inside the
        // bounds. With border 4 and radius 10 the path is inset by 2 with radius 8, and the outer
        // edge follows the radius of 10.
        roundedRect(cr, box.insetBy(st.borderWidth / 2, st.borderWidth / 2), std::max(0.0, st.cornerRadius - st.borderWidth / 2));
        setColor(cr, st.borderColor);
        cairo_set_line_width(cr, st.borderWidth);
        cairo_stroke(cr);
    }
}

// The subtree goes into a bitmap of the layer's bounds at its rasterisation scale, which is then
// painted over the bounds: what lies outside the bounds is cut off, and detail finer than the
// bitmap's pixels is lost, as on the device.
void drawRasterized(cairo_t* cr, const Layer& layer, const LayerState& st, bool presentation) {
    const Rect box = st.bounds;
    const double k = layer.rasterizationScale();
    // A zero, negative, infinite or NaN scale cannot size a bitmap, so the layer is drawn
    // directly.
    if (!(std::isfinite(k) && k > 0)) return drawLayerContent(cr, layer, st, presentation);
    const double wd = std::ceil(box.width() * k), hd = std::ceil(box.height() * k);
    // Empty or NaN bounds have no bitmap, and then the sublayers are not drawn either.
    if (!(wd >= 1 && hd >= 1)) return;
    // Beyond the size limit, or if the bitmap cannot be made, the layer is drawn directly, without
    // the cut at its bounds or the loss of detail.
    if (wd > Surface::kMaxDimension || hd > Surface::kMaxDimension) return drawLayerContent(cr, layer, st, presentation);
    cairo_surface_t* bitmap = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(wd), int(hd));
    if (cairo_surface_status(bitmap) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(bitmap);
        return drawLayerContent(cr, layer, st, presentation);
    }
    cairo_t* inner = cairo_create(bitmap);
    // Scaled first so that the translation is in points. Bounds of 100 by 40 at scale 0.5 fill a
    // 50 by 20 bitmap, with their corner at its origin.
    cairo_scale(inner, k, k);
    cairo_translate(inner, -box.minX(), -box.minY());
    drawLayerContent(inner, layer, st, presentation);
    cairo_destroy(inner);
    cairo_surface_flush(bitmap);
    cairo_save(cr);
    // The clip is needed twice over: rounding up can make the bitmap a little larger than the
    // bounds, and the padded pattern would otherwise spread its edge pixels over everything
    // around.
    cairo_rectangle(cr, box.minX(), box.minY(), box.width(), box.height());
    cairo_clip(cr);
    cairo_translate(cr, box.minX(), box.minY());
    // Undoes the bitmap's scale, so that one bitmap pixel covers 1 / k points.
    cairo_scale(cr, 1 / k, 1 / k);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(bitmap);
    cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(p);
    cairo_surface_destroy(bitmap);
}

Result<Surface> renderWith(Size points, const RenderOptions& o, const std::function<void(cairo_t*)>& draw) {
    double scale = o.scale > 0 ? o.scale : 1;
    // Part pixels round up: 50.3 points at scale 2 give 101 pixels. The limits are checked on the
    // doubles, since converting a value too large for int is undefined.
    double wd = std::ceil(points.width * scale), hd = std::ceil(points.height * scale);
    if (!(wd >= 1 && hd >= 1)) return Error(kImageErrorDomain, kImageUnreadable, "nothing to render: empty bounds");
    if (wd > Surface::kMaxDimension || hd > Surface::kMaxDimension)
        return Error(kImageErrorDomain, kImageTooLarge, "render target too large");
    int w = int(wd), h = int(hd);
    cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(cs) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(cs);
        return Error(kImageErrorDomain, kImageWriteFailed, "cannot allocate the render target");
    }
    cairo_t* cr = cairo_create(cs);
    // Painted before scaling and over the whole bitmap. Without a background the canvas stays
    // transparent.
    if (o.background) {
        setColor(cr, *o.background);
        cairo_paint(cr);
    }
    cairo_scale(cr, scale, scale);
    draw(cr);
    cairo_destroy(cr);
    // Cairo must finish pending drawing before its pixels are read directly.
    cairo_surface_flush(cs);
    Surface s = Surface::make(w, h);
    const unsigned char* src = cairo_image_surface_get_data(cs);
    int stride = cairo_image_surface_get_stride(cs);
    // Copied row by row because the result has no padding between rows while cairo's may. The
    // result owns its pixels, so the cairo surface can go.
    for (int y = 0; y < h; ++y) std::memcpy(&s.pixels[size_t(y) * size_t(w)], src + size_t(y) * size_t(stride), size_t(w) * 4);
    cairo_surface_destroy(cs);
    return s;
}

}  // namespace

Result<Surface> renderView(const View& view, const RenderOptions& options) {
    return renderWith(view.bounds().size, options,
                      [&](cairo_t* cr) { drawLayer(cr, *view.layer(), options.presentation, true); });
}

Result<Surface> renderScreen(const RenderOptions& options) {
    RenderOptions o = options;
    // Applied to a copy, so the caller's options stay as they were; an explicit background wins
    // over black.
    if (!o.background) o.background = Color::black();
    return renderWith(Screen::main().bounds().size, o, [&](cairo_t* cr) {
        // Windows are drawn as non-root layers, so each one's transform places it on the screen,
        // and later windows cover earlier ones.
        for (auto& w : Window::visibleWindows()) drawLayer(cr, *w->layer(), o.presentation, false);
    });
}

Status renderViewToPNG(const View& view, const std::filesystem::path& path, const RenderOptions& options) {
    auto s = renderView(view, options);
    // A failed render returns its error before anything is written to the path.
    if (!s) return s.error();
    return writePNG(*s, path);
}

// Differences are reported in the result, and the actual image is written to actualPath when there
// is no match. A difference up to tolerance in each channel is ignored, and up to
// allowedDifferingPixels pixels may exceed it.
GoldenComparison compareWithGolden(const Surface& actual, const std::filesystem::path& golden, int tolerance,
                                   const std::filesystem::path& actualPath, int allowedDifferingPixels) {
    GoldenComparison r;
    // Only the variable's presence counts, so even an empty value replaces the golden image.
    // Nothing is compared then, and matched tells whether the write succeeded.
    if (std::getenv("KESTROS_UPDATE_GOLDEN")) {
        auto st = writePNG(actual, golden);
        r.matched = st.ok();
        r.message = st.ok() ? "golden updated: " + golden.string() : st.error().localizedDescription();
        return r;
    }
    auto expected = readPNG(golden);
    // Appends to the message, so each caller sets its own text first.
    auto keepActual = [&] {
        auto st = writePNG(actual, actualPath);
        r.message += st.ok() ? "; actual image written to " + actualPath.string() : "; could not write the actual image";
    };
    // A golden file that exists but cannot be read is reported as missing too; the message carries
    // the read error.
    if (!expected) {
        r.goldenMissing = true;
        r.message = "golden image " + golden.string() + ": " + expected.error().localizedDescription();
        keepActual();
        return r;
    }
    // The loop below indexes both images by the actual one's pixel count, so it relies on the
    // sizes being equal.
    if (expected->width != actual.width || expected->height != actual.height) {
        r.message = "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + " differs from golden " +
                    std::to_string(expected->width) + "x" + std::to_string(expected->height);
        keepActual();
        return r;
    }
    for (size_t i = 0; i < actual.pixels.size(); ++i) {
        uint32_t a = actual.pixels[i], e = expected->pixels[i];
        int worst = 0;
        // Compares the four 8-bit channels and keeps the largest gap. 0xFF102030 against
        // 0xFF102833 gives 3, 8, 0 and 0, so worst is 8, and the pixel counts once if the
        // tolerance is below 8.
        for (int sh = 0; sh < 32; sh += 8) worst = std::max(worst, std::abs(int((a >> sh) & 0xFF) - int((e >> sh) & 0xFF)));
        r.maxChannelDifference = std::max(r.maxChannelDifference, worst);
        if (worst > tolerance) ++r.differingPixels;
    }
    // The counts stay in the result even on a match, while the message is filled only on a
    // mismatch.
    r.matched = r.differingPixels <= allowedDifferingPixels;
    if (!r.matched) {
        r.message = std::to_string(r.differingPixels) + " pixels differ by more than " + std::to_string(tolerance) +
                    " (max " + std::to_string(r.maxChannelDifference) + ")";
        keepActual();
    }
    return r;
}

}  // namespace kestros::ui
