#pragma once

// Warms an app up in the background (launched suspended, without animation) so that it is ready
// when the wearer opens it, with the reason the activation carries; once its scene is up, the app
// is sent a snapshot action for it so that opening it shows current content (a failed action is
// logged). Main queue.

#include <cstdint>
#include <memory>
#include <string>

class HDRSHLApplication;

namespace whirlex {

// Prelaunch reasons: a complication's app, a glance's app, the bulletin alert's app, a usage
// forecast.
inline constexpr int64_t kWLXPrelaunchReasonComplication = 1003;
inline constexpr int64_t kWLXPrelaunchReasonGlance = 1004;
inline constexpr int64_t kWLXPrelaunchReasonBulletin = 1005;
inline constexpr int64_t kWLXPrelaunchReasonForecast = 1006;
// How long the snapshot asked for after a prelaunch stays valid.
inline constexpr double kWLXPrelaunchSnapshotExpiration = 60;

class WLXAppPrelauncher {
public:
    // False when the app is unknown or already running, or when the workspace's launch check
    // refuses it; otherwise its activation is marked suspended and unanimated with the reason,
    // and the workspace runs the prelaunch transaction.
    bool prelaunchAppWithBundleID(const std::string& bundleIdentifier, int64_t reason);
    // Queues the activation of the application as "PreLaunchApplication transaction"; false when
    // no transaction could be made for it.
    bool prelaunchApp(const std::shared_ptr<::HDRSHLApplication>& application);
};

}  // namespace whirlex
