// The companion app daemon: the app server with its two services and the transport to the phone,
// then the main run loop for ever. The platform ends the process when it sees fit.
#include "Marionel/gadrelappd/MRNGadrelAppInstaller.h"
#include "Marionel/gadrelappd/MRNExtensionProcessProtocols.h"
#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "Marionel/gadrelappd/MRNGadrelInstalledAppRegistry.h"
#include "Marionel/gadrelappd/MRNGadrelPlugInManager.h"
#include "kestros/log/Log.h"

int main() {
    using namespace marionel;
    kestros::log::openlog("gadrelappd", kestros::log::kLogPid, kestros::log::kLogDaemon);
    auto installer = MRNGadrelAppInstaller::sharedInstance();
    // The extension manager first: it sets up its SIGUSR2 switch before the status dump shares it.
    auto plugInManager = MRNGadrelPlugInManager::sharedPlugInManager();
    // Native extensions run as processes of their own that connect back to this one.
    MRNServeExtensionProcesses();
    // The registry reports installs and removals through the installer, and tells the extension
    // manager about apps that come and go; it reads the conduit's view while the conduit is in
    // charge and resets a removed app's privacy answers.
    MRNGadrelInstalledAppRegistry::usePlatformServices();
    auto registry = std::make_shared<MRNGadrelInstalledAppRegistry>(installer, plugInManager);
    auto server = MRNGadrelAppServer::init({registry, installer, plugInManager, nullptr, nullptr});
    server->run();
}
