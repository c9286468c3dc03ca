#pragma once

// The map framework's user-tracking button: it shows the tracking mode of a map view (an image
// per mode and control state over a background image) and, when tapped, turns following on, or
// off when the map already follows. Apps subclass it; buttonWithMapView makes the button through
// the class's own buttonWithUserTrackingView, which a subclass overrides to style it.

#include <map>
#include <memory>
#include <utility>

#include "kestros/maps/MapView.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Image.h"

namespace kestros::maps {

class UserTrackingButton : public ui::View {
public:
    // buttonWithMapView: of the class T (the platform class or an app's subclass).
    template <class T = UserTrackingButton>
    static std::shared_ptr<T> buttonWithMapView(const MapViewPtr& mapView) {
        auto button = T::buttonWithUserTrackingView(mapView);
        return button;
    }
    // The plain button for the view; subclasses hide it with their styled one.
    static std::shared_ptr<UserTrackingButton> buttonWithUserTrackingView(const MapViewPtr& mapView);
    std::string className() const override { return "UserTrackingButton"; }

    MapViewPtr mapView() const { return mapView_.lock(); }
    void setMapView(const MapViewPtr& m) { mapView_ = m; }

    std::optional<ui::Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<ui::Color> c) { tint_ = c; }
    bool selectsWhenTracking() const { return selectsWhenTracking_; }
    void setSelectsWhenTracking(bool s) { selectsWhenTracking_ = s; }
    void setBackgroundImage(ui::ImagePtr image, ui::ControlState state);
    ui::ImagePtr backgroundImage(ui::ControlState state) const;
    void setImageForUserTrackingMode(ui::ImagePtr image, int mode, ui::ControlState state);
    ui::ImagePtr imageForUserTrackingMode(int mode, ui::ControlState state) const;
    // The image shown now: the one for the map's tracking mode.
    ui::ImagePtr currentImage() const;
    virtual int activityIndicatorStyle() const { return 0; }
    // Places the image and background; subclasses may keep their own placement.
    virtual void repositionViews() {}
    // A finished tap (what a touch lifted inside does).
    void tap();
    void touchesEnded(const std::vector<ui::Touch>& t) override;

protected:
    explicit UserTrackingButton(const ui::Rect& frame);
    template <class T>
    static std::shared_ptr<T> attach(std::shared_ptr<T> button, const MapViewPtr& mapView) {
        button->setMapView(mapView);
        return button;
    }

private:
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
    std::weak_ptr<MapView> mapView_;
    std::optional<ui::Color> tint_;
    bool selectsWhenTracking_ = true;
    std::map<int, ui::ImagePtr> backgrounds_;
    std::map<std::pair<int, int>, ui::ImagePtr> images_;
};

}  // namespace kestros::maps
