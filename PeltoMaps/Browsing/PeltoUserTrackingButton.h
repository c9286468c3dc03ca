#pragma once

// The app's look of the map framework's user-tracking button: the theme's blue at 0.85 alpha over
// a template background, white arrows for "not following" and "following", no selected look while
// tracking, and the subviews left where the artwork puts them.

#include <memory>
#include <string>

#include "kestros/maps/UserTrackingButton.h"

namespace peltomaps {

class PeltoUserTrackingButton : public kestros::maps::UserTrackingButton {
public:
    // Hides the platform's: buttonWithMapView<PeltoUserTrackingButton> makes the button here.
    static std::shared_ptr<PeltoUserTrackingButton> buttonWithUserTrackingView(const kestros::maps::MapViewPtr& view);
    // initWithFrame: the arrows for tracking modes 0 and 1.
    static std::shared_ptr<PeltoUserTrackingButton> initWithFrame(const kestros::ui::Rect& frame);

    int activityIndicatorStyle() const override { return 5; }
    // The base never moves the artwork.
    void repositionViews() override {}
    std::string className() const override { return "PeltoUserTrackingButton"; }

    // "compact" on the smaller device variant, "regular" otherwise.
    static std::string sizeWord();

    explicit PeltoUserTrackingButton(const kestros::ui::Rect& frame) : UserTrackingButton(frame) {}
};

}  // namespace peltomaps
