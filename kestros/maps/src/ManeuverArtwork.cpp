#include "kestros/maps/ManeuverArtwork.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Font.h"
#include "kestros/ui/ImageContext.h"

namespace kestros::maps {

using ui::Color;
using ui::ImageContext;
using ui::ImagePtr;
using ui::Point;
using ui::Rect;
using ui::Size;

namespace {

constexpr double kPi = 3.14159265358979323846;

bool usable(double v) { return std::isfinite(v) && v > 0; }
// Pictures larger than this (points) are not guidance pictures; refusing them keeps a bad input
// from asking the toolkit for a huge bitmap.
constexpr double kMaxPictureSide = 1024;
bool usableSize(Size s, double scale) {
    return usable(s.width) && usable(s.height) && usable(scale) && s.width <= kMaxPictureSide &&
           s.height <= kMaxPictureSide && scale <= 8;
}

// ---- arrow geometry, in the unit square (y down) ----

// A line drawn with round ends and joins, and filled shapes, as subpaths of one filled path:
// every subpath turns clockwise, so overlaps are filled once even in a translucent colour.
struct Shape {
    std::vector<std::vector<Point>> lines;  // polylines
    std::vector<std::vector<Point>> polygons;
    struct Dot {
        Point centre;
        double radius;
    };
    std::vector<Dot> dots;
};

Point direction(double degrees) {
    const double r = degrees * kPi / 180;
    return {std::sin(r), -std::cos(r)};
}

// The arrow head at the end of a line going in `dir`.
std::vector<Point> head(Point end, Point dir, const GuidanceManeuverMetrics& m) {
    const Point perp{-dir.y, dir.x};
    return {end + perp * (m.headWidth / 2), end + dir * m.headLength, end - perp * (m.headWidth / 2)};
}

// Points of an arc from angle a0 to a1 (radians, screen angles), in order.
void appendArc(std::vector<Point>& line, Point c, double r, double a0, double a1) {
    const int steps = 16;
    for (int i = 0; i <= steps; ++i) {
        const double a = a0 + (a1 - a0) * i / steps;
        line.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
}

constexpr Point kJunction{0.5, 0.56};
constexpr Point kStart{0.5, 0.94};

// A turn leaving the junction at the angle (degrees clockwise from straight ahead).
void addTurn(Shape& s, double angle, const GuidanceManeuverMetrics& m, double exitLength = 0.26) {
    const Point dir = direction(angle);
    const Point end = kJunction + dir * exitLength;
    s.lines.push_back({kStart, kJunction, end});
    s.polygons.push_back(head(end, dir, m));
}

void addStraight(Shape& s, const GuidanceManeuverMetrics& m) {
    const Point end{0.5, 0.36};
    s.lines.push_back({kStart, end});
    s.polygons.push_back(head(end, {0, -1}, m));
}

// The turn of a left or right turn: 90 degrees, or the size of the exit road's angle.
double turnAngle(std::optional<int32_t> exitAngle) {
    if (!exitAngle) return 90;
    return std::clamp(std::fabs(double(*exitAngle)), 20.0, 160.0);
}

Shape arrowShape(int32_t maneuverType, int32_t drivingSide, std::optional<int32_t> exitAngle,
                 const GuidanceManeuverMetrics& m) {
    namespace T = ManeuverType;
    // Left-hand traffic mirrors the maneuvers that depend on the side: U-turns, roundabouts, ramps.
    const double side = drivingSide == kDrivingSideLeft ? -1 : 1;
    Shape s;
    switch (maneuverType) {
    case T::kLeftTurn: addTurn(s, -turnAngle(exitAngle), m); break;
    case T::kRightTurn: addTurn(s, turnAngle(exitAngle), m); break;
    case T::kKeepLeft: addTurn(s, -25, m, 0.3); break;
    case T::kKeepRight: addTurn(s, 25, m, 0.3); break;
    case T::kOffRamp: addTurn(s, 40 * side, m, 0.3); break;
    case T::kOnRamp: addTurn(s, -30 * side, m, 0.3); break;
    case T::kUTurn: {
        // Up, over and back down on the side away from the traffic.
        const double r = 0.16;
        const double x0 = 0.5 + r * side;
        std::vector<Point> line{{x0, 0.94}, {x0, 0.46}};
        appendArc(line, {0.5, 0.46}, r, side > 0 ? 0 : kPi, side > 0 ? -kPi : 2 * kPi);
        const Point end{0.5 - r * side, 0.56};
        line.push_back(end);
        s.lines.push_back(line);
        s.polygons.push_back(head(end, {0, 1}, m));
        break;
    }
    case T::kEnterRoundabout:
    case T::kExitRoundabout: {
        // In at the bottom, round the ring with the traffic, out at the top (or to the side).
        const Point c{0.5, 0.48};
        const double r = m.roundaboutRadius;
        std::vector<Point> line{kStart, {0.5, c.y + r}};
        // Screen angles grow clockwise: right-hand traffic runs bottom, right, top; left-hand
        // traffic bottom, left, top.
        const bool toTheSide = maneuverType == T::kExitRoundabout;
        const double turn = toTheSide ? kPi / 2 : kPi;
        appendArc(line, c, r, kPi / 2, kPi / 2 - turn * side);
        const Point out = line.back();
        const Point dir = toTheSide ? Point{side, 0} : Point{0, -1};
        const Point end = out + dir * 0.12;
        line.push_back(end);
        s.lines.push_back(line);
        s.polygons.push_back(head(end, dir, m));
        // The rest of the ring, so the picture reads as a roundabout.
        std::vector<Point> ring;
        appendArc(ring, c, r, 0, 2 * kPi);
        s.lines.push_back(ring);
        break;
    }
    case T::kArriveOnLeft:
    case T::kArriveOnRight: {
        const double dx = maneuverType == T::kArriveOnLeft ? -1 : 1;
        // The way ends short of the destination, which lies off to its side.
        s.lines.push_back({kStart, {0.5, 0.46}});
        s.dots.push_back({{0.5 + 0.3 * dx, 0.3}, m.arrivalDotRadius});
        break;
    }
    case T::kEndOfRoute:
    case T::kArrive:
        s.lines.push_back({kStart, {0.5, 0.42}});
        s.dots.push_back({{0.5, 0.26}, m.arrivalDotRadius});
        break;
    default: addStraight(s, m); break;
    }
    return s;
}

struct Bounds {
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    void add(Point p, double pad) {
        minX = std::min(minX, p.x - pad);
        minY = std::min(minY, p.y - pad);
        maxX = std::max(maxX, p.x + pad);
        maxY = std::max(maxY, p.y + pad);
    }
    bool empty() const { return maxX < minX; }
};

Bounds boundsOf(const Shape& s, const GuidanceManeuverMetrics& m) {
    Bounds b;
    for (const auto& l : s.lines)
        for (Point p : l) b.add(p, m.stemWidth / 2);
    for (const auto& poly : s.polygons)
        for (Point p : poly) b.add(p, 0);
    for (const auto& d : s.dots) b.add(d.centre, d.radius);
    return b;
}

// Maps unit coordinates to points of the picture: the arrow shrunk when it would not fit and
// pushed inside the square, keeping its own offset from the middle otherwise.
struct Placement {
    double scale = 1, dx = 0, dy = 0, side = 1;
    Point apply(Point p) const { return {(p.x * scale + dx) * side, (p.y * scale + dy) * side}; }
};

Placement place(const Bounds& b, double side) {
    constexpr double kInset = 0.03;
    Placement p;
    p.side = side;
    const double extent = std::max(b.maxX - b.minX, b.maxY - b.minY);
    if (extent > 1 - 2 * kInset) p.scale = (1 - 2 * kInset) / extent;
    // Scale about the middle, then push back inside.
    p.dx = 0.5 - 0.5 * p.scale;
    p.dy = 0.5 - 0.5 * p.scale;
    const double minX = b.minX * p.scale + p.dx, maxX = b.maxX * p.scale + p.dx;
    const double minY = b.minY * p.scale + p.dy, maxY = b.maxY * p.scale + p.dy;
    if (maxX > 1 - kInset) p.dx -= maxX - (1 - kInset);
    if (minX < kInset) p.dx += kInset - minX;
    if (maxY > 1 - kInset) p.dy -= maxY - (1 - kInset);
    if (minY < kInset) p.dy += kInset - minY;
    return p;
}

double signedArea(const std::vector<Point>& poly) {
    double a = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Point& p = poly[i];
        const Point& q = poly[(i + 1) % poly.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

void addPolygon(ImageContext& ctx, std::vector<Point> poly) {
    if (poly.size() < 3) return;
    // Positive area with y down turns clockwise on screen.
    if (signedArea(poly) < 0) std::reverse(poly.begin(), poly.end());
    ctx.moveTo(poly[0]);
    for (size_t i = 1; i < poly.size(); ++i) ctx.lineTo(poly[i]);
    ctx.closePath();
}

void addDot(ImageContext& ctx, Point c, double r) {
    if (!(r > 0)) return;
    ctx.moveTo({c.x + r, c.y});
    ctx.addArc(c, r, 0, 2 * kPi, true);
    ctx.closePath();
}

void addLine(ImageContext& ctx, const std::vector<Point>& line, double width) {
    const double hw = width / 2;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const Point a = line[i], b = line[i + 1];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (len <= 0) continue;
        const Point n{-(b.y - a.y) / len * hw, (b.x - a.x) / len * hw};
        addPolygon(ctx, {a + n, b + n, b - n, a - n});
    }
    for (Point p : line) addDot(ctx, p, hw);
}

void drawShape(ImageContext& ctx, const Shape& s, const Placement& p, double width, Color color) {
    for (const auto& l : s.lines) {
        std::vector<Point> mapped;
        mapped.reserve(l.size());
        for (Point q : l) mapped.push_back(p.apply(q));
        addLine(ctx, mapped, width * p.scale * p.side);
    }
    for (const auto& poly : s.polygons) {
        std::vector<Point> mapped;
        for (Point q : poly) mapped.push_back(p.apply(q));
        addPolygon(ctx, mapped);
    }
    for (const auto& d : s.dots) addDot(ctx, p.apply(d.centre), d.radius * p.scale * p.side);
    ctx.fillPath(color);
}

ImagePtr drawArrow(int32_t maneuverType, int32_t drivingSide, const GeoJunctionElement* elements, size_t count,
                   const GuidanceManeuverMetrics& m, Size size, double scale, Color arrowColor, Color junctionColor,
                   Point* visualCenter) {
    if (!usableSize(size, scale)) return nullptr;
    const double side = std::min(size.width, size.height);
    // The road the maneuver takes is the arrow's own; the others are drawn as context.
    std::optional<int32_t> exitAngle;
    Shape junction;
    for (size_t i = 0; i < count; ++i) {
        if (!exitAngle && elements[i].kind() == 2 && (elements[i].flags() & 4)) {
            exitAngle = elements[i].angle();
            continue;
        }
        const Point dir = direction(elements[i].angle());
        junction.lines.push_back({kJunction, kJunction + dir * 0.36});
    }
    Shape arrow = arrowShape(maneuverType, drivingSide, exitAngle, m);
    Bounds b = boundsOf(arrow, m);
    const Placement p = place(b, side);

    ImageContext ctx(size, false, scale);
    // The roads stay inside the picture even where the arrow was pushed; they are only context.
    if (!junction.lines.empty()) drawShape(ctx, junction, p, m.junctionWidth, junctionColor);
    drawShape(ctx, arrow, p, m.stemWidth, arrowColor);
    if (visualCenter) {
        const Point lo = p.apply({b.minX, b.minY});
        const Point hi = p.apply({b.maxX, b.maxY});
        *visualCenter = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
    }
    return ctx.image();
}

// ---- shields ----

struct ShieldStyle {
    Color fill;
    Color text;
};

// Shapes: 0 a rectangle, 1 a rounded motorway plate, 2 a pointed shield, 3 a capsule.
ShieldStyle styleFor(int shape) {
    switch (shape) {
    case 1: return {Color::rgb(0.05, 0.3, 0.75), Color::whiteColor()};
    case 2: return {Color::rgb(0.0, 0.45, 0.25), Color::whiteColor()};
    case 3: return {Color::rgb(0.98, 0.8, 0.1), Color::black()};
    default: return {Color::whiteColor(), Color::black()};
    }
}

double heightForShieldSize(int32_t size) {
    switch (size) {
    case kShieldArtworkSizeList: return 16;
    case kShieldArtworkSizeSmall: return 13;
    case kShieldArtworkSizeLarge: return 22;
    default: return 0;
    }
}

// Shield texts are route numbers; longer ones are laid out as if they had this many characters.
constexpr size_t kMaxShieldTextLayoutLength = 12;

void addRoundedRect(ImageContext& ctx, const Rect& r, double radius) {
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    ctx.moveTo({x0 + radius, y0});
    ctx.lineTo({x1 - radius, y0});
    ctx.addArc({x1 - radius, y0 + radius}, radius, -kPi / 2, 0, true);
    ctx.lineTo({x1, y1 - radius});
    ctx.addArc({x1 - radius, y1 - radius}, radius, 0, kPi / 2, true);
    ctx.lineTo({x0 + radius, y1});
    ctx.addArc({x0 + radius, y1 - radius}, radius, kPi / 2, kPi, true);
    ctx.lineTo({x0, y0 + radius});
    ctx.addArc({x0 + radius, y0 + radius}, radius, kPi, 3 * kPi / 2, true);
    ctx.closePath();
}

// ---- transit artwork ----

double heightForTransitSize(int32_t size) {
    switch (size) {
    case 0: return 14;
    case 1: return 16;
    case 2: return 14;
    case 3: return 24;
    default: return 0;
    }
}

// Mode colours by default transit type: bus, tram, metro, rail, ferry, others.
Color modeColor(uint32_t transitType) {
    switch (transitType % 6) {
    case 0: return Color::rgb(0.1, 0.55, 0.2);
    case 1: return Color::rgb(0.85, 0.2, 0.2);
    case 2: return Color::rgb(0.2, 0.35, 0.8);
    case 3: return Color::rgb(0.45, 0.3, 0.6);
    case 4: return Color::rgb(0.1, 0.6, 0.7);
    default: return Color::rgb(0.45, 0.45, 0.45);
    }
}

// A line colour as routes give it: hex ("1E7F3C", "#1E7F3C") or decimal components ("0,92,170").
std::optional<Color> parseLineColor(const std::string& text) {
    if (auto hex = Color::fromHex(text)) return hex;
    int parts[3];
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = pos;
        int value = 0;
        while (end < text.size() && text[end] == ' ') ++end;
        const size_t digits = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - digits < 3)
            value = value * 10 + (text[end++] - '0');
        if (end == digits || value > 255) return std::nullopt;
        while (end < text.size() && text[end] == ' ') ++end;
        parts[i] = value;
        if (i < 2) {
            if (end >= text.size() || text[end] != ',') return std::nullopt;
            ++end;
        } else if (end != text.size()) {
            return std::nullopt;
        }
        pos = end;
    }
    return Color::rgb(parts[0] / 255.0, parts[1] / 255.0, parts[2] / 255.0);
}

bool isLight(Color c) { return 0.299 * c.red + 0.587 * c.green + 0.114 * c.blue > 0.6; }

}  // namespace

const GuidanceManeuverMetrics& GuidanceManeuverMetrics::defaultGuidanceMetrics() {
    static const GuidanceManeuverMetrics metrics;
    return metrics;
}

ImagePtr drawManeuverArrow(int32_t maneuverType, int32_t drivingSide, const GuidanceManeuverMetrics& metrics,
                           Color arrowColor, Color junctionColor, Point* visualCenter, Size size, double scale) {
    return drawArrow(maneuverType, drivingSide, nullptr, 0, metrics, size, scale, arrowColor, junctionColor,
                     visualCenter);
}

ImagePtr drawJunctionArrow(int32_t /*junctionType*/, int32_t maneuverType, int32_t drivingSide,
                           const GeoJunctionElement* elements, size_t elementCount,
                           const GuidanceManeuverMetrics& metrics, Size size, double scale, Color arrowColor,
                           Color junctionColor, Point* visualCenter) {
    if (!elements || elementCount == 0) return nullptr;
    // A junction has a handful of roads; more would only draw over one another.
    elementCount = std::min<size_t>(elementCount, 16);
    return drawArrow(maneuverType, drivingSide, elements, elementCount, metrics, size, scale, arrowColor,
                     junctionColor, visualCenter);
}

ShieldArtwork::ShieldArtwork(int64_t shieldType, size_t textLength, double contentScale, int32_t size)
    : shieldType_(shieldType), contentScale_(contentScale), shape_(int(shieldType % 4)) {
    const double h = heightForShieldSize(size);
    const size_t chars = std::clamp<size_t>(textLength, 1, kMaxShieldTextLayoutLength);
    size_ = {std::round((h * 0.8 + double(chars) * h * 0.52) * contentScale) / contentScale, h};
    // A pointed shield carries its text in the upper three quarters.
    panelHeight_ = shape_ == 2 ? h * 0.75 : h;
}

Point ShieldArtwork::renderedShieldCenter() const { return {size_.width / 2, panelHeight_ / 2}; }

ImagePtr ShieldArtwork::renderWithText(const std::string& text) const {
    if (!usableSize(size_, contentScale_)) return nullptr;
    const ShieldStyle style = styleFor(shape_);
    ImageContext ctx(size_, false, contentScale_);
    const Rect panel{0, 0, size_.width, panelHeight_};
    switch (shape_) {
    case 1: addRoundedRect(ctx, panel, size_.height * 0.25); break;
    case 2:
        addRoundedRect(ctx, panel, size_.height * 0.12);
        addPolygon(ctx, {{0, panelHeight_ - 0.5}, {size_.width, panelHeight_ - 0.5}, {size_.width / 2, size_.height}});
        break;
    case 3: addRoundedRect(ctx, panel, size_.height / 2); break;
    default: addRoundedRect(ctx, panel, 1.5); break;
    }
    ctx.fillPath(style.fill);
    if (shape_ == 0) {
        // A white plate needs its edge to show on a white card.
        addRoundedRect(ctx, panel, 1.5);
        addRoundedRect(ctx, {1, 1, size_.width - 2, panelHeight_ - 2}, 1);
        ctx.fillPath(Color::black());
        addRoundedRect(ctx, {1, 1, size_.width - 2, panelHeight_ - 2}, 1);
        ctx.fillPath(style.fill);
    }
    const ui::Font font = ui::Font::system(size_.height * 0.62, ui::FontWeight::Bold);
    const double lineHeight = ui::text::metrics(font).lineHeight();
    ctx.drawText(text, {0, panelHeight_ / 2 - lineHeight / 2, size_.width, lineHeight}, font, style.text,
                 ui::TextAlignment::Center);
    return ctx.image();
}

ShieldManager& ShieldManager::sharedInstance() {
    static ShieldManager manager;
    return manager;
}

ShieldArtworkPtr ShieldManager::artworkForShieldType(int64_t shieldType, size_t textLength, double contentScale,
                                                     int32_t size, int32_t idiom,
                                                     const std::optional<ShieldColors>& /*colors*/,
                                                     int32_t featureType, int32_t variant) const {
    if (shieldType < 0 || heightForShieldSize(size) == 0 || !usable(contentScale) || contentScale > 8) return nullptr;
    if (idiom != 0 || featureType != 1 || variant != 0) return nullptr;
    return std::make_shared<ShieldArtwork>(shieldType, textLength, contentScale, size);
}

ImagePtr renderTransitArtwork(const GeoArtworkDataSource& source, int32_t size, double scale) {
    const double h = heightForTransitSize(size);
    if (h == 0 || !usable(scale) || scale > 8) return nullptr;
    if (source.shieldDataSource && !source.shieldDataSource->shieldText.empty()) {
        if (auto colour = parseLineColor(source.shieldDataSource->shieldColorString)) {
            const size_t chars = std::min(source.shieldDataSource->shieldText.size(), kMaxShieldTextLayoutLength);
            const Size badge{std::round((h * 0.7 + double(chars) * h * 0.5) * scale) / scale, h};
            ImageContext ctx(badge, false, scale);
            addRoundedRect(ctx, {0, 0, badge.width, badge.height}, h * 0.22);
            ctx.fillPath(colour->withAlpha(1));
            const ui::Font font = ui::Font::system(h * 0.62, ui::FontWeight::Bold);
            const double lineHeight = ui::text::metrics(font).lineHeight();
            ctx.drawText(source.shieldDataSource->shieldText, {0, h / 2 - lineHeight / 2, badge.width, lineHeight}, font,
                         isLight(*colour) ? Color::black() : Color::whiteColor(), ui::TextAlignment::Center);
            return ctx.image();
        }
    }
    if (source.iconDataSource) {
        // The mode symbol: a disc in the mode's colour with a vehicle's window band.
        ImageContext ctx({h, h}, false, scale);
        addDot(ctx, {h / 2, h / 2}, h / 2);
        ctx.fillPath(modeColor(source.iconDataSource->defaultTransitType));
        addRoundedRect(ctx, {h * 0.28, h * 0.25, h * 0.44, h * 0.36}, h * 0.06);
        addDot(ctx, {h * 0.38, h * 0.72}, h * 0.06);
        addDot(ctx, {h * 0.62, h * 0.72}, h * 0.06);
        ctx.fillPath(Color::whiteColor());
        return ctx.image();
    }
    return nullptr;
}

}  // namespace kestros::maps
