#pragma once

// How the daemon and a native extension's own process speak over QPC. The extension host starts
// the process, which connects to "com.quillon.gadrelappd.extension" and exports
// MRNExtensionProcessProtocol (what the daemon tells the running extension); the daemon exports
// MRNExtensionHostProcessProtocol on that connection (what the extension asks of its host). Values
// that may be absent travel as the null value.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace kestros::bundle {
class PlugIn;
}

namespace marionel {

inline constexpr const char* kMRNExtensionProcessServiceName = "com.quillon.gadrelappd.extension";

struct MRNExtensionProcessProtocol {
    using Bytes = kestros::plist::Bytes;
    using Value = kestros::plist::Value;
    virtual ~MRNExtensionProcessProtocol() = default;
    virtual void receiveData(Bytes data, std::string fromIdentifier) = 0;
    virtual void receiveProtoData(Bytes data, std::string fromIdentifier) = 0;
    virtual void applicationDidTerminate(std::string clientIdentifier) = 0;
    virtual void applicationContentsDidReset(std::string clientIdentifier) = 0;
    virtual void applicationDidFinishConnecting(std::string clientIdentifier) = 0;
    virtual void applicationDidBecomeActive(std::string clientIdentifier) = 0;
    virtual void applicationWillResignActive(std::string clientIdentifier) = 0;
    virtual void applicationIsStillActive() = 0;
    virtual void applicationDidReceiveRemoteNotification(Value notification, std::string clientIdentifier) = 0;
    virtual void applicationDidReceiveLocalNotification(Value notification, std::string clientIdentifier) = 0;
    virtual void dataInterfaceDidBecomeActive(std::string clientIdentifier) = 0;
    virtual void dataInterfaceWillResignActive(std::string clientIdentifier) = 0;
    virtual void preferredContentSizeCategory(std::string category) = 0;
    virtual void layoutDirection(int64_t direction) = 0;
    virtual void receiveNativeComplicationRequest(Value request, std::function<void(Value)> completion) = 0;
    // launchEnv: a dictionary or null; launchArgs: an array of strings or null.
    virtual void extensionDidBeginUsingWithLaunchEnv(Value launchEnv, Value launchArgs) = 0;
    virtual void extensionWillEndUsing() = 0;
};

struct MRNExtensionHostProcessProtocol {
    using Bytes = kestros::plist::Bytes;
    using Value = kestros::plist::Value;
    virtual ~MRNExtensionHostProcessProtocol() = default;
    virtual void sendCacheRequest(Value request, std::string identifier) = 0;
    virtual void sendData(Bytes data, std::string identifier, std::vector<std::string> clientIdentifiers) = 0;
    virtual void sendDataReply(Bytes data, std::string identifier, std::vector<std::string> clientIdentifiers,
                               std::function<void(Bytes)> reply) = 0;
    // The completion gets the notification's two parts and an error dictionary {"domain", "code"}
    // (each null when absent).
    virtual void fetchNotificationForNotificationID(std::string notificationID,
                                                    std::function<void(Value, Value, Value)> completion) = 0;
    virtual void requestTimingData(Value timingData, Value timingMetaData) = 0;
    virtual void launchCompanionAppForGadrelAppWithIdentifier(std::string identifier, Bytes userInfoData,
                                                              std::function<void(bool, Value)> reply) = 0;
    virtual void remoteInterfaceDidDeactivate(std::string identifier) = 0;
    // controllerIdentifier: a string or null.
    virtual void extensionWithIdentifierGotUnknownInterfaceController(std::string identifier, Value controllerIdentifier) = 0;
    virtual void extensionDidBeginNotificationUICreation(std::string identifier) = 0;
    virtual void extensionDidEndNotificationUICreation(std::string identifier) = 0;
};

std::shared_ptr<const kestros::qpc::Interface<MRNExtensionProcessProtocol>> MRNExtensionProcessProtocolInterface();
std::shared_ptr<const kestros::qpc::Interface<MRNExtensionHostProcessProtocol>> MRNExtensionHostProcessProtocolInterface();

// Lets the extension host start native extensions as processes of their own and bind each one's
// connection to its plug-in: the daemon's calls go to the process, and the process reaches the
// plug-in's host principal. False when the service cannot be served.
bool MRNServeExtensionProcesses();

}  // namespace marionel
