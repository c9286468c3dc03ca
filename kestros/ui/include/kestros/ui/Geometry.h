#pragma once

// Geometry in points: points, sizes, rectangles, edge insets, affine transforms and the 4x4
// layer transform (of which the toolkit uses translation, scale and the affine part).

#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace kestros::ui {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    Point operator-(Point o) const { return {x - o.x, y - o.y}; }
    Point operator*(double s) const { return {x * s, y * s}; }
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) {}
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

    bool operator==(const Rect&) const = default;

    double minX() const { return std::fmin(origin.x, origin.x + size.width); }
    double minY() const { return std::fmin(origin.y, origin.y + size.height); }
    double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
    double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }
    bool isEmpty() const { return size.width == 0 || size.height == 0; }

    // Same rectangle with non-negative width and height.
    Rect standardized() const { return {minX(), minY(), width(), height()}; }
    // Half-open: the max edges are outside.
    bool contains(Point p) const {
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    bool intersects(const Rect& r) const;
    Rect intersection(const Rect& r) const;  // the zero rectangle when they do not meet
    Rect unionWith(const Rect& r) const;
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    Rect insetBy(double dx, double dy) const;
    Rect inset(const EdgeInsets& e) const;
};

// [a b 0; c d 0; tx ty 1]: x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    bool operator==(const AffineTransform&) const = default;
    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double radians);

    bool isIdentity() const { return *this == AffineTransform{}; }
    // this, then t.
    AffineTransform concat(const AffineTransform& t) const;
    AffineTransform translated(double x, double y) const { return translation(x, y).concat(*this); }
    AffineTransform scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
    AffineTransform rotated(double r) const { return rotation(r).concat(*this); }
    // The inverse; the transform itself when it is singular.
    AffineTransform inverted() const;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // Bounding box of the transformed rectangle.
    Rect apply(const Rect& r) const;
};

// Row-vector 4x4 transform as layers use it (m41, m42, m43 translate).
struct Transform3D {
    std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    bool operator==(const Transform3D&) const = default;
    double& at(int row, int col) { return m[(row - 1) * 4 + (col - 1)]; }
    double at(int row, int col) const { return m[(row - 1) * 4 + (col - 1)]; }

    static Transform3D identity() { return {}; }
    static Transform3D scale(double sx, double sy, double sz = 1);
    static Transform3D translation(double tx, double ty, double tz = 0);
    static Transform3D fromAffine(const AffineTransform& t);

    bool isIdentity() const { return *this == Transform3D{}; }
    // this, then t.
    Transform3D concat(const Transform3D& t) const;
    // True when the transform has no z or perspective parts.
    bool isAffine() const;
    // The affine part (the z and perspective parts dropped).
    AffineTransform affine() const { return {at(1, 1), at(1, 2), at(2, 1), at(2, 2), at(4, 1), at(4, 2)}; }
};

std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);

}  // namespace kestros::ui
