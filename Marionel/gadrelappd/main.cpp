// The companion app daemon: the app server with its two services and the transport to the phone,
// then the main run loop for ever. The platform ends the process when it sees fit.
#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "kestros/log/Log.h"

int main() {
    kestros::log::openlog("gadrelappd", kestros::log::kLogPid, kestros::log::kLogDaemon);
    auto server = marionel::MRNGadrelAppServer::init();
    server->run();
}
