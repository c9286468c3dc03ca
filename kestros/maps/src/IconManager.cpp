/*
 * Draws small map icons in code instead of loading pictures: a coloured disc with a simple mark on
 * top. One manager works from style attributes, where the group picks the colours, the glyph
 * number picks the mark and a size class gives the side in points. The other knows three fixed
 * names and returns the bitmap surface together with its scale. Both check their input before
 * opening a drawing context and answer unusable input with an empty result, so callers must test
 * for it.
 */
#include "kestros/maps/IconManager.h"

#include <cmath>

#include "kestros/ui/ImageContext.h"

namespace kestros::maps {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Fill colours by style group; index 0 is unused (a group of 0 has no colour either).
const ui::Color kPalette[] = {
    {0, 0, 0, 0},           // 0: none
    {0.94, 0.33, 0.31, 1},  // 1
    {0.20, 0.60, 0.86, 1},  // 2
    {0.98, 0.60, 0.20, 1},  // 3: food
    {0.42, 0.72, 0.29, 1},  // 4
    {0.95, 0.75, 0.10, 1},  // 5: shopping
    {0.60, 0.45, 0.82, 1},  // 6
    {0.35, 0.40, 0.45, 1},  // 7
    {0.15, 0.55, 0.55, 1},  // 8: transport
    {0.0, 0.0, 0.0, 0.5},   // 9: a black, half-clear fill (its glyph colour stands for it)
};

// A missing group and a group of 0 both come back empty, so callers can subtract 1 from the result
// without unsigned wrap-around.
std::optional<uint32_t> group(const StyleAttributes& style) {
    auto g = style.valueForKey(kStyleAttributeGroup);
    if (!g || *g == 0) return std::nullopt;
    return *g;
}

bool usableScale(double scale) { return std::isfinite(scale) && scale > 0 && scale <= 4; }

// The glyph's mark: a dot, a square, a triangle or a ring, by glyph number, so that different
// glyphs look different.
void drawMark(ui::ImageContext& c, uint32_t glyph, double size, ui::Color color) {
    const double m = size / 2;
    // The mark reaches 0.22 of the side from the middle: at size 22 the middle is 11 and the
    // radius 4.84, well inside the disc's radius of 11.
    const double r = size * 0.22;
    switch (glyph % 4) {
        case 0:
            c.addArc({m, m}, r, 0, 2 * kPi, true);
            c.fillPath(color);
            break;
        case 1: c.fillRect({{m - r, m - r}, {2 * r, 2 * r}}, color); break;
        case 2:
            c.moveTo({m, m - r});
            c.lineTo({m + r, m + r});
            c.lineTo({m - r, m + r});
            c.closePath();
            c.fillPath(color);
            break;
        default:
            c.addArc({m, m}, r, 0, 2 * kPi, true);
            // The inner circle runs opposite to the outer one, so the windings cancel and the
            // ring's middle stays open.
            c.addArc({m, m}, r * 0.5, 2 * kPi, 0, false);
            c.fillPath(color);
            break;
    }
}

}  // namespace

IconManager& IconManager::sharedManager() {
    static IconManager* m = new IconManager;
    return *m;
}

std::optional<double> IconManager::pointSizeForSizeClass(int32_t sizeClass) {
    static const double sizes[] = {12, 16, 22, 30, 40, 57};
    // Classes count from 1, so this check must come before the lookup: 1 gives 12 points, 6 gives
    // 57.
    if (sizeClass < 1 || sizeClass > 6) return std::nullopt;
    return sizes[sizeClass - 1];
}

std::optional<ui::Color> IconManager::newFillColorForStyleAttributes(const StyleAttributes& style, double) const {
    auto g = group(style);
    if (!g) return std::nullopt;
    // Groups past the palette wrap round without landing on entry 0: 9 gives entry 9, 10 gives
    // entry 1 again.
    return kPalette[1 + (*g - 1) % (std::size(kPalette) - 1)];
}

std::optional<ui::Color> IconManager::newGlyphColorForStyleAttributes(const StyleAttributes& style, double) const {
    auto g = group(style);
    if (!g) return std::nullopt;
    // The dark fill's mark carries the colour; every other mark is white.
    if (*g % (std::size(kPalette) - 1) == 0) return ui::Color{0.90, 0.20, 0.20, 1};
    return ui::Color::whiteColor();
}

ui::ImagePtr IconManager::imageForStyleSizeForScaleFormatTransparentTransitModeIsDashlink(
    const StyleAttributes& style, int32_t sizeClass, double scale, int32_t format, bool transparent, bool transitMode,
    bool isDashlink) const {
    auto points = pointSizeForSizeClass(sizeClass);
    auto fill = newFillColorForStyleAttributes(style, scale);
    auto glyph = newGlyphColorForStyleAttributes(style, scale);
    if (!points || !fill || !glyph || format != 1 || !usableScale(scale)) return nullptr;
    // A dashlink icon is half as large again: size class 3 gives 33 points instead of 22.
    const double size = isDashlink ? *points * 1.5 : *points;
    ui::ImageContext c({size, size}, false, scale);
    ui::Color disc = *fill;
    // Transit mode darkens the colour but keeps its alpha.
    if (transitMode) disc = {disc.red * 0.7, disc.green * 0.7, disc.blue * 0.7, disc.alpha};
    if (!transparent) {
        c.addArc({size / 2, size / 2}, size / 2, 0, 2 * kPi, true);
        c.fillPath(disc);
    }
    // Without a disc the mark takes the disc's colour, including any transit darkening. A style
    // with no glyph gets mark 0, the dot.
    drawMark(c, style.valueForKey(kStyleAttributeGlyph).value_or(0), size, transparent ? disc : *glyph);
    return c.image();
}

RendererIconManager& RendererIconManager::sharedManager() {
    // Never deleted, so it stays valid for code that runs during program exit.
    static RendererIconManager* m = new RendererIconManager;
    return *m;
}

std::optional<RenderedIcon> RendererIconManager::imageForName(const std::string& name, double contentScale) const {
    int mark;
    if (name == "MyFavorites") mark = 0;
    else if (name == "MyHome") mark = 2;
    else if (name == "MyWork") mark = 1;
    else return std::nullopt;
    if (!usableScale(contentScale)) return std::nullopt;
    const double size = 30;
    ui::ImageContext c({size, size}, false, contentScale);
    c.addArc({size / 2, size / 2}, size / 2, 0, 2 * kPi, true);
    c.fillPath(ui::Color::white(0.35));
    drawMark(c, uint32_t(mark), size, ui::Color::whiteColor());
    return RenderedIcon{c.image()->surface(), contentScale};
}

}  // namespace kestros::maps
