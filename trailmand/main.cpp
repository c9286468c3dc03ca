// trailmand: the activity hand-over daemon. For now it registers its settings and idles on the
// main run loop until the process is told to end; the manager object joins here next.
#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKPivantaSettings.h"

int main() {
    kestros::log::openlog("trailmand", kestros::log::kLogPid, kestros::log::kLogDaemon);
    trailmand::TRKPivantaSettings settings;
    trailmand::TRKLog(trailmand::kTRKLogDetail, "trailmand: settings of {} registered",
                      trailmand::kTRKPreferenceDomain);
    // The loop runs while it has a source.
    auto keepAlive = kestros::runloop::Source::create([] {});
    auto loop = kestros::runloop::RunLoop::main();
    loop->addSource(keepAlive, kestros::runloop::kCommonModes);
    loop->run();
    return 0;
}
