/*
 * Turns three caught signals into log lines and, when a preference asks for it, replaces the
 * source of cellular calls with a scripted one. Signals pass from a dispatch source to a switch on
 * the signal number, where a number without a case does nothing. The simulator set-up shares no
 * state with the signal path.
 */
#include "ringwardd/DWXRingwardDaemon/RWDSignals.h"

#include <signal.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXAVConference.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/telephony/CallSimulator.h"
#include "ringwardd/DWXRingwardDaemon/RWDDaemon.h"

std::vector<std::shared_ptr<kestros::dispatch::SignalSource>> RWDInstallSignalHandlers() {
    std::vector<std::shared_ptr<kestros::dispatch::SignalSource>> sources;
    for (int signo : {RWDSIGINFO, SIGUSR1, SIGUSR2}) {
        auto source = kestros::dispatch::SignalSource::create(signo, kestros::dispatch::Queue::main());
        source->setHandler([signo] { RWDHandleSignal(signo); });
        source->resume();
        sources.push_back(std::move(source));
    }
    ::signal(SIGTERM, SIG_DFL);
    // Nothing here keeps a reference to the sources; they belong to the caller.
    return sources;
}

void RWDHandleSignal(int signo) {
    switch (signo) {
        case SIGUSR2: RWDLog("main", 2, "Caught SIGUSR2"); break;
        case SIGUSR1: RWDLog("main", 2, "Caught SIGUSR1"); break;
        case RWDSIGINFO:
            RWDLog("main", 2, "Caught SIGINFO. Dumping debug info.");
            RWDLog("main", 2, "{}", RWDDaemon::sharedInstance()->debugDescription());
            break;
        default: break;
    }
}

void RWDUseSimulatedTelephonyIfAsked() {
    if (!kestros::prefs::getAppBooleanValue("UseSimulatedTelephony", DWXBundleIdentifierDialwickFramework)) return;
    auto source = std::make_shared<FNKScriptedCallSource>();
    FNKSetCallSource(source);
    DWXAVConferenceSetReportsStartAutomatically(true);
    // The service gets the same source object as FNKSetCallSource, so what it drives is what calls
    // are read from. Being static, it is created once and lasts until the process exits.
    static std::unique_ptr<FNKCallSimulatorService> service = FNKCallSimulatorService::serve(source);
    RWDLog("main", 2, "Cellular calls come from the call simulator on {}{}", FNKCallSimulatorServiceName,
           service ? "" : " (which could not be served)");
}
