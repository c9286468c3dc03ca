#pragma once

// What a hex layout answers for one icon, passed by value: its centre and diameter as one vector
// of three floats (layouts scale, offset and interpolate them together, component by component)
// and how far an interpolating layout's transition has gone.

#include "Whirlex/UITriggers/WLXGeometry.h"

namespace whirlex {

struct WLXHexLayoutAttributes {
    // centre x, centre y, diameter, in the field view's points.
    float float3[3] = {0, 0, 0};
    float percentComplete = 0;

    WLXPoint center() const { return {float3[0], float3[1]}; }
    float centerX() const { return float3[0]; }
    float centerY() const { return float3[1]; }
    float diameter() const { return float3[2]; }
    void setCenter(WLXPoint c) {
        float3[0] = c.x;
        float3[1] = c.y;
    }
    void setCenter(float x, float y) { setCenter(WLXPoint{x, y}); }
    void setDiameter(float d) { float3[2] = d; }

    static WLXHexLayoutAttributes make(float x, float y, float d, float percent = 0) {
        WLXHexLayoutAttributes a;
        a.float3[0] = x;
        a.float3[1] = y;
        a.float3[2] = d;
        a.percentComplete = percent;
        return a;
    }
    bool operator==(const WLXHexLayoutAttributes& o) const {
        return float3[0] == o.float3[0] && float3[1] == o.float3[1] && float3[2] == o.float3[2] &&
               percentComplete == o.percentComplete;
    }
};

}  // namespace whirlex
