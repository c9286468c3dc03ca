// The coexistence daemon: the policy manager first (platform identification and policy), then,
// where inter-RAT evaluation runs, the hand-over manager and its debug settings; the Wi-Fi
// controllers' client of the Wi-Fi manager, which is also the link-evaluation managers' way to
// the Wi-Fi link (through the Wi-Fi controller each of them keeps); last the
// coexistence service on "com.quillon.Coexnet". The main thread runs its run loop until the
// process is killed.
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_WiFiClient.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/runloop/RunLoop.h"

int main() {
    kestros::log::openlog("coexordd", kestros::log::kLogPid, kestros::log::kLogDaemon);
    // The daemon's preferences and logs are the wireless user's.
    (void)kestros::prefs::setCurrentUser("_wireless");
    CXN_PolicyManagerSingleton();
    CXO_StartLinkEvaluation();
    CXN_InstallWiFiClientFactory();
    CXN_ServerSingleton().startService();
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
