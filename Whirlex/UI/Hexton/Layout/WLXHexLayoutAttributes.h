#pragma once

// What a hex layout answers for one icon, passed by value: its centre and diameter as one vector
// of three floats (layouts scale, offset and interpolate them together) and how far an
// interpolating layout's transition has gone.

namespace whirlex {

struct WLXHexLayoutAttributes {
    // centre x, centre y, diameter, in the field view's points.
    float _float3[3] = {0, 0, 0};
    float percentComplete = 0;

    float centerX() const { return _float3[0]; }
    float centerY() const { return _float3[1]; }
    float diameter() const { return _float3[2]; }
    void setCenter(float x, float y) {
        _float3[0] = x;
        _float3[1] = y;
    }
    void setDiameter(float d) { _float3[2] = d; }

    static WLXHexLayoutAttributes make(float x, float y, float d, float percent = 0) {
        WLXHexLayoutAttributes a;
        a._float3[0] = x;
        a._float3[1] = y;
        a._float3[2] = d;
        a.percentComplete = percent;
        return a;
    }
    bool operator==(const WLXHexLayoutAttributes& o) const {
        return _float3[0] == o._float3[0] && _float3[1] == o._float3[1] && _float3[2] == o._float3[2] &&
               percentComplete == o.percentComplete;
    }
};

}  // namespace whirlex
