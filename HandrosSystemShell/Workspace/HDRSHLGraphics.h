#pragma once

// Image operations the shell offers its plug-ins: resizing (also keeping the aspect ratio),
// squaring and cropping of decoded images. Every result is a new image or the input itself.

#include "kestros/ui/Surface.h"

struct HDRSHLPixelSize {
    double width = 0, height = 0;
    bool operator==(const HDRSHLPixelSize&) const = default;
};

// The target that keeps the image's ratio: the shorter target side stays, the other follows the
// image's ratio.
HDRSHLPixelSize HDRSHLSizePreservingAspectRatio(HDRSHLPixelSize image, HDRSHLPixelSize target);
kestros::ui::Surface hdrshlg_resizeImageToSize(const kestros::ui::Surface& image, int width, int height);
kestros::ui::Surface hdrshlg_resizeImageToSizePreservingAspectRatio(const kestros::ui::Surface& image, int width, int height,
                                                                    bool preserve);
// The top-left square whose side is the shorter one.
kestros::ui::Surface hdrshlg_squareImage(const kestros::ui::Surface& image);
// The rectangle of the image (clipped to it), scaled to the output size.
kestros::ui::Surface hdrshlg_cropImageWithRect(const kestros::ui::Surface& image, int x, int y, int width, int height,
                                               int outputWidth, int outputHeight);
