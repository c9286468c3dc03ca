#pragma once

// What the app server asks of the installer, of the extension manager and of each app
// connection's remote side. Each is optional: the server leaves out what is not there.

#include <functional>
#include <string>

#include "kestros/plist/Value.h"

namespace marionel {

class MRNGadrelAppInstallerInterface {
public:
    virtual ~MRNGadrelAppInstallerInterface() = default;
    // The phone's "+", "-=" and "==": the installer answers the phone itself.
    virtual void installApplication(const kestros::plist::Value& command) = 0;
    virtual void resetApplicationToPlaceholder(const kestros::plist::Value& identifier,
                                               const kestros::plist::Value& installerID) = 0;
    virtual void removePlaceholder(const kestros::plist::Value& identifier, const kestros::plist::Value& installerID) = 0;
    // Asks the wearer whether to install the named app; the answer may come on any queue.
    virtual void promptUserWantsApplicationInstalled(const kestros::plist::Value& localizedName,
                                                     std::function<void(bool)> completion) = 0;
};

class MRNGadrelPlugInManagerInterface {
public:
    virtual ~MRNGadrelPlugInManagerInterface() = default;
    virtual void appRemoteLaunchWithIdentifier(const std::string& identifier, const kestros::plist::Value& launchEnv,
                                               const kestros::plist::Value& launchArgs) = 0;
    virtual void appRemoteTerminateWithIdentifier(const std::string& identifier) = 0;
};

// The remote side of one app (or extension) connection.
class MRNGadrelAppClientInterface {
public:
    virtual ~MRNGadrelAppClientInterface() = default;
    virtual void companionDaemonDidRestart() = 0;
    virtual void extensionDidTerminate() = 0;
    virtual void extensionGotUnknownControllerID(const std::string& controllerIdentifier) = 0;
    virtual void receiveData(const kestros::plist::Bytes& data) = 0;
};

}  // namespace marionel
