#include "keyvard/Daemon/KeyvardMain.h"

#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/VRLDaemonConnectionManager.h"

namespace keyvard {

int keyvardMain() {
    kestros::log::openlog("keyvard", kestros::log::kLogPid, kestros::log::kLogDaemon);
    VRL_LOG(kVRLLogNotice, "keyvard is starting up...");
    VRLDaemonConnectionManager::sharedInstance()->start();
    // The loop runs while it has a source; the daemon's work arrives on the main queue.
    auto keepAlive = kestros::runloop::Source::create([] {});
    auto loop = kestros::runloop::RunLoop::main();
    loop->addSource(keepAlive, kestros::runloop::kCommonModes);
    loop->run();
    VRL_LOG(kVRLLogNotice, "keyvard is shutting down...");
    return 0;
}

}  // namespace keyvard
