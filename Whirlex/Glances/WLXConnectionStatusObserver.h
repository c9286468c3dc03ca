#pragma once

// What observers of the companion connection's status are told (1: disconnected): the client
// library's interface.
#include "kestros/wlx/WLXSConnectionStatus.h"

namespace whirlex {

using WLXSConnectionStatusObserver = kestros::wlx::WLXSConnectionStatusObserver;

}  // namespace whirlex
