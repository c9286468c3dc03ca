/*
 * Declares the chrome mode that shows bookmarks on a page of its own in place of the map. The
 * chrome drives it through the overrides, and the page is made when first asked for.
 */
#pragma once

// The bookmarks list: a list mode of the chrome.

#include <memory>
#include <optional>
#include <string>

#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

class PeltoBookmarksListViewController : public PeltoAppChromeModeController {
public:
    static std::shared_ptr<PeltoBookmarksListViewController> create();
    PeltoBookmarksListViewController();

    const std::string& title() const { return title_; }
    // Marks the record as showing the bookmarks collection, whatever the mask.
    void populateMapsActivity(MapsActivity& activity, MapsActivityFidelity fidelity) override;

    // Entering and leaving the mode need no work here: the object keeps no state that depends on
    // being current.
    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<kestros::plist::Value>&,
                                    const std::shared_ptr<ChromeModeController>&) override {}
    void resignCurrentModeAnimated(bool, const std::shared_ptr<ChromeModeController>&) override {}
    kestros::ui::ViewControllerPtr viewController() override;
    // Tells the chrome that this mode is not drawn over the map.
    bool showsMapView() const override { return false; }
    std::string className() const override { return "PeltoBookmarksListViewController"; }

private:
    std::string title_;
    // Empty until viewController() is first called.
    kestros::ui::ViewControllerPtr page_;
};

}  // namespace peltomaps
