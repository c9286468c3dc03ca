#pragma once

// Paths and the layer that fills one. A shape layer draws its path in its own bounds space with a
// fill colour and a fill rule; the even-odd rule leaves holes where subpaths overlap, which is how
// a dimming shape keeps one spot clear.

#include <memory>
#include <optional>
#include <vector>

#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/Layer.h"

namespace kestros::ui {

enum class FillRule { NonZero, EvenOdd };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// Key paths of a shape layer's animatable stroke.
namespace keys {
inline constexpr const char* kPath = "path";
inline constexpr const char* kLineWidth = "lineWidth";
inline constexpr const char* kStrokeStart = "strokeStart";
inline constexpr const char* kStrokeEnd = "strokeEnd";
}  // namespace keys

class BezierPath {
public:
    enum class ElementKind { MoveTo, LineTo, CurveTo, Close };
    // MoveTo and LineTo use points[0]; CurveTo the two control points then the end point.
    struct Element {
        ElementKind kind;
        Point points[3];
        bool operator==(const Element&) const = default;
    };

    static BezierPath rect(const Rect& r);
    // Corners of the radius, clamped to half the shorter side; 0 gives a plain rectangle.
    static BezierPath roundedRect(const Rect& r, double cornerRadius);

    void moveTo(Point p);
    // A line or curve without a current point starts a subpath at its first point.
    void lineTo(Point p);
    void curveTo(Point control1, Point control2, Point end);
    void close();
    // An arc around centre from startAngle to endAngle (radians, 0 to the right, growing towards
    // +y). clockwise false sweeps with growing angles (clockwise on screen, y pointing down),
    // true with falling angles. Joined to the current point by a line when there is one.
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    // Adds the other path's subpaths after this path's.
    void append(const BezierPath& other);
    void apply(const AffineTransform& t);

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    // The smallest rectangle holding every point, control points included.
    Rect bounds() const;
    // Whether p is filled under the rule (curves flattened).
    bool contains(Point p, FillRule rule = FillRule::NonZero) const;
    // The path as closed polygons, curves flattened into short lines.
    std::vector<std::vector<Point>> polygons() const;

    bool operator==(const BezierPath&) const = default;

private:
    std::vector<Element> elements_;
    bool hasCurrentPoint_ = false;
};

class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> create();

    // No path draws nothing. A new path inside an explicit transaction animates point by point
    // when both paths have the same elements (else it changes at once).
    const std::optional<BezierPath>& path() const { return path_; }
    void setPath(std::optional<BezierPath> p);
    // The path as presented now (a running "path" animation applied).
    std::optional<BezierPath> presentationPath() const;
    // No fill colour draws nothing; a new layer fills in black.
    const std::optional<Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> c) { fillColor_ = c; }
    FillRule fillRule() const { return fillRule_; }
    void setFillRule(FillRule r) { fillRule_ = r; }

    // The stroke: none draws no outline. strokeStart and strokeEnd (fractions of the path's
    // length, 0-1) bound the part that is stroked; animatable with lineWidth.
    const std::optional<Color>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> c) { strokeColor_ = c; }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);
    double strokeStart() const { return strokeStart_; }
    void setStrokeStart(double s);
    double strokeEnd() const { return strokeEnd_; }
    void setStrokeEnd(double e);
    LineCap lineCap() const { return lineCap_; }
    void setLineCap(LineCap c) { lineCap_ = c; }
    LineJoin lineJoin() const { return lineJoin_; }
    void setLineJoin(LineJoin j) { lineJoin_ = j; }
    // Pixels per point of the layer's drawing (recorded; the renderer draws at its own scale).
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double s) { contentsScale_ = s; }

    // The presented values (running animations applied).
    double presentationLineWidth() const;
    double presentationStrokeStart() const;
    double presentationStrokeEnd() const;

protected:
    ShapeLayer() = default;
    bool extraModelValue(const std::string& key, AnimValue& out) const override;

private:
    void changeNumber(const char* key, double& field, double value);

    std::optional<Color> strokeColor_;
    double lineWidth_ = 1;
    double strokeStart_ = 0;
    double strokeEnd_ = 1;
    LineCap lineCap_ = LineCap::Butt;
    LineJoin lineJoin_ = LineJoin::Miter;
    double contentsScale_ = 1;
    std::optional<BezierPath> path_;
    std::optional<Color> fillColor_ = Color::black();
    FillRule fillRule_ = FillRule::NonZero;
};

// A layer filled with a linear gradient of its colours, from startPoint to endPoint (unit
// coordinates of the bounds; top to bottom unless set); locations spread evenly when empty.
class GradientLayer : public Layer {
public:
    static std::shared_ptr<GradientLayer> create();
    const std::vector<Color>& colors() const { return colors_; }
    void setColors(std::vector<Color> c) { colors_ = std::move(c); }
    const std::vector<double>& locations() const { return locations_; }
    void setLocations(std::vector<double> l) { locations_ = std::move(l); }
    Point startPoint() const { return start_; }
    void setStartPoint(Point p) { start_ = p; }
    Point endPoint() const { return end_; }
    void setEndPoint(Point p) { end_ = p; }

protected:
    GradientLayer() = default;

private:
    std::vector<Color> colors_;
    std::vector<double> locations_;
    Point start_{0.5, 0};
    Point end_{0.5, 1};
};

// The compositing filter names the renderer knows (others draw normally).
inline constexpr const char* kColorBurnBlendMode = "colorBurnBlendMode";

}  // namespace kestros::ui
