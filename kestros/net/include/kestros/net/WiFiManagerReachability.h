#pragma once
// The simulator's switch for the Wi-Fi manager itself: while it is unreachable, creating a
// manager client answers null, as a client that cannot reach the manager finds. This process only;
// reachable by default.
namespace kestros::net {

void setWiFiManagerReachable(bool reachable);
bool isWiFiManagerReachable();

}  // namespace kestros::net
