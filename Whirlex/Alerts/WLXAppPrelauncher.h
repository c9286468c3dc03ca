#pragma once

// Warms an app up in the background (launched suspended, without animation) so that it is ready
// when the wearer opens it, with the reason the activation carries. Main queue.

#include <cstdint>
#include <string>

namespace whirlex {

class WLXAppPrelauncher {
public:
    // False when the app is unknown or already running; otherwise its activation is marked
    // suspended and unanimated with the reason, and the workspace launches it (true when it took
    // the request).
    bool prelaunchAppWithBundleID(const std::string& bundleIdentifier, int64_t reason);
};

}  // namespace whirlex
