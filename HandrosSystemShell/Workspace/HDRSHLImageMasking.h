#pragma once

// Masks, colour masks, shadows and etched borders the shell offers its plug-ins, and the bitmap
// sizes of its drawing contexts. Images are pixel surfaces (premultiplied 0xAARRGGBB); sizes in
// points are turned into pixels with the image's scale. Every result is a new image, or the input
// itself where nothing changes.

#include <cstddef>
#include <functional>
#include <optional>

#include "kestros/ui/Color.h"
#include "kestros/ui/Surface.h"

struct HDRSHLShadow {
    kestros::ui::Color color = kestros::ui::Color::black();
    double offsetX = 0, offsetY = 0;  // points; a positive vertical offset moves the shadow down
    double blurRadius = 0;            // points
};

// Context type 2 holds alpha only (one byte a pixel); every other type four bytes a pixel. Rows
// are aligned to 16 bytes.
inline constexpr int kHDRSHLContextTypeAlphaOnly = 2;
size_t hdrshlg_bytesNeededForSize(double width, double height, double scale, int contextType);
// A bitmap of the size in points (rounded up in pixels), cleared, handed to the drawing callback
// with its top-left origin.
kestros::ui::Surface hdrshlg_imageFromContextWithSize(double width, double height, double scale,
                                                     const std::function<void(kestros::ui::Surface&)>& drawing);
// False only for images every pixel of which is opaque.
bool hdrshlg_hasAlpha(const kestros::ui::Surface& image);

// The image's silhouette in the colour (black for the mask), and its inverse: black where the
// image is transparent, clear where it is opaque.
kestros::ui::Surface hdrshlf_imageMaskedByColor(const kestros::ui::Surface& image, const kestros::ui::Color& color);
kestros::ui::Surface hdrshlf_maskImage(const kestros::ui::Surface& image);
kestros::ui::Surface hdrshlf_invertedMaskImage(const kestros::ui::Surface& image);
// The image centred on a canvas grown by the blur on every side (and by a positive vertical
// offset below), over its blurred silhouette in the shadow's colour. A clear colour grows the
// canvas but draws no shadow; no shadow gives the image itself.
kestros::ui::Surface hdrshlf_imageWithShadow(const kestros::ui::Surface& image, const std::optional<HDRSHLShadow>& shadow,
                                             double scale);
// The image centred on a canvas grown by the radius on every side, with a border of the colour
// around its outline about the radius wide. A radius of 0 or less keeps the image's size.
kestros::ui::Surface hdrshlf_imageWithEtchedBorderOfColor(const kestros::ui::Surface& image, const kestros::ui::Color& color,
                                                          double radius, double scale);
kestros::ui::Surface hdrshlf_imageMaskedByColor(const kestros::ui::Surface& image, const std::optional<kestros::ui::Color>& color,
                                                const std::optional<HDRSHLShadow>& shadow, double scale);
