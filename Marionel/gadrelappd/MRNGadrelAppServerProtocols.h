#pragma once

// The interfaces of the daemon's two named services, as both sides declare them: what apps call on
// "com.quillon.gadrelappd" and what the daemon calls back on an app's connection; what system
// clients call on "com.quillon.gadrelappd.appmanager" and what the daemon pushes to them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace marionel {

// Exported by the daemon to apps. The first argument names the app (its server identifier) and
// the second one connection of it (its client identifier), unless said otherwise.
struct MRNGadrelAppServerProtocol {
    virtual ~MRNGadrelAppServerProtocol() = default;
    virtual void sendDataToCompanion(kestros::plist::Bytes data, std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void appDidFinishLaunching(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void appDidResetContents(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void appDidBecomeActive(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void appWillResignActive(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void appDidEnterForegroundSuspended(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void appDidFullySuspend(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void appDidBeginBackgroundGlanceUpdate(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void appDidEndBackgroundGlanceUpdate(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void appDidReceiveRemoteNotificationClientIdentifier(std::string serverIdentifier, kestros::plist::Value notification,
                                                                 std::string clientIdentifier) = 0;
    virtual void appDidReceiveLocalNotificationClientIdentifier(std::string serverIdentifier, kestros::plist::Value notification,
                                                                std::string clientIdentifier) = 0;
    virtual void didActivateDataConnection(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void willDeactivateDataConnection(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void processCacheDictionaryServerIdentifierCompletion(kestros::plist::Value request, std::string serverIdentifier,
                                                                  std::function<void(kestros::plist::Value)> completion) = 0;
    virtual void processCacheDictionaryServerIdentifier(kestros::plist::Value request, std::string serverIdentifier) = 0;
    virtual void startBacklightAssertion(std::string serverIdentifier, std::string clientIdentifier, int64_t reason) = 0;
    virtual void renewBacklightAssertion(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void releaseBacklightAssertion(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void ping() = 0;
    virtual void resetTimingInfo() = 0;
    virtual void retreiveTimingInfo(int64_t index) = 0;
    // passes: a list of pass data.
    virtual void addPassesData(kestros::plist::Value passes, std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void briselAppDidBecomeActive(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void briselAppWillResignActive(std::string serverIdentifier, std::string clientIdentifier) = 0;
    virtual void sendNativeComplicationRequest(kestros::plist::Value request, std::string serverIdentifier, std::string clientIdentifier,
                                               std::function<void(kestros::plist::Value)> completion) = 0;
};

// Called by the daemon on an app's connection.
struct MRNGadrelApplicationProtocol {
    virtual ~MRNGadrelApplicationProtocol() = default;
    virtual void extensionDidTerminate() = 0;
    virtual void companionDaemonDidRestart() = 0;
    virtual void extensionGotUnknownControllerID(std::string controllerIdentifier) = 0;
    virtual void receiveDataReply(kestros::plist::Bytes data, std::function<void(kestros::plist::Bytes)> reply) = 0;
    virtual void receiveData(kestros::plist::Bytes data) = 0;
    virtual void fetchConnectionIdentifierWithReply(std::function<void(std::string, std::string)> reply) = 0;
    virtual void setExtensionDidTerminateOnInvalidConnection(bool terminate) = 0;
};

// Exported by the daemon to system clients.
struct MRNGadrelApplicationManagerServerProtocol {
    virtual ~MRNGadrelApplicationManagerServerProtocol() = default;
    virtual void fetchInstalledGlancesWithCompletion(std::function<void(kestros::plist::Value)> completion) = 0;
    virtual void fetchInstalledApplicationsWithCompletion(std::function<void(kestros::plist::Value)> completion) = 0;
    virtual void fetchSupportedComplicationStyles(std::function<void(kestros::plist::Value)> completion) = 0;
    // complications: a list, or the null value for none.
    virtual void setActiveComplications(kestros::plist::Value complications) = 0;
    virtual void activeComplicationsWithCompletion(std::function<void(kestros::plist::Value)> completion) = 0;
    virtual void fetchInstalledCustomLongLooksWithCompletion(std::function<void(kestros::plist::Value)> completion) = 0;
    // The completion gets the wrist app's identifier (the null value for none) and an error
    // dictionary {"domain", "code", "description"} (the null value for none).
    virtual void vantleAppBundleIDForCompanionAppBundleID(std::string companionAppBundleID,
                                                          std::function<void(kestros::plist::Value, kestros::plist::Value)> completion) = 0;
    virtual void vantleAppBundleIDsForCompanionAppBundleIDs(std::vector<std::string> companionAppBundleIDs,
                                                            std::function<void(kestros::plist::Value, kestros::plist::Value)> completion) = 0;
    // The null value when the phone has not told them.
    virtual void fetchCompanionCapabilities(std::function<void(kestros::plist::Value)> completion) = 0;
    virtual void fetchExtensionUIActiveStateForBundleID(std::string bundleID,
                                                        std::function<void(bool, bool, bool)> completion) = 0;
};

// Called by the daemon on a system client's connection.
struct MRNGadrelApplicationManagerProtocol {
    virtual ~MRNGadrelApplicationManagerProtocol() = default;
    virtual void receiveData(kestros::plist::Bytes data) = 0;
};

std::shared_ptr<const kestros::qpc::Interface<MRNGadrelAppServerProtocol>> MRNGadrelAppServerProtocolInterface();
std::shared_ptr<const kestros::qpc::Interface<MRNGadrelApplicationProtocol>> MRNGadrelApplicationProtocolInterface();
std::shared_ptr<const kestros::qpc::Interface<MRNGadrelApplicationManagerServerProtocol>>
MRNGadrelApplicationManagerServerProtocolInterface();
std::shared_ptr<const kestros::qpc::Interface<MRNGadrelApplicationManagerProtocol>>
MRNGadrelApplicationManagerProtocolInterface();

}  // namespace marionel
