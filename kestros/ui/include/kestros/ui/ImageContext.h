#pragma once

// Drawing into a new bitmap: fills, paths with arcs, clipping, images and text, in points with
// the origin at the top left (y down); the result is an Image at the context's scale.
// Main thread only, like every drawing of the toolkit.

#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Color.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Text.h"

namespace kestros::ui {

enum class BlendMode { Normal, Copy };
// How images are resampled: 0 default, 1 none, 2 low, 3 high.
enum class InterpolationQuality { Default = 0, None = 1, Low = 2, High = 3 };

class ImageContext {
public:
    // scale 0 = the main screen's. An opaque context starts black, a clear one transparent.
    ImageContext(Size size, bool opaque, double scale = 0);
    ~ImageContext();
    ImageContext(const ImageContext&) = delete;
    ImageContext& operator=(const ImageContext&) = delete;

    Size size() const { return size_; }
    double scale() const { return scale_; }

    // The current path. Angles in radians from the positive x axis; clockwise as seen on screen.
    void moveTo(Point p);
    void lineTo(Point p);
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    void closePath();
    // Fills the current path (non-zero winding) and clears it.
    void fillPath(Color c);
    void fillRect(const Rect& r, Color c);

    void fillEllipse(const Rect& r, Color c);

    // A linear gradient along start -> end (points), painted over everything inside the clip:
    // colours[i] at locations[i] (fractions 0-1 of the way, non-decreasing; evenly spaced from 0 to
    // 1 when empty or not one per colour). Before the start and after the end nothing is painted
    // unless the matching extend flag is set, which continues the end colour. Fewer than two
    // colours paint nothing (one colour: a fill would do).
    void drawLinearGradient(const std::vector<Color>& colors, const std::vector<double>& locations, Point start,
                            Point end, bool extendBeforeStart = false, bool extendAfterEnd = false);

    // From now on, drawing stays inside the oval inscribed in r.
    void clipToOval(const Rect& r);
    void setInterpolationQuality(InterpolationQuality q) { quality_ = q; }
    InterpolationQuality interpolationQuality() const { return quality_; }

    void drawImage(const Image& image, const Rect& r, BlendMode mode = BlendMode::Normal, double alpha = 1);
    // One line of text in the rectangle's width, its top at the rectangle's top.
    void drawText(const std::string& text, const Rect& r, const Font& font, Color color,
                  TextAlignment alignment = TextAlignment::Left);

    // The pixels drawn so far.
    ImagePtr image() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Size size_;
    double scale_;
    InterpolationQuality quality_ = InterpolationQuality::Default;
};

}  // namespace kestros::ui
