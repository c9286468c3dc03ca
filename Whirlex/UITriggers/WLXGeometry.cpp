#include "Whirlex/UITriggers/WLXGeometry.h"

#include <cmath>

namespace whirlex {

namespace {
float cross(WLXPoint u, WLXPoint v) { return u.x * v.y - u.y * v.x; }
WLXPoint minus(WLXPoint a, WLXPoint b) { return {a.x - b.x, a.y - b.y}; }
float crossAt(WLXPoint p1, WLXPoint p2, WLXPoint p3) {
    return (p2.x - p1.x) * (p3.y - p1.y) - (p2.y - p1.y) * (p3.x - p1.x);
}
}  // namespace

std::pair<float, float> WLXLineThroughPoints(WLXPoint p1, WLXPoint p2) {
    float m = (p2.y - p1.y) / (p2.x - p1.x);
    return {m, p1.y - p1.x * m};
}

std::pair<float, float> WLXMirroredLineThroughPoints(WLXPoint p1, WLXPoint p2) {
    float m = (p2.y - p1.y) / (p1.x - p2.x);
    return {m, p1.y + p1.x * m};
}

float WLXLineInterceptAtPoint(float x, float slope, float y) { return y - slope * x; }

WLXPoint WLXAddPoints(WLXPoint p1, WLXPoint p2) { return {p1.x + p2.x, p1.y + p2.y}; }

float WLXFractionOfRange(float a, float b, float v) {
    float range = b - a;
    return range == 0 ? 1.0f : (v - a) / range;
}

float WLXDistanceRatio(WLXPoint p1, WLXPoint p2, WLXPoint p3) {
    float d12 = HDRSHLDistanceBetweenPoints(p1, p2);
    return d12 == 0 ? 1.0f : HDRSHLDistanceBetweenPoints(p1, p3) / d12;
}

float WLXEaseInOut(float t) {
    double a = std::pow(double(t), 1.5), b = std::pow(1.0 - double(t), 1.5);
    return float(a / (a + b));
}

float WLXInterpolateFloat(float a, float b, float t) { return a + (b - a) * t; }

WLXPoint WLXInterpolatePoint(WLXPoint p1, WLXPoint p2, float t) {
    return {p1.x + (p2.x - p1.x) * t, p1.y + (p2.y - p1.y) * t};
}

bool WLXCrossSignNotPositive(WLXPoint p1, WLXPoint p2, WLXPoint p3) { return crossAt(p1, p2, p3) <= 0; }
bool WLXCrossSignNotNegative(WLXPoint p1, WLXPoint p2, WLXPoint p3) { return crossAt(p1, p2, p3) >= 0; }

bool WLXQuadContainsPoint(const WLXQuad& q, WLXPoint p) {
    return cross(minus(q.third, q.first), minus(p, q.first)) >= 0 &&
           cross(minus(q.fourth, q.first), minus(p, q.first)) <= 0 &&
           cross(minus(q.third, q.second), minus(p, q.second)) <= 0 &&
           cross(minus(q.fourth, q.second), minus(p, q.second)) >= 0;
}

}  // namespace whirlex

extern "C" float HDRSHLDistanceBetweenPoints(whirlex::WLXPoint p1, whirlex::WLXPoint p2) {
    float dx = p2.x - p1.x, dy = p2.y - p1.y;
    return std::sqrt(dx * dx + dy * dy);
}
