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

    // No path draws nothing.
    const std::optional<BezierPath>& path() const { return path_; }
    void setPath(std::optional<BezierPath> p) { path_ = std::move(p); }
    // No fill colour draws nothing; a new layer fills in black.
    const std::optional<Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> c) { fillColor_ = c; }
    FillRule fillRule() const { return fillRule_; }
    void setFillRule(FillRule r) { fillRule_ = r; }

protected:
    ShapeLayer() = default;

private:
    std::optional<BezierPath> path_;
    std::optional<Color> fillColor_ = Color::black();
    FillRule fillRule_ = FillRule::NonZero;
};

}  // namespace kestros::ui
