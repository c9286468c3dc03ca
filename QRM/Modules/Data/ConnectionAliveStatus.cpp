/*
 * Builds one line from a policy's getters, each called separately, so the values belong together
 * only if the policy does not change during the call.
 */
#include "QRM/Modules/Data/ConnectionAliveStatus.h"

std::string formatKeepAliveStatus(const ConnectionAlivePolicy& p) {
    auto yes = [](bool b) { return b ? "yes" : "no"; };
    return "Time out interval is: " + std::to_string(p.timeout()) +
           " Current bytes in socket buffer: " + std::to_string(p.bytesNow()) +
           " Previous bytes in socket buffer: " + std::to_string(p.bytesBefore()) +
           " Connection in trickle mode: " + yes(p.isTrickleMode()) + " Connection is alive: " + yes(p.isAlive()) +
           " Policy valid: " + yes(p.isValid());
}
