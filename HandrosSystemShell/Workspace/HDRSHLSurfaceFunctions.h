#pragma once

// The shell's pixel toolbox exported to plug-ins: snapshots of the main screen (also of what lies
// below one window), graphics surfaces (32-bit BGRA, here ui::Surface) to images and back with
// the screen's rotation and a zoom, cropped surfaces, drawing into new bitmaps, and the size tags
// of image file names.

#include <functional>
#include <optional>
#include <string>

#include "kestros/ui/Geometry.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Surface.h"
#include "kestros/ui/Window.h"

// The main screen as it shows now; none when nothing can be drawn.
std::optional<kestros::ui::Surface> HDRSHLCreateMainScreenSnapshot();
// Only the visible windows at or below the window's level, the window itself excluded, over the
// window's frame; the whole screen without a window.
std::optional<kestros::ui::Surface> HDRSHLCreateMainScreenSnapshotBelowWindow(const kestros::ui::WindowPtr& window);

// An image of the surface: at the scale (the main screen's when 0 or less), turned by the
// screen's rotation (whole quarter turns; none for another angle) and zoomed (1 when 0 or less).
// Opaque: alpha is forced to full.
kestros::ui::ImagePtr HDRSHLImageFromIOSurface(const kestros::ui::Surface& surface, double screenRotationRadians, bool opaque,
                                               double scale, double zoom);
// The plain form: the screen's scale, no rotation, and a zoom of exactly 1 or none.
kestros::ui::ImagePtr WLXImageFromIOSurface(const kestros::ui::Surface& surface, bool opaque, double zoom);
// A surface of the output size holding the source rectangle (pixels) scaled to fit; none for an
// empty surface or rectangle, a rectangle outside the surface, or an output too large.
std::optional<kestros::ui::Surface> HDRSHLCreateCroppedIOSurface(const kestros::ui::Surface& surface,
                                                                 const kestros::ui::Rect& sourcePixels, int outputWidth,
                                                                 int outputHeight);

// Whether the image's size in the main screen's pixels (rounded up) is within the surface limits.
bool HDRSHLImageFitsIOSurfaceLimits(const kestros::ui::Image& image);
// A new surface of the size in points at the scale, cleared, drawn by the callback; none when
// too large.
std::optional<kestros::ui::Surface> HDRSHLCreateIOSurfaceWithDrawing(const std::function<void(kestros::ui::Surface&)>& drawing,
                                                                     double width, double height, double scale);
// A surface for the image: none when it exceeds the surface limits.
std::optional<kestros::ui::Surface> HDRSHLCopyIOSurfaceForImage(const kestros::ui::Image& image);
// An image drawn by the callback, which gets the bitmap and its rectangle in pixels; a scale
// below 1.1920929e-7 in magnitude means the main screen's.
kestros::ui::ImagePtr HDRSHLImageWithDrawingBlock(
    const std::function<void(kestros::ui::Surface&, const kestros::ui::Rect& pixels)>& drawing, double width, double height,
    double scale);

// "{%f,%f}" of the size (width, then height; six decimals).
std::string HDRSHLSizeTagForOrientation(double width, double height);
// The string followed by "-<w>w-<h>h" (no decimals).
std::string HDRSHLStringByAppendingSizeSuffix(const std::string& string, double width, double height);

// A PNG of the shell's own resources ("<name>@<n>x.png" on a screen whose scale is above 1),
// read from the file each time, bypassing any image cache; none (and a log line) when it is
// missing or does not decode.
kestros::ui::ImagePtr HDRSHLCreateResourceImageWithoutCaching(const std::string& name);

// Lets a render image serve as layer content: holds a reference to it, and hands out further
// references wherever a layer's content value is asked for.
class HDRSHLRenderImage {
public:
    explicit HDRSHLRenderImage(kestros::ui::ImagePtr renderImage) : image_(std::move(renderImage)) {}
    kestros::ui::ImagePtr CA_copyRenderValue() const { return image_; }

private:
    kestros::ui::ImagePtr image_;
};
