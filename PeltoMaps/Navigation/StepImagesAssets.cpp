// Draws the step pictures' named image assets into a folder (the app's Resources):
//   peltomaps_stepimage_assets <folder>
// The assets are checked in; run this only to redraw them.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Surface.h"

namespace {

using kestros::ui::Color;
using kestros::ui::ImageContext;
using kestros::ui::Point;
using kestros::ui::Rect;
using kestros::ui::Size;

constexpr double kPi = 3.14159265358979323846;
constexpr double kScale = 2;

void dot(ImageContext& ctx, Point c, double r, Color color) {
    ctx.moveTo({c.x + r, c.y});
    ctx.addArc(c, r, 0, 2 * kPi, true);
    ctx.closePath();
    ctx.fillPath(color);
}

// A map pin: a round head on a short point, with a light centre.
void drawPin(ImageContext& ctx, Size size, Color head) {
    const double w = size.width, h = size.height;
    const double r = w * 0.36;
    const Point c{w / 2, r + h * 0.06};
    ctx.moveTo({c.x - r * 0.62, c.y + r * 0.78});
    ctx.lineTo({c.x + r * 0.62, c.y + r * 0.78});
    ctx.lineTo({w / 2, h * 0.96});
    ctx.closePath();
    ctx.fillPath(head);
    dot(ctx, c, r, head);
    dot(ctx, c, r * 0.42, Color::whiteColor());
}

// Proceed to route: a dotted way from the bottom left to a route marker at the top right.
void drawProceed(ImageContext& ctx, Size size) {
    const double w = size.width;
    const Color white = Color::whiteColor();
    const int dots = 4;
    for (int i = 0; i < dots; ++i) {
        const double t = double(i) / dots;
        dot(ctx, {w * (0.2 + 0.45 * t), w * (0.8 - 0.45 * t)}, w * 0.065, white);
    }
    dot(ctx, {w * 0.72, w * 0.28}, w * 0.17, white);
    dot(ctx, {w * 0.72, w * 0.28}, w * 0.08, Color::rgb(0.0, 122 / 255.0, 1.0));
}

bool write(const std::filesystem::path& folder, const std::string& name, const ImageContext& ctx) {
    const auto path = folder / (name + "@2x.png");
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
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    bool ok = true;
    {
        ImageContext ctx({20, 20}, false, kScale);
        drawPin(ctx, {20, 20}, Color::rgb(0.2, 0.75, 0.3));
        ok &= write(folder, "OriginPin", ctx);
    }
    {
        ImageContext ctx({20, 20}, false, kScale);
        drawPin(ctx, {20, 20}, Color::rgb(0.95, 0.25, 0.2));
        ok &= write(folder, "DestinationPin", ctx);
    }
    {
        ImageContext ctx({16, 16}, false, kScale);
        drawProceed(ctx, {16, 16});
        ok &= write(folder, "ProceedToRoute-Small", ctx);
    }
    {
        ImageContext ctx({30, 30}, false, kScale);
        drawProceed(ctx, {30, 30});
        ok &= write(folder, "ProceedToRoute-Large", ctx);
    }
    return ok ? 0 : 1;
}
