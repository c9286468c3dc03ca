#pragma once

// The chevron under the notification list (and under the tile navigation's pages): a three-point
// line, flat, pointing up or pointing down, that bends while the container scrolls and goes flat
// again a moment after the last scroll report. Its size follows the device: the compact device
// and every other one. Main queue.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/View.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

class WLXNotificationCenterChevronView : public kestros::ui::View {
public:
    enum Direction : uint32_t { kDirectionFlat = 0, kDirectionUp = 1, kDirectionDown = 2 };
    // How long a bend lasts after the last scroll report, and the pace of each change.
    static constexpr double kReturnToFlatInterval = 0.1;
    static constexpr double kDirectionAnimationDuration = 0.1;
    static constexpr double kLineWidth = 3;

    static std::shared_ptr<WLXNotificationCenterChevronView> create();
    explicit WLXNotificationCenterChevronView(const kestros::ui::Rect& frame) : View(frame) {}
    ~WLXNotificationCenterChevronView() override;

    // Where the chevron sits in its container (y: its bottom edge's distance above the container's
    // bottom) and the container's height, for this device.
    static kestros::ui::Rect chevronRect();
    static double containerHeight();
    // The three points of a direction's line within a chevron of that size; empty for any other value.
    static std::vector<kestros::ui::Point> pathForDirection(uint32_t direction, kestros::ui::Size size);

    uint32_t direction() const { return direction_; }
    void setDirection(uint32_t direction, bool animated);
    // A scroll report: bends (or flattens) the chevron and keeps it so while reports come.
    void scrollWithDirection(int direction);
    void setTintColor(kestros::ui::Color c);
    kestros::ui::Color strokeColor() const { return strokeColor_; }
    // The line as drawn now.
    const std::vector<kestros::ui::Point>& path() const { return path_; }
    const kestros::ui::LayerPtr& chevronLayer() const { return chevronLayer_; }
    bool isReturnToFlatTimerRunning() const { return returnToFlatTimer_ != nullptr; }

    void layoutSubviews() override;
    std::string className() const override { return "WLXNotificationCenterChevronView"; }

private:
    void handleFlatTimer();
    void stopReturnToFlatTimer();
    void redraw();

    uint32_t direction_ = kDirectionFlat;
    std::vector<kestros::ui::Point> path_;
    kestros::ui::LayerPtr chevronLayer_;
    kestros::ui::Color strokeColor_ = kestros::ui::Color::rgb(167 / 255.0, 162 / 255.0, 162 / 255.0, 0.2);
    std::shared_ptr<kestros::wlx::WLXPITimer> returnToFlatTimer_;
    double lastScrollTime_ = 0;
};

}  // namespace whirlex
