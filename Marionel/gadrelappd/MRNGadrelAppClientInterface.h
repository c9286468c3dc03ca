#pragma once

// What the app server calls on the remote side of one app (or extension) connection.

#include <functional>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace marionel {

class MRNGadrelAppClientInterface {
public:
    virtual ~MRNGadrelAppClientInterface() = default;
    virtual void companionDaemonDidRestart() = 0;
    virtual void extensionDidTerminate() = 0;
    // None when the phone named no controller.
    virtual void extensionGotUnknownControllerID(const std::optional<std::string>& controllerIdentifier) = 0;
    virtual void receiveData(const kestros::plist::Bytes& data) = 0;
    // The app answers with data of its own.
    virtual void receiveDataWithReply(const kestros::plist::Bytes& data,
                                      std::function<void(const kestros::plist::Bytes&)> reply) = 0;
    virtual void setExtensionDidTerminateOnInvalidConnection(bool terminate) = 0;
};

// What the registry pushes to one client of the app-manager service.
class MRNGadrelApplicationManagerClientInterface {
public:
    virtual ~MRNGadrelApplicationManagerClientInterface() = default;
    virtual void receiveData(const kestros::plist::Bytes& data) = 0;
};

}  // namespace marionel
