// The IMS agent stand-in: serves the agent's QPC name and its control service until stopped.
#include <csignal>
#include <cstdio>

#include "QRM/Modules/CallModule/FakeImsAgent/FakeImsAgentService.h"
#include "QRM/Modules/CallModule/ImsCallAgent.h"
#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"

int main() {
    kestros::log::openlog("fake-ims-agent", 0, kestros::log::kLogDaemon);
    auto service = FakeImsAgentService::start(kIMSAgentServiceName, FakeImsAgentService::kControlServiceName);
    if (!service) {
        std::fprintf(stderr, "fake-ims-agent: cannot serve %s\n", kIMSAgentServiceName);
        return 1;
    }
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
