#pragma once

// Single-precision plane geometry shared by the shell's views and layouts. Pure functions.

#include <utility>

namespace whirlex {

struct WLXPoint {
    float x = 0, y = 0;
};
struct WLXQuad {
    WLXPoint first, second, third, fourth;
};

// (slope, intercept) of the line through both points; equal x gives an infinite slope.
std::pair<float, float> WLXLineThroughPoints(WLXPoint p1, WLXPoint p2);
// The same line mirrored at the vertical axis.
std::pair<float, float> WLXMirroredLineThroughPoints(WLXPoint p1, WLXPoint p2);
float WLXLineInterceptAtPoint(float x, float slope, float y);
WLXPoint WLXAddPoints(WLXPoint p1, WLXPoint p2);
// (v - a) / (b - a); 1 for an empty range.
float WLXFractionOfRange(float a, float b, float v);
// distance(p1, p3) / distance(p1, p2); 1 when p1 and p2 coincide.
float WLXDistanceRatio(WLXPoint p1, WLXPoint p2, WLXPoint p3);
float WLXEaseInOut(float t);
float WLXInterpolateFloat(float a, float b, float t);
WLXPoint WLXInterpolatePoint(WLXPoint p1, WLXPoint p2, float t);
bool WLXCrossSignNotPositive(WLXPoint p1, WLXPoint p2, WLXPoint p3);
bool WLXCrossSignNotNegative(WLXPoint p1, WLXPoint p2, WLXPoint p3);
bool WLXQuadContainsPoint(const WLXQuad& quad, WLXPoint p);

}  // namespace whirlex

// Exported for plug-ins.
extern "C" float HDRSHLDistanceBetweenPoints(whirlex::WLXPoint p1, whirlex::WLXPoint p2);
