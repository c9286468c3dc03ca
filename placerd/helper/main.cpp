// The installation helper: the privileged file work of the installation daemon, on its own service.
#include <signal.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"
#include "placerd/daemon/service/PLNHelperService.h"

int main() {
    kestros::log::openlog("PlaceronHelperService", kestros::log::kLogPid, kestros::log::kLogDaemon);
    auto term = kestros::dispatch::SignalSource::create(SIGTERM, kestros::dispatch::Queue::main());
    term->setHandler([] { kestros::runloop::RunLoop::main()->stop(); });
    term->resume();
    if (!PLNHelperService::listen()) {
        kestros::log::write(kestros::log::kErr, "PlaceronHelperService: the service name is taken");
        return 1;
    }
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
