// The installation daemon: the first-boot work once per boot, the staging root emptied, then the
// service "com.quillon.mobile.placerd" until the process is stopped.
#include <signal.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"
#include "placerd/daemon/PLNDaemon.h"
#include "placerd/daemon/service/PLNStartup.h"

int main() {
    kestros::log::openlog("placerd", kestros::log::kLogPid, kestros::log::kLogDaemon);
    kestros::log::write(kestros::log::kNotice, "placerd launched");
    auto term = kestros::dispatch::SignalSource::create(SIGTERM, kestros::dispatch::Queue::main());
    term->setHandler([] {
        kestros::log::write(kestros::log::kNotice, "placerd stopping");
        kestros::runloop::RunLoop::main()->stop();
    });
    term->resume();
    if (PLNRunStartup() == PLNStartupOutcome::NoDispatchResources) return -1;
    // The inventory of installed bundles is logged once the first-boot work has moved old data.
    PLNDaemon::sharedInstance().start();
    if (!PLNStartServing()) {
        kestros::log::write(kestros::log::kErr, "Another process serves com.quillon.mobile.placerd");
        return -1;
    }
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
