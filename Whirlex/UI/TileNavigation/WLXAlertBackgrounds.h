#pragma once

// What lies behind an alert, captured once on first use: a whole screen, or a set of windows. And
// the service through which plug-ins loaded by the shell ask for the clock face.

#include <functional>
#include <memory>
#include <vector>

#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Window.h"

namespace whirlex {

class WLXAlertBackgroundProvider {
public:
    virtual ~WLXAlertBackgroundProvider() = default;
    // Nil when the capture failed; the view then shows nothing.
    virtual kestros::ui::ImagePtr image() = 0;
    virtual kestros::ui::ViewPtr view() = 0;
    // Whether the device is held upside down (the shell's orientation answers; tests set it).
    static void setDeviceOrientationInvertedQuery(std::function<bool()> q);
    static bool deviceOrientationInverted();

protected:
    kestros::ui::ImagePtr image_;
    kestros::ui::ViewPtr view_;
    bool captured_ = false;
};

class WLXScreenBackgroundProvider : public WLXAlertBackgroundProvider {
public:
    kestros::ui::ImagePtr image() override;
    kestros::ui::ViewPtr view() override;
};

class WLXContextsBackgroundProvider : public WLXAlertBackgroundProvider {
public:
    static std::shared_ptr<WLXContextsBackgroundProvider> backgroundProviderWithWindows(
        const std::vector<kestros::ui::WindowPtr>& windows);
    size_t count() const { return windows_.size(); }
    kestros::ui::ImagePtr image() override;
    kestros::ui::ViewPtr view() override;

private:
    std::vector<std::weak_ptr<kestros::ui::Window>> windows_;
};

// Surface to image; with rotation allowed and the device upside down, turned by 180 degrees.
kestros::ui::ImagePtr WLXImageFromCapturedSurface(std::optional<kestros::ui::Surface> s, bool allowRotation);

// What plug-ins may ask of the shell's navigation.
class WLXPINavigationHandler {
public:
    virtual ~WLXPINavigationHandler() = default;
    virtual void navigateToClockAnimated(bool animated) = 0;
};
void WLXPISetNavigationHandler(std::shared_ptr<WLXPINavigationHandler> handler);
std::shared_ptr<WLXPINavigationHandler> WLXPICurrentNavigationHandler();

class WLXPluginNavigationService : public WLXPINavigationHandler {
public:
    void navigateToClockAnimated(bool animated) override;
};

}  // namespace whirlex
