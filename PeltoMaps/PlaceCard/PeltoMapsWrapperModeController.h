#pragma once

// Small modes of the wrist chrome around a page that is not a mode itself: the wrapper that
// shows a given view controller, the contacts list the map browsing mode opens in it, and the
// attribution screen of a place's or the map's data providers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "kestros/maps/MapItem.h"
#include "kestros/maps/MapView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

// A chrome mode that shows and keeps the given view controller, without the map.
class PeltoMapsWrapperModeController : public PeltoAppChromeModeController {
public:
    static std::shared_ptr<PeltoMapsWrapperModeController> initWithViewController(kestros::ui::ViewControllerPtr viewController);

    kestros::ui::ViewControllerPtr viewController() override { return viewController_; }
    bool showsMapView() const override { return false; }
    void becomeCurrentModeWithViews(MapsChromeViews& views, bool animated,
                                    const std::optional<kestros::plist::Value>& state,
                                    const std::shared_ptr<ChromeModeController>& fromMode) override {}
    void resignCurrentModeAnimated(bool animated, const std::shared_ptr<ChromeModeController>& toMode) override {}
    std::string className() const override { return "PeltoMapsWrapperModeController"; }

    explicit PeltoMapsWrapperModeController(kestros::ui::ViewControllerPtr viewController)
        : viewController_(std::move(viewController)) {}

private:
    kestros::ui::ViewControllerPtr viewController_;
};

// The contacts list shown from the map browsing mode.
class PeltoContactsModeController : public PeltoMapsWrapperModeController {
public:
    static std::shared_ptr<PeltoContactsModeController> initWithViewController(kestros::ui::ViewControllerPtr viewController);
    // The contacts collection (3), whatever the fidelity.
    void populateMapsActivity(MapsActivity& activity, MapsActivityFidelity fidelity) override;
    std::string className() const override { return "PeltoContactsModeController"; }

    using PeltoMapsWrapperModeController::PeltoMapsWrapperModeController;
};

inline constexpr int32_t kPeltoCollectionsModeContacts = 3;

// One data provider named on an attribution screen.
struct PeltoAttributionProvider {
    std::string name;
    std::optional<std::string> logoName;  // an image of the map framework's bundle
};

// The page of an attribution screen: a title line, the provider's logo (when there is one) and
// the providers' names, in white body text.
class PeltoAttributionViewController : public kestros::ui::ViewController {
public:
    PeltoAttributionViewController(std::string titleText, std::vector<PeltoAttributionProvider> providers, double screenScale);

    const std::string& titleText() const { return titleText_; }
    const std::vector<PeltoAttributionProvider>& providers() const { return providers_; }
    // The provider names, one line each.
    std::string providersText() const;
    const std::shared_ptr<kestros::ui::Label>& titleLabel() { view(); return titleLabel_; }
    const std::shared_ptr<kestros::ui::Label>& providersLabel() { view(); return providersLabel_; }
    const std::shared_ptr<kestros::ui::ImageView>& logoView() { view(); return logoView_; }

    void loadView() override;
    std::string className() const override { return "PeltoAttributionViewController"; }

private:
    std::string titleText_;
    std::vector<PeltoAttributionProvider> providers_;
    double screenScale_ = 2;
    std::shared_ptr<kestros::ui::Label> titleLabel_;
    std::shared_ptr<kestros::ui::Label> providersLabel_;
    std::shared_ptr<kestros::ui::ImageView> logoView_;
};

// The attribution screen, pushed on the chrome as a mode.
class PeltoAttributionModeController : public PeltoAppChromeModeController {
public:
    // The item's attribution: "Reviews attribution [Pelto]" when the item has reviews, else
    // "Info attribution [Pelto]", filled with the provider's name.
    static std::shared_ptr<PeltoAttributionModeController> initWithMapItem(const kestros::maps::MapItemPtr& item);
    // The data providers of the map's tile data.
    static std::shared_ptr<PeltoAttributionModeController> initWithMapView(const std::shared_ptr<kestros::maps::MapView>& mapView);

    kestros::ui::ViewControllerPtr viewController() override { return page_; }
    bool showsMapView() const override { return false; }
    void becomeCurrentModeWithViews(MapsChromeViews& views, bool animated,
                                    const std::optional<kestros::plist::Value>& state,
                                    const std::shared_ptr<ChromeModeController>& fromMode) override {}
    void resignCurrentModeAnimated(bool animated, const std::shared_ptr<ChromeModeController>& toMode) override {}
    std::string className() const override { return "PeltoAttributionModeController"; }

    const std::shared_ptr<PeltoAttributionViewController>& attributionViewController() const { return page_; }

    explicit PeltoAttributionModeController(std::shared_ptr<PeltoAttributionViewController> page) : page_(std::move(page)) {}

private:
    std::shared_ptr<PeltoAttributionViewController> page_;
};

}  // namespace peltomaps
