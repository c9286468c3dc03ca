/*
 * Does the arithmetic of rectangles and of 2D and 3D transforms, prints geometry as text and
 * parses hex colours. Each function returns a new value and changes no shared state. Both kinds of
 * transform treat a point as a row vector, so in a.concat(b) the transform a acts first.
 */
#include "kestros/ui/Geometry.h"

#include <algorithm>
#include <cstdio>

#include "kestros/ui/Color.h"

namespace kestros::ui {

bool Rect::intersects(const Rect& r) const {
    // The comparisons are strict, so rectangles that merely share an edge do not intersect.
    return minX() < r.maxX() && r.minX() < maxX() && minY() < r.maxY() && r.minY() < maxY();
}

Rect Rect::intersection(const Rect& r) const {
    if (!intersects(r)) return {};
    double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
    double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& r) const {
    // An empty rectangle adds nothing; otherwise its origin would stretch the result.
    if (isEmpty()) return r.standardized();
    if (r.isEmpty()) return standardized();
    double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
    double x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::insetBy(double dx, double dy) const {
    // Standardizing first makes a negative width or height count as positive. Insetting a width of
    // 10 by 6 gives width 0, not -2, though the origin still moves by 6.
    Rect s = standardized();
    return {s.origin.x + dx, s.origin.y + dy, std::max(0.0, s.size.width - 2 * dx),
            std::max(0.0, s.size.height - 2 * dy)};
}

Rect Rect::inset(const EdgeInsets& e) const {
    Rect s = standardized();
    return {s.origin.x + e.left, s.origin.y + e.top, std::max(0.0, s.size.width - e.left - e.right),
            std::max(0.0, s.size.height - e.top - e.bottom)};
}

AffineTransform AffineTransform::rotation(double r) {
    double c = std::cos(r), s = std::sin(r);
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& t) const {
    // Applies this transform first, then t. A scale of 2 followed by a translation of 10 gives a =
    // 2 and tx = 10, so x = 3 maps to 16; the other order would give 26.
    return {a * t.a + b * t.c,         a * t.b + b * t.d,         c * t.a + d * t.c,
            c * t.b + d * t.d,         tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::inverted() const {
    double det = a * d - b * c;
    // A transform that flattens the plane, such as a scale of 0, has no inverse and comes back
    // unchanged.
    if (det == 0) return *this;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect& r) const {
    // A turned rectangle is no longer upright, so the result is the upright box around its four
    // mapped corners.
    Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                  apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const auto& q : p) {
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Transform3D Transform3D::scale(double sx, double sy, double sz) {
    Transform3D t;
    t.at(1, 1) = sx, t.at(2, 2) = sy, t.at(3, 3) = sz;
    return t;
}

Transform3D Transform3D::translation(double tx, double ty, double tz) {
    Transform3D t;
    // The offsets go in the fourth row, where fromAffine also puts tx and ty.
    t.at(4, 1) = tx, t.at(4, 2) = ty, t.at(4, 3) = tz;
    return t;
}

Transform3D Transform3D::fromAffine(const AffineTransform& a) {
    Transform3D t;
    t.at(1, 1) = a.a, t.at(1, 2) = a.b, t.at(2, 1) = a.c, t.at(2, 2) = a.d, t.at(4, 1) = a.tx,
    t.at(4, 2) = a.ty;
    return t;
}

Transform3D Transform3D::concat(const Transform3D& t) const {
    Transform3D r;
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) {
            double s = 0;
            for (int k = 1; k <= 4; ++k) s += at(i, k) * t.at(k, j);
            r.at(i, j) = s;
        }
    return r;
}

bool Transform3D::isAffine() const {
    // The tests are exact, so a tiny rounding remainder in one of these cells gives false, as does
    // a shift in depth.
    return at(1, 3) == 0 && at(1, 4) == 0 && at(2, 3) == 0 && at(2, 4) == 0 && at(3, 1) == 0 &&
           at(3, 2) == 0 && at(3, 3) == 1 && at(3, 4) == 0 && at(4, 3) == 0 && at(4, 4) == 1;
}

std::string toString(Point p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%g, %g}", p.x, p.y);
    return buf;
}

std::string toString(Size s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%g, %g}", s.width, s.height);
    return buf;
}

std::string toString(const Rect& r) { return "{" + toString(r.origin) + ", " + toString(r.size) + "}"; }

// Takes six digits, or eight with alpha last, after an optional '#'. "#FF8000" gives the bytes
// 255, 128, 0 and the preset alpha 255, so the colour is about 1, 0.502, 0, 1. One bad digit
// rejects the whole string.
std::optional<Color> Color::fromHex(std::string_view s) {
    if (!s.empty() && s[0] == '#') s.remove_prefix(1);
    if (s.size() != 6 && s.size() != 8) return std::nullopt;
    unsigned v[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned byte = 0;
        for (size_t j = i; j < i + 2; ++j) {
            char ch = s[j];
            int d = (ch >= '0' && ch <= '9')   ? ch - '0'
                    : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                    : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                               : -1;
            if (d < 0) return std::nullopt;
            byte = byte * 16 + unsigned(d);
        }
        v[i / 2] = byte;
    }
    return Color{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, v[3] / 255.0};
}

}  // namespace kestros::ui
