// nearbeld: the wireless proximity daemon. It sets up logging, makes the shared Bluetooth owner,
// starts its service and runs the main run loop for ever; all its work runs on the main queue.
#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLFeatureKinds.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLLogging.h"
#include "nearbeld/QPCServer.h"

namespace {

[[noreturn]] void runMainLoopForever() {
    // The loop runs while it has a source.
    auto keepAlive = kestros::runloop::Source::create([] {});
    auto loop = kestros::runloop::RunLoop::main();
    loop->addSource(keepAlive, kestros::runloop::kCommonModes);
    for (;;) loop->run();
}

}  // namespace

int main() {
    kestros::log::openlog("nearbeld", kestros::log::kLogPid, kestros::log::kLogDaemon);
    nearbeld::setUpLogging();
    nearbeld::DaemonBluetooth::shared();
    nearbeld::NBLRegisterBuiltInFeatures();
    nearbeld::QPCServer::start();
    nearbeld::NBLLog(nearbeld::kNBLLogNotable, "Started nearbeld");
    runMainLoopForever();
}
