#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"

#include "PeltoMaps/Coordinator/CompanionNavigationManager.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "kestros/base/SharedInstance.h"

namespace peltomaps {

using namespace kestros;

ui::ViewControllerPtr PeltoNavModeController::viewController() {
    if (!viewController_) viewController_ = ui::ViewController::create();
    return viewController_;
}

void PeltoNavModeController::becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<plist::Value>&,
                                                        const ChromeModePtr&) {
    if (auto chrome = appChromeViewController()) chrome->configureForBeginNavigation();
}

void PeltoNavModeController::resignCurrentModeAnimated(bool, const ChromeModePtr&) {
    if (auto chrome = appChromeViewController()) chrome->configureForEndNavigation();
}

PeltoNavModeCoordinator& PeltoNavModeCoordinator::sharedInstance() {
    return SharedInstance<PeltoNavModeCoordinator>::get([] { return new PeltoNavModeCoordinator(); });
}

void PeltoNavModeCoordinator::askToEndNavigationWithCompletion(std::function<void()> completion,
                                                               const std::shared_ptr<ui::ViewController>& presentIn) {
    if (!presentIn) return;
    auto end = ui::VUKActionSheetItem::actionWithTitle(
        MapsLocalizedString("End Guidance [start new navigation alert]"), 0, [completion](ui::VUKActionSheetItem&) {
            CompanionNavigationManager::sharedInstance().stopDirectionsWithCompletion(completion);
        });
    auto cancel = ui::VUKActionSheetItem::actionWithTitle(MapsLocalizedString("Cancel [start new navigation alert]"), 0,
                                                          nullptr);
    auto sheet = PeltoAlertSheetController::alertSheetControllerWithActions(
        {end, cancel}, MapsLocalizedString("Do you want to end guidance and start a new route?"), 0);
    std::weak_ptr<ui::ViewController> weakPresenter = presentIn;
    auto present = [weakPresenter, sheet] {
        if (auto p = weakPresenter.lock()) p->presentViewController(sheet, true);
    };
    if (presentIn->presentedViewController()) presentIn->dismissViewController(false, present);
    else present();
}

}  // namespace peltomaps
