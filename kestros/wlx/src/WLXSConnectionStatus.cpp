#include "kestros/wlx/WLXSConnectionStatus.h"

#include <fmt/format.h>

namespace kestros::wlx {

std::string WLXSConnectionStatusToString(uint32_t status) {
    switch (status) {
        case WLXSConnectionStatusUnknown: return "Unknown";
        case WLXSConnectionStatusDisconnected: return "Disconnected";
        case WLXSConnectionStatusConnected: return "Connected";
        case WLXSConnectionStatusConnectedViaCloud: return "ConnectedViaCloud";
        case WLXSConnectionStatusNetworkOnly: return "NetworkOnly";
    }
    return fmt::format("Invalid ({})", status);
}

}  // namespace kestros::wlx
