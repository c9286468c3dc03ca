#pragma once

#include <filesystem>
#include <memory>

#include "kestros/ui/Geometry.h"
#include "kestros/ui/Surface.h"

namespace kestros::ui {

class Image;
using ImagePtr = std::shared_ptr<Image>;

// A decoded bitmap with its scale; its size in points is pixels / scale.
class Image {
public:
    static ImagePtr fromSurface(Surface s, double scale = 2);
    static Result<ImagePtr> fromPNGData(const std::vector<uint8_t>& data, double scale = 2);
    static Result<ImagePtr> fromPNGFile(const std::filesystem::path& path, double scale = 2);

    Size size() const { return {surface_.width / scale_, surface_.height / scale_}; }
    double scale() const { return scale_; }
    const Surface& surface() const { return surface_; }

private:
    Image(Surface s, double scale) : surface_(std::move(s)), scale_(scale) {}
    Surface surface_;
    double scale_;
};

}  // namespace kestros::ui
