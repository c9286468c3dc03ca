#pragma once

// A full-screen loading mode, without the map: a message while work that leads to the next screen
// runs. The cancellation runs when the wearer goes back from it (it resigns toward the mode that
// was current before it), not when another mode replaces it.

#include <functional>
#include <memory>
#include <string>

#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "kestros/ui/Label.h"

namespace peltomaps {

class PeltoMapsLoadingModeController : public PeltoAppChromeModeController {
public:
    using Work = std::function<void(PeltoMapsLoadingModeController& loadingMode)>;

    static std::shared_ptr<PeltoMapsLoadingModeController> initWithLoadingMessage(const std::string& message);

    const std::string& loadingMessage() const { return message_; }
    // Keeps the cancellation and runs the work at once with this mode.
    void performLoad(Work work, std::function<void()> cancellation);
    bool hasCancellation() const { return static_cast<bool>(cancellation_); }

    kestros::ui::ViewControllerPtr viewController() override;
    bool showsMapView() const override { return false; }
    void becomeCurrentModeWithViews(MapsChromeViews& views, bool animated,
                                    const std::optional<kestros::plist::Value>& state,
                                    const ChromeModePtr& fromMode) override;
    void resignCurrentModeAnimated(bool animated, const ChromeModePtr& toMode) override;
    std::string className() const override { return "PeltoMapsLoadingModeController"; }

    explicit PeltoMapsLoadingModeController(std::string message) : message_(std::move(message)) {}

private:
    std::string message_;
    std::function<void()> cancellation_;
    std::weak_ptr<ChromeModeController> cameFrom_;
    bool cameFromSomewhere_ = false;
    kestros::ui::ViewControllerPtr viewController_;
};
using PeltoMapsLoadingModePtr = std::shared_ptr<PeltoMapsLoadingModeController>;

}  // namespace peltomaps
