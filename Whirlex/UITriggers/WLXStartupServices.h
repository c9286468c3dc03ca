#pragma once

// Services of the UI-trigger, metering and hand-off area that the start-up creates.

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"

namespace whirlex {
WLX_STARTUP_COMPONENT(WLXVeloraContextManager);
WLX_STARTUP_COMPONENT(WLXVeloraTaskServiceHandler);
WLX_STARTUP_COMPONENT(WLXUIUnpairingUI);

class WLXVeloraServicesHandler : public WLXSharedComponent<WLXVeloraServicesHandler> {
public:
    static constexpr const char* kComponentName = "WLXVeloraServicesHandler";
    static std::shared_ptr<WLXVeloraServicesHandler> sharedHandler() { return sharedInstance(); }

private:
    friend class WLXSharedComponent<WLXVeloraServicesHandler>;
    WLXVeloraServicesHandler() = default;
};
}  // namespace whirlex
