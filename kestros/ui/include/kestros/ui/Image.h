#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "kestros/ui/Geometry.h"
#include "kestros/ui/Surface.h"

namespace kestros::bundle {
class Bundle;
}

namespace kestros::ui {

class Image;
using ImagePtr = std::shared_ptr<Image>;
struct Color;

// How a view draws an image: a template image is only a shape (its alpha), filled with the
// view's tint colour; automatic and original images are drawn with their own colours.
enum class ImageRenderingMode { Automatic = 0, AlwaysOriginal = 1, AlwaysTemplate = 2 };

// A decoded bitmap with its scale; its size in points is pixels / scale.
class Image {
public:
    static ImagePtr fromSurface(Surface s, double scale = 2);
    static Result<ImagePtr> fromPNGData(const std::vector<uint8_t>& data, double scale = 2);
    static Result<ImagePtr> fromPNGFile(const std::filesystem::path& path, double scale = 2);
    // PNG or JPEG.
    static Result<ImagePtr> fromData(const std::vector<uint8_t>& data, double scale = 2);
    static Result<ImagePtr> fromFile(const std::filesystem::path& path, double scale = 2);

    // A resource of the bundle by name, for a screen scale (the main screen's when 0): at scale
    // 2 "<name>@2x.<type>" (scale 2) before "<name>.<type>" (scale 1); at scale 1 the plain file
    // only. The type is the name's extension, else "png" and then "jpg". Localised folders are
    // searched as the bundle does. Errors: kImageNotFound when no file fits, or the decoder's.
    static Result<ImagePtr> named(std::string_view name, const bundle::Bundle& bundle, double screenScale = 0);

    Size size() const { return {surface_.width / scale_, surface_.height / scale_}; }
    double scale() const { return scale_; }
    const Surface& surface() const { return surface_; }

    ImageRenderingMode renderingMode() const { return renderingMode_; }
    // The same pixels, drawn in the mode.
    ImagePtr withRenderingMode(ImageRenderingMode mode) const;
    // The image's alpha filled with the colour (premultiplied, the colour's alpha applied), as an
    // original image of the same size and scale.
    ImagePtr filledWithColor(const Color& color) const;

    // The pixels of a rectangle given in pixels (rounded outwards to whole pixels, then cut to
    // the image), at the same scale: a slice of a snapshot. nullptr when nothing of the rectangle
    // lies inside the image.
    ImagePtr croppedToPixelRect(const Rect& pixelRect) const;

    // Cap insets in points: a stretched image keeps its corners as drawn and stretches only its
    // edges and middle, so a rounded platter keeps its radius at any size. Insets that do not fit
    // the image are shrunk to it.
    const EdgeInsets& capInsets() const { return capInsets_; }
    bool isResizable() const { return capInsets_.top + capInsets_.left + capInsets_.bottom + capInsets_.right > 0; }
    ImagePtr resizableWithCapInsets(const EdgeInsets& insets) const;

private:
    Image(Surface s, double scale) : surface_(std::move(s)), scale_(scale) {}
    Surface surface_;
    double scale_;
    ImageRenderingMode renderingMode_ = ImageRenderingMode::Automatic;
    EdgeInsets capInsets_;
};

}  // namespace kestros::ui
