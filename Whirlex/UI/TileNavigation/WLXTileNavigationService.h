#pragma once

// The tile navigation service: entitled processes may freeze the home tile's gestures, thaw them,
// or ask for the clock face. Anyone else is refused, since freezing the gestures takes the
// wearer's way around the shell away.

#include <memory>
#include <vector>

#include "kestros/qpc/EntitledService.h"
#include "kestros/qpc/Api.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

class WLXUITileNavigationController;

using kestros::wlx::kWLXSTileNavigationAnimatedKey;
using kestros::wlx::kWLXSTileNavigationRequestKey;
using kestros::wlx::kWLXSTileNavigationServiceEntitlement;
using kestros::wlx::kWLXSTileNavigationServiceName;
using kestros::wlx::kWLXSTileNavigationSuccessKey;

class WLXTileNavigationService : public std::enable_shared_from_this<WLXTileNavigationService> {
public:
    static std::shared_ptr<WLXTileNavigationService> start(std::weak_ptr<WLXUITileNavigationController> tile);
    size_t clientCount() const { return service_ ? service_->clientCount() : 0; }

private:
    void handle(const kestros::qpc::qpc_object_t& message, const kestros::qpc::qpc_connection_t& c);
    std::weak_ptr<WLXUITileNavigationController> tile_;
    std::shared_ptr<kestros::qpc::EntitledService> service_;
};

}  // namespace whirlex
