#pragma once

// The app's loading indicator: while it shows, the screen stays lit, so that a wearer waiting for
// a map or a route does not watch the display go dark.

#include <functional>
#include <memory>

#include "PeltoMaps/UI/LoadingIndicatorController.h"

namespace peltomaps {

class PeltoLoadingIndicatorController : public LoadingIndicatorController {
public:
    // What keeps the screen lit; dropping it lets the screen go dark.
    using BacklightHold = std::shared_ptr<void>;
    using BacklightHoldMaker = std::function<BacklightHold()>;

    // The shared instance, made of this class when there is none yet.
    static std::shared_ptr<LoadingIndicatorController> sharedController() {
        return sharedControllerOfClass<PeltoLoadingIndicatorController>();
    }
    // Start-up: whoever asks for the shared indicator afterwards gets this class.
    static std::shared_ptr<LoadingIndicatorController> installAsSharedInstance() {
        return setAsSharedInstanceClass<PeltoLoadingIndicatorController>();
    }

    // Tests replace the shell's backlight assertion; nullptr restores it.
    static void setBacklightHoldMakerForTests(BacklightHoldMaker maker);

    bool holdsBacklight() const { return static_cast<bool>(backlight_); }

protected:
    void showingDidChange() override;

private:
    friend class LoadingIndicatorController;
    PeltoLoadingIndicatorController() = default;

    BacklightHold backlight_;
};

}  // namespace peltomaps
