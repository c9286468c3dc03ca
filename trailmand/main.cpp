// trailmand: the activity hand-over daemon. It takes the hang-up signal for the debug manager,
// says it starts, makes its manager and the administrative service, resumes both and runs the main run loop for ever.
#include <csignal>

#include "kestros/activity/DebugManager.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Interface.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKAdministrativeService.h"
#include "trailmand/Server/TRKBestAppSuggestionClientProcess.h"
#include "trailmand/Server/TRKNowPlaying.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/TRKPivantaManagerClientService.h"

namespace {

// A hang-up makes the debug manager read its configuration again.
std::shared_ptr<kestros::dispatch::SignalSource> installHangUpHandler() {
    std::signal(SIGHUP, SIG_IGN);
    auto source = kestros::dispatch::SignalSource::create(SIGHUP, kestros::dispatch::Queue::main());
    source->setHandler([] { kestros::activity::KRDebugManager::shared().reloadConfiguration(); });
    source->resume();
    return source;
}

void logStartLine(const char* program) {
    trailmand::TRKLogAlsoCommon(trailmand::kTRKLogDetail, "{}: Starting up, {} {} version {:g}", program, __DATE__,
                                __TIME__, trailmand::kTRKDaemonVersion);
}

[[noreturn]] void runMainLoopForever() {
    // The loop runs while it has a source.
    auto keepAlive = kestros::runloop::Source::create([] {});
    auto loop = kestros::runloop::RunLoop::main();
    loop->addSource(keepAlive, kestros::runloop::kCommonModes);
    for (;;) loop->run();
}

}  // namespace

int main(int argc, char* argv[]) {
    kestros::log::openlog("trailmand", kestros::log::kLogPid, kestros::log::kLogDaemon);
    auto hangUp = installHangUpHandler();
    kestros::activity::KRDebugManager::shared().setServerMode(true);
    kestros::qpc::ObjectListener::setTransactionTrackingEnabled(true);
    logStartLine(argc > 0 && argv[0] ? argv[0] : "-");
    trailmand::TRKUseMediaServiceNowPlaying(kestros::activity::KRApplicationRegistry::shared());
    trailmand::TRKPivantaManagerEnvironment environment;
    environment.makeClientsController = trailmand::TRKMakeDedoZeduzedeClientsController;
    environment.configureBestAppConnection = trailmand::TRKConfigureBestAppSuggestionConnection;
    auto manager = trailmand::TRKPivantaManager::pivantaManager(std::move(environment));
    auto administration = trailmand::ActivityManagerDebuggingManager::initWithManager(manager);
    administration->resume();
    manager->resume();
    runMainLoopForever();
}
