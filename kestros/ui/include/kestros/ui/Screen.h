#pragma once

#include "kestros/ui/Geometry.h"

namespace kestros::ui {

// The device's display. The larger device (variant Regular) has a 156x195-point screen, the
// smaller (Compact) 136x170; both at scale 2 (pixels per point). Regular unless set.
enum class DeviceVariant { Compact = 0, Regular = 1 };

class Screen {
public:
    static Screen& main();

    Rect bounds() const;
    double scale() const { return 2.0; }
    DeviceVariant variant() const { return variant_; }
    void setVariant(DeviceVariant v) { variant_ = v; }

private:
    DeviceVariant variant_ = DeviceVariant::Regular;
};

}  // namespace kestros::ui
