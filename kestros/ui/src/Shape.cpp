#include "kestros/ui/Shape.h"

#include <algorithm>
#include <cmath>

namespace kestros::ui {

namespace {

// Enough for the knob-sized curves the shell draws to stay within a fraction of a point.
constexpr int kCurveSegments = 16;

// The kappa of a quarter circle drawn as one cubic curve.
constexpr double kQuarterCircle = 0.5522847498307936;

Point cubic(Point p0, Point c1, Point c2, Point p1, double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * c1.x + c * c2.x + d * p1.x, a * p0.y + b * c1.y + c * c2.y + d * p1.y};
}

}  // namespace

BezierPath BezierPath::rect(const Rect& r) {
    BezierPath p;
    p.moveTo({r.minX(), r.minY()});
    p.lineTo({r.maxX(), r.minY()});
    p.lineTo({r.maxX(), r.maxY()});
    p.lineTo({r.minX(), r.maxY()});
    p.close();
    return p;
}

BezierPath BezierPath::roundedRect(const Rect& r, double cornerRadius) {
    const double radius = std::min({cornerRadius, r.width() / 2, r.height() / 2});
    if (!(radius > 0)) return rect(r);
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY(), k = radius * kQuarterCircle;
    BezierPath p;
    p.moveTo({x0 + radius, y0});
    p.lineTo({x1 - radius, y0});
    p.curveTo({x1 - radius + k, y0}, {x1, y0 + radius - k}, {x1, y0 + radius});
    p.lineTo({x1, y1 - radius});
    p.curveTo({x1, y1 - radius + k}, {x1 - radius + k, y1}, {x1 - radius, y1});
    p.lineTo({x0 + radius, y1});
    p.curveTo({x0 + radius - k, y1}, {x0, y1 - radius + k}, {x0, y1 - radius});
    p.lineTo({x0, y0 + radius});
    p.curveTo({x0, y0 + radius - k}, {x0 + radius - k, y0}, {x0 + radius, y0});
    p.close();
    return p;
}

void BezierPath::moveTo(Point p) {
    elements_.push_back({ElementKind::MoveTo, {p, {}, {}}});
    hasCurrentPoint_ = true;
}

void BezierPath::lineTo(Point p) {
    if (!hasCurrentPoint_) {
        moveTo(p);
        return;
    }
    elements_.push_back({ElementKind::LineTo, {p, {}, {}}});
}

void BezierPath::curveTo(Point control1, Point control2, Point end) {
    if (!hasCurrentPoint_) moveTo(control1);
    elements_.push_back({ElementKind::CurveTo, {control1, control2, end}});
}

void BezierPath::close() {
    if (!hasCurrentPoint_) return;
    elements_.push_back({ElementKind::Close, {}});
    hasCurrentPoint_ = false;
}

void BezierPath::append(const BezierPath& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    hasCurrentPoint_ = other.hasCurrentPoint_;
}

void BezierPath::apply(const AffineTransform& t) {
    for (auto& e : elements_) {
        const int n = e.kind == ElementKind::CurveTo ? 3 : (e.kind == ElementKind::Close ? 0 : 1);
        for (int i = 0; i < n; ++i) e.points[i] = t.apply(e.points[i]);
    }
}

Rect BezierPath::bounds() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const auto& e : elements_) {
        const int n = e.kind == ElementKind::CurveTo ? 3 : (e.kind == ElementKind::Close ? 0 : 1);
        for (int i = 0; i < n; ++i) {
            const Point p = e.points[i];
            if (!any) {
                x0 = x1 = p.x, y0 = y1 = p.y, any = true;
                continue;
            }
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<std::vector<Point>> BezierPath::polygons() const {
    std::vector<std::vector<Point>> out;
    std::vector<Point> current;
    auto finish = [&] {
        if (current.size() >= 2) out.push_back(std::move(current));
        current.clear();
    };
    for (const auto& e : elements_) {
        switch (e.kind) {
            case ElementKind::MoveTo:
                finish();
                current.push_back(e.points[0]);
                break;
            case ElementKind::LineTo: current.push_back(e.points[0]); break;
            case ElementKind::CurveTo: {
                const Point from = current.empty() ? e.points[0] : current.back();
                for (int i = 1; i <= kCurveSegments; ++i)
                    current.push_back(cubic(from, e.points[0], e.points[1], e.points[2], double(i) / kCurveSegments));
                break;
            }
            case ElementKind::Close: finish(); break;
        }
    }
    finish();
    return out;
}

bool BezierPath::contains(Point p, FillRule rule) const {
    int winding = 0, crossings = 0;
    for (const auto& poly : polygons()) {
        for (size_t i = 0; i < poly.size(); ++i) {
            const Point a = poly[i], b = poly[(i + 1) % poly.size()];
            // Half-open in y, so a vertex on the ray is counted once.
            if ((a.y <= p.y) == (b.y <= p.y)) continue;
            const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x <= p.x) continue;
            ++crossings;
            winding += b.y > a.y ? 1 : -1;
        }
    }
    return rule == FillRule::EvenOdd ? (crossings % 2) == 1 : winding != 0;
}

std::shared_ptr<ShapeLayer> ShapeLayer::create() { return std::shared_ptr<ShapeLayer>(new ShapeLayer); }

}  // namespace kestros::ui

namespace kestros::ui {

void BezierPath::addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    // Counted in quarter turns at most, each as one cubic (error under 0.03% of the radius).
    double sweep = endAngle - startAngle;
    if (std::fabs(sweep) >= 2 * M_PI - 1e-12) {
        // A whole turn or more: one full circle in the asked direction.
        sweep = clockwise ? -2 * M_PI : 2 * M_PI;
    } else if (!clockwise) {
        while (sweep < 0) sweep += 2 * M_PI;
        if (sweep > 2 * M_PI) sweep = std::fmod(sweep, 2 * M_PI) == 0 ? 2 * M_PI : std::fmod(sweep, 2 * M_PI);
    } else {
        while (sweep > 0) sweep -= 2 * M_PI;
        if (sweep < -2 * M_PI) sweep = -std::fmod(-sweep, 2 * M_PI) == 0 ? -2 * M_PI : -std::fmod(-sweep, 2 * M_PI);
    }
    Point start{center.x + radius * std::cos(startAngle), center.y + radius * std::sin(startAngle)};
    if (hasCurrentPoint_) lineTo(start);
    else moveTo(start);
    int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    double step = sweep / pieces;
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = startAngle;
    for (int i = 0; i < pieces; ++i) {
        double b = a + step;
        Point p0{center.x + radius * std::cos(a), center.y + radius * std::sin(a)};
        Point p1{center.x + radius * std::cos(b), center.y + radius * std::sin(b)};
        Point c1{p0.x - k * radius * std::sin(a), p0.y + k * radius * std::cos(a)};
        Point c2{p1.x + k * radius * std::sin(b), p1.y - k * radius * std::cos(b)};
        curveTo(c1, c2, p1);
        a = b;
    }
}

namespace {

AnimValue pathValue(const std::optional<BezierPath>& p) {
    AnimValue v;
    if (!p) return v;
    for (const auto& e : p->elements()) {
        int n = e.kind == BezierPath::ElementKind::CurveTo ? 3 : e.kind == BezierPath::ElementKind::Close ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            v.push_back(e.points[i].x);
            v.push_back(e.points[i].y);
        }
    }
    return v;
}

}  // namespace

void ShapeLayer::setPath(std::optional<BezierPath> p) {
    if (p == path_) return;
    bool sameShape = p && path_ && p->elements().size() == path_->elements().size();
    if (sameShape)
        for (size_t i = 0; i < p->elements().size(); ++i)
            if (p->elements()[i].kind != path_->elements()[i].kind) sameShape = false;
    AnimValue oldPresented = sameShape ? presentationValue(keys::kPath) : AnimValue{};
    path_ = std::move(p);
    if (sameShape) noteChange(keys::kPath, oldPresented, pathValue(path_));
    else removeAnimation(keys::kPath);
}

std::optional<BezierPath> ShapeLayer::presentationPath() const {
    if (!path_ || !animation(keys::kPath)) return path_;
    AnimValue v = presentationValue(keys::kPath);
    if (v.size() != pathValue(path_).size()) return path_;
    BezierPath out;
    size_t i = 0;
    for (const auto& e : path_->elements()) {
        auto pt = [&]() {
            Point q{v[i], v[i + 1]};
            i += 2;
            return q;
        };
        switch (e.kind) {
        case BezierPath::ElementKind::MoveTo: out.moveTo(pt()); break;
        case BezierPath::ElementKind::LineTo: out.lineTo(pt()); break;
        case BezierPath::ElementKind::CurveTo: {
            Point a = pt(), b = pt(), c = pt();
            out.curveTo(a, b, c);
            break;
        }
        case BezierPath::ElementKind::Close: out.close(); break;
        }
    }
    return out;
}

void ShapeLayer::changeNumber(const char* key, double& field, double value) {
    if (!std::isfinite(value) || field == value) return;
    AnimValue oldPresented = presentationValue(key);
    field = value;
    noteChange(key, oldPresented, {value});
}

void ShapeLayer::setLineWidth(double w) { changeNumber(keys::kLineWidth, lineWidth_, std::max(0.0, w)); }
void ShapeLayer::setStrokeStart(double s) { changeNumber(keys::kStrokeStart, strokeStart_, s); }
void ShapeLayer::setStrokeEnd(double e) { changeNumber(keys::kStrokeEnd, strokeEnd_, e); }

bool ShapeLayer::extraModelValue(const std::string& key, AnimValue& out) const {
    if (key == keys::kLineWidth) out = {lineWidth_};
    else if (key == keys::kStrokeStart) out = {strokeStart_};
    else if (key == keys::kStrokeEnd) out = {strokeEnd_};
    else if (key == keys::kPath) out = pathValue(path_);
    else return false;
    return true;
}

namespace {
double first(const AnimValue& v, double fallback) { return v.empty() ? fallback : v[0]; }
}  // namespace

double ShapeLayer::presentationLineWidth() const { return first(presentationValue(keys::kLineWidth), lineWidth_); }
double ShapeLayer::presentationStrokeStart() const { return first(presentationValue(keys::kStrokeStart), strokeStart_); }
double ShapeLayer::presentationStrokeEnd() const { return first(presentationValue(keys::kStrokeEnd), strokeEnd_); }

std::shared_ptr<GradientLayer> GradientLayer::create() { return std::shared_ptr<GradientLayer>(new GradientLayer); }

}  // namespace kestros::ui
