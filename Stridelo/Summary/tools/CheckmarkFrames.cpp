// Redraws the saved-workout check mark's frames (checked in under Resources as
// checkmark_01@2x.png to checkmark_41@2x.png, 48 points, and the smaller display's
// checkmark_01-compact@2x.png to checkmark_41-compact@2x.png, 42 points): a green disc that grows
// in, then a white tick drawn stroke by stroke. The last frame is the finished mark the
// confirmation shows. Run it with the resources folder as its argument after changing the drawing.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Surface.h"

namespace {

using kestros::ui::Color;
using kestros::ui::ImageContext;
using kestros::ui::Point;
using kestros::ui::Size;

constexpr int kFrames = 41;
// The disc reaches full size at this share of the frames; the tick is drawn over the rest.
constexpr double kDiscShare = 0.35;
// The drawing's own size: the tick's points and stroke below are given for it and scaled.
constexpr double kDesignSide = 48;
constexpr double kStroke = 5.0;

// A stroke of the tick from a to b: a quadrilateral of the stroke's width with round ends.
void stroke(ImageContext& ctx, Point a, Point b, Color c, double width) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    if (length > 0) {
        const double nx = -dy / length * width / 2, ny = dx / length * width / 2;
        ctx.moveTo({a.x + nx, a.y + ny});
        ctx.lineTo({b.x + nx, b.y + ny});
        ctx.lineTo({b.x - nx, b.y - ny});
        ctx.lineTo({a.x - nx, a.y - ny});
        ctx.closePath();
        ctx.fillPath(c);
    }
    for (Point p : {a, b}) ctx.fillEllipse({p.x - width / 2, p.y - width / 2, width, width}, c);
}

Point along(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// One set of frames, side points square, named checkmark_NN<suffix>@2x.png.
bool drawFrames(const std::filesystem::path& folder, double side, const char* suffix) {
    const double k = side / kDesignSide;
    const Color green = Color::rgb(0.3, 0.85, 0.39);
    const Color white = Color::whiteColor();
    const Point start{14 * k, 25 * k}, corner{21 * k, 32 * k}, end{35 * k, 17 * k};
    const double first = std::hypot(corner.x - start.x, corner.y - start.y);
    const double second = std::hypot(end.x - corner.x, end.y - corner.y);
    bool ok = true;
    for (int i = 1; i <= kFrames; ++i) {
        const double t = double(i - 1) / (kFrames - 1);
        ImageContext ctx(Size{side, side}, /*opaque=*/false, 2);
        const double disc = std::min(1.0, t / kDiscShare) * side;
        const double inset = (side - disc) / 2;
        ctx.fillEllipse({inset, inset, disc, disc}, green);
        const double tick = std::clamp((t - kDiscShare) / (1 - kDiscShare), 0.0, 1.0) * (first + second);
        if (tick > 0) {
            stroke(ctx, start, along(start, corner, std::min(1.0, tick / first)), white, kStroke * k);
            if (tick > first) stroke(ctx, corner, along(corner, end, (tick - first) / second), white, kStroke * k);
        }
        char name[64];
        std::snprintf(name, sizeof name, "checkmark_%02d%s@2x.png", i, suffix);
        const auto path = folder / name;
        if (!kestros::ui::writePNG(ctx.image()->surface(), path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ok = false;
            continue;
        }
        std::printf("%s\n", path.c_str());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const bool larger = drawFrames(folder, 48, "");
    const bool smaller = drawFrames(folder, 42, "-compact");
    return larger && smaller ? 0 : 1;
}
