// Redraws the heart glyph's frames of the heart-rate label (checked in under Resources as
// HeartOutline_000@2x.png, _001, ...): a red heart outline that swells and settles once per beat.
// Every frame has the same size, so the glyph keeps its place while it beats. Run it with the
// resources folder as its argument after changing the drawing.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Surface.h"

namespace {

using kestros::ui::Color;
using kestros::ui::ImageContext;
using kestros::ui::Point;
using kestros::ui::Size;

constexpr Size kFrameSize{22, 20};
// Points of the outline's stroke at full size.
constexpr double kStroke = 2.0;
// The heart's scale in each frame: at rest, a quick swell, and back.
constexpr double kScales[] = {0.86, 0.94, 1.0, 0.96, 0.90, 0.86};
constexpr int kSegments = 96;

// A point of the heart curve for t in [0, 2 pi), in a box of about 32 x 29 units centred on the
// origin, y down.
Point heartPoint(double t) {
    const double s = std::sin(t);
    const double x = 16 * s * s * s;
    const double y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
    return {x, -y};
}

// The heart scaled into a box `width` points wide around the centre, traced one way or the other:
// the outer edge clockwise and the inner edge against it leave a hole under non-zero winding.
void traceHeart(ImageContext& ctx, Point centre, double width, bool clockwise) {
    const double k = width / 32.0;
    for (int i = 0; i <= kSegments; ++i) {
        const int step = clockwise ? i : kSegments - i;
        const double t = 2 * std::numbers::pi * step / kSegments;
        const Point p = heartPoint(t);
        const Point q{centre.x + p.x * k, centre.y + (p.y + 1.5) * k};
        if (i == 0)
            ctx.moveTo(q);
        else
            ctx.lineTo(q);
    }
    ctx.closePath();
}

bool write(const std::filesystem::path& folder, int index, const ImageContext& ctx) {
    char name[64];
    std::snprintf(name, sizeof name, "HeartOutline_%03d@2x.png", index);
    const auto path = folder / name;
    if (!kestros::ui::writePNG(ctx.image()->surface(), path)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const Color red = Color::rgb(1.0, 0.23, 0.19);
    const Point centre{kFrameSize.width / 2, kFrameSize.height / 2};
    bool ok = true;
    int index = 0;
    for (double scale : kScales) {
        ImageContext ctx(kFrameSize, /*opaque=*/false, 2);
        const double outer = (kFrameSize.width - 1) * scale;
        // The stroke thins a little with the heart so that the small frames do not fill in.
        const double inner = outer - 2 * kStroke * (0.75 + 0.25 * scale) * 32.0 / 29.0;
        traceHeart(ctx, centre, outer, true);
        traceHeart(ctx, centre, inner, false);
        ctx.fillPath(red);
        ok &= write(folder, index++, ctx);
    }
    return ok ? 0 : 1;
}
