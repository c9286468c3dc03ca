#pragma once

// What lies behind an alert, captured once on first use: a whole screen, or a set of windows. And
// the service through which plug-ins loaded by the shell ask for the clock face.

#include <functional>
#include <memory>
#include <vector>

#include "kestros/ui/AlertServices.h"
#include "kestros/ui/BackdropSettings.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {

class WLXAlertBackgroundProvider : public kestros::ui::WUISAlertBackgroundProvider {
public:
    // The alert system makes its backgrounds through these.
    static std::shared_ptr<WLXAlertBackgroundProvider> backgroundProviderWithScreen(kestros::ui::Screen& screen);
    static std::shared_ptr<WLXAlertBackgroundProvider> backgroundProviderWithWindows(
        const std::vector<kestros::ui::WindowPtr>& windows);
    // Nil when the capture failed; the view then shows nothing.
    kestros::ui::ImagePtr image() override = 0;
    kestros::ui::ViewPtr view() override = 0;
    // Whether the wearer has the user interface upside down (the client library's orientation).
    static bool deviceOrientationInverted();
    // The alert background this provider serves (held weakly: the alert owns it).
    std::shared_ptr<kestros::ui::WUISAlertBackground> background() const { return background_.lock(); }
    void setBackground(const std::shared_ptr<kestros::ui::WUISAlertBackground>& b) { background_ = b; }
    // The backdrop an alert wants its background drawn with (none: the still as it is).
    const kestros::ui::BackdropSettingsPtr& backdropViewSettings() const { return backdropViewSettings_; }
    void setBackdropViewSettings(kestros::ui::BackdropSettingsPtr s) { backdropViewSettings_ = std::move(s); }

protected:
    kestros::ui::ImagePtr image_;
    kestros::ui::ViewPtr view_;
    bool captured_ = false;

private:
    std::weak_ptr<kestros::ui::WUISAlertBackground> background_;
    kestros::ui::BackdropSettingsPtr backdropViewSettings_;
};

class WLXScreenBackgroundProvider : public WLXAlertBackgroundProvider {
public:
    explicit WLXScreenBackgroundProvider(kestros::ui::Screen& screen = kestros::ui::Screen::main()) : screen_(&screen) {}
    kestros::ui::Screen& screen() const { return *screen_; }
    kestros::ui::ImagePtr image() override;
    kestros::ui::ViewPtr view() override;

private:
    kestros::ui::Screen* screen_;
};

class WLXContextsBackgroundProvider : public WLXAlertBackgroundProvider {
public:
    static std::shared_ptr<WLXContextsBackgroundProvider> backgroundProviderWithWindows(
        const std::vector<kestros::ui::WindowPtr>& windows);
    // Copies the identifiers; with a count of 0 it keeps none.
    WLXContextsBackgroundProvider(const uint32_t* contextIDs, uint32_t count);
    uint32_t count() const { return count_; }
    const uint32_t* contextIDs() const { return contextIDs_.get(); }
    kestros::ui::ImagePtr image() override;
    kestros::ui::ViewPtr view() override;

private:
    std::unique_ptr<uint32_t[]> contextIDs_;
    uint32_t count_ = 0;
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
