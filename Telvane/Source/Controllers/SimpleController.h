#pragma once
// The standard switching algorithm: on a switch, drop the active technologies that are no longer
// in the new set; on switch-complete, add the supported ones that are new. Each change runs the
// module's (de)activation, waits for its group, then updates the active set. The firer's group
// keeps an entry of this controller until its part is done.
#include "Telvane/Source/Controllers/ModuleController.h"

class SimpleController : public ModuleController {
public:
    using ModuleController::ModuleController;

    void handleSwitching(WirelessTechnologyList technologies, kestros::dispatch::Group group) override;
    void handleSwitchComplete(WirelessTechnologyList technologies, kestros::dispatch::Group group) override;

protected:
    void handleSwitching_sync(WirelessTechnologyList technologies, kestros::dispatch::Group group);
    void handleSwitchComplete_sync(WirelessTechnologyList technologies, kestros::dispatch::Group group);
};
