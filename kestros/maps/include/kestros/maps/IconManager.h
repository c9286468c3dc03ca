#pragma once

// Icons of places and categories. The map framework's icon manager draws the icon of a style
// (StyleAttributes) and tells its fill and glyph colours; the renderer's icon manager draws named
// icons of the map (the favourites, home and work marks). Our style attributes: attribute 1 is the
// style's group, which picks the fill colour from a fixed palette; attribute 2 the glyph. A style
// without a group has no icon and no colours. Icons are drawn fresh on each call (callers cache),
// each into a bitmap of its own, so any thread may ask.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/maps/GeoRecords.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Image.h"

namespace kestros::maps {

inline constexpr uint32_t kStyleAttributeGroup = 1;
inline constexpr uint32_t kStyleAttributeGlyph = 2;

class IconManager {
public:
    static IconManager& sharedManager();

    // The point size of an icon of a size class (1 to 6; others give none).
    static std::optional<double> pointSizeForSizeClass(int32_t sizeClass);

    // The icon of a style at a screen scale: a disc in the fill colour with the glyph mark in the
    // glyph colour, or only the mark when transparent. The transit mode draws the disc darker; the
    // in-car form is half as large again. None for a style without a group, a size class out of
    // range, a scale outside (0, 4] or a format other than 1 (bitmap).
    ui::ImagePtr imageForStyleSizeForScaleFormatTransparentTransitModeIsDashlink(
        const StyleAttributes& style, int32_t sizeClass, double scale, int32_t format, bool transparent, bool transitMode,
        bool isDashlink) const;
    ui::ImagePtr imageForStyleSizeForScaleFormatTransparentTransitMode(const StyleAttributes& style, int32_t sizeClass,
                                                                      double scale, int32_t format, bool transparent,
                                                                      bool transitMode) const {
        return imageForStyleSizeForScaleFormatTransparentTransitModeIsDashlink(style, sizeClass, scale, format,
                                                                              transparent, transitMode, false);
    }

    // The colours of a style (the same at every scale); none without a group.
    std::optional<ui::Color> newFillColorForStyleAttributes(const StyleAttributes& style, double scale) const;
    std::optional<ui::Color> newGlyphColorForStyleAttributes(const StyleAttributes& style, double scale) const;

private:
    IconManager() = default;
};

// A drawn icon of the renderer: its bitmap and the scale it was drawn at.
struct RenderedIcon {
    ui::Surface bitmap;
    double scale = 1;
};

class RendererIconManager {
public:
    static RendererIconManager& sharedManager();
    // "MyFavorites", "MyHome" and "MyWork" at a content scale in (0, 4]; none for any other name.
    std::optional<RenderedIcon> imageForName(const std::string& name, double contentScale) const;

private:
    RendererIconManager() = default;
};

}  // namespace kestros::maps
