#pragma once

// What an activation-view provider implements and what it may ask the shell. Plug-ins include only
// this (and the platform's headers): they take the platform code from the shell at load time.

#include <optional>
#include <string>
#include <vector>

#include "Whirlex/UI/TileNavigation/WLXLaunchStatusBar.h"
#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/View.h"

namespace whirlex {

// What a provider knows of the launch it draws.
struct WUISLaunchApplicationContextData {
    std::string bundleIdentifier;
    bool wristKitApplication = false;
    int kitVersion = 0;
    bool native = false;
    bool statusBarHidden = false;
    bool resume = false;
    // Set by the image look-up when there is nothing to show.
    bool wantsActivityIndicator = false;
};


class WUISActivateUIApplicationViewProvider;

// What providers ask of the shell about an application.
class WUISActivateUIApplicationViewProviderDelegate {
public:
    virtual ~WUISActivateUIApplicationViewProviderDelegate() = default;
    virtual WLXLaunchStatusBarItem statusBarItemForAppContextData(WUISActivateUIApplicationViewProvider& p,
                                                                  const WUISLaunchApplicationContextData& data) = 0;
    virtual std::optional<kestros::plist::Value> statusBarGlobalContextPropertiesForAppContextData(
        WUISActivateUIApplicationViewProvider& p, const WUISLaunchApplicationContextData& data) = 0;
    virtual std::string displayNameForBundle(WUISActivateUIApplicationViewProvider& p, const std::string& id) = 0;
    virtual std::optional<std::string> activatingURLForBundle(WUISActivateUIApplicationViewProvider& p,
                                                              const std::string& id) = 0;
    virtual kestros::ui::ViewPtr activateImageForContextData(WUISActivateUIApplicationViewProvider& p,
                                                             WUISLaunchApplicationContextData& data) = 0;
    virtual kestros::ui::ImagePtr imageForBundleID(WUISActivateUIApplicationViewProvider& p, const std::string& id,
                                                   const std::string& name, const std::optional<std::string>& url,
                                                   int64_t orientation) = 0;
    virtual kestros::ui::ImagePtr imageForBundleID(WUISActivateUIApplicationViewProvider& p, const std::string& id,
                                                   const std::string& name) = 0;
    virtual kestros::ui::ViewPtr statusImageViewForBundleID(WUISActivateUIApplicationViewProvider&, const std::string&) {
        return nullptr;
    }
};

// A plug-in's principal class derives from this; it is made with its default constructor.
class WUISActivateUIApplicationViewProvider : public kestros::Object {
public:
    virtual std::vector<std::string> bundleIdentifiersSupportedForActivation() const = 0;
    virtual kestros::ui::ViewPtr snapshotViewForApplication(WUISLaunchApplicationContextData& data) = 0;
    // The manager outlives its providers' use of it and clears this when it goes.
    void setDelegate(WUISActivateUIApplicationViewProviderDelegate* d) { delegate_ = d; }
    WUISActivateUIApplicationViewProviderDelegate* delegate() const { return delegate_; }

protected:
    WUISActivateUIApplicationViewProviderDelegate* delegate_ = nullptr;
};

}  // namespace whirlex
