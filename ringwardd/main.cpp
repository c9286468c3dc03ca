// The call services daemon: announce, install the signal handling, build the daemon, run.
#include <signal.h>

#include <memory>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"
#include "ringwardd/DWXRingwardDaemon/RWDDaemon.h"
#include "ringwardd/DWXRingwardDaemon/RWDSignals.h"

int main(int argc, char** argv) {
    kestros::log::openlog("ringwardd", kestros::log::kLogPid, kestros::log::kLogDaemon);
    RWDLog("main", 2, "ringwardd launched");
    auto signals = RWDInstallSignalHandlers();
    RWDUseSimulatedTelephonyIfAsked();
    RWDDaemon::sharedInstance();
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
