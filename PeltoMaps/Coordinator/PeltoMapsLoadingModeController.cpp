/*
 * Shows a message on a plain black screen while a caller's work runs, and holds a callback to undo
 * that work. The mode remembers where the wearer first came from and compares that with the mode
 * it resigns to, which decides whether the callback runs.
 */
#include "PeltoMaps/Coordinator/PeltoMapsLoadingModeController.h"

#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using namespace kestros;

std::shared_ptr<PeltoMapsLoadingModeController> PeltoMapsLoadingModeController::initWithLoadingMessage(
    const std::string& message) {
    return std::make_shared<PeltoMapsLoadingModeController>(message);
}

void PeltoMapsLoadingModeController::performLoad(Work work, std::function<void()> cancellation) {
    // Stored before the work starts, so work that leaves this mode at once still finds its
    // cancellation in place.
    cancellation_ = std::move(cancellation);
    if (work) work(*this);
}

ui::ViewControllerPtr PeltoMapsLoadingModeController::viewController() {
    if (!viewController_) {
        viewController_ = ui::ViewController::create();
        viewController_->setTitle(message_);
        auto bounds = ui::Screen::main().bounds();
        auto root = ui::View::create(bounds);
        root->setBackgroundColor(ui::Color::black());
        // A 30 point band centred vertically with 8 points free on either side: on a 180 by 200
        // screen it is 164 wide and runs from y 85 to 115.
        auto label = ui::Label::create(ui::Rect{{8, bounds.size.height / 2 - 15}, {bounds.size.width - 16, 30}}, message_);
        label->setTextAlignment(ui::TextAlignment::Center);
        root->addSubview(label);
        viewController_->setView(root);
    }
    return viewController_;
}

void PeltoMapsLoadingModeController::becomeCurrentModeWithViews(MapsChromeViews&, bool,
                                                                const std::optional<plist::Value>&,
                                                                const ChromeModePtr& fromMode) {
    // Only the first time: coming back to the loading mode does not change where it came from.
    if (!cameFromSomewhere_) {
        cameFrom_ = fromMode;
        cameFromSomewhere_ = fromMode != nullptr;
    }
}

void PeltoMapsLoadingModeController::resignCurrentModeAnimated(bool, const ChromeModePtr& toMode) {
    if (!cameFromSomewhere_ || !toMode) return;
    if (toMode != cameFrom_.lock()) return;
    // The wearer went back: the work that was to lead on is abandoned.
    auto cancellation = std::move(cancellation_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly; a second
    // resign or hasCancellation() then sees none.
    cancellation_ = nullptr;
    if (cancellation) cancellation();
}

}  // namespace peltomaps
