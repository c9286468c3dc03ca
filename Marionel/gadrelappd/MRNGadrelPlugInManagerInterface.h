#pragma once

// What the app server asks of the extension manager: whether an app's extension runs on the wrist
// (a native plug-in), the app connections of such apps, the operations of apps that it relays to
// their extension instead of the phone, and apps the phone launched or ended.

#include <functional>
#include <memory>
#include <string>

#include "Marionel/gadrelappd/MRNGadrelAppClientInterface.h"
#include "kestros/plist/Value.h"

namespace marionel {

class MRNGadrelPlugInManagerInterface {
public:
    using Bytes = kestros::plist::Bytes;
    using Value = kestros::plist::Value;
    virtual ~MRNGadrelPlugInManagerInterface() = default;
    virtual void appRemoteLaunchWithIdentifier(const std::string& identifier, const Value& launchEnv,
                                               const Value& launchArgs) = 0;
    virtual void appRemoteTerminateWithIdentifier(const std::string& identifier) = 0;

    // May be called on any thread.
    virtual bool isNativePlugin(const std::string& serverIdentifier) = 0;
    virtual void updateLocalConnectionsWithConnection(std::shared_ptr<MRNGadrelAppClientInterface> connection,
                                                      const std::string& serverIdentifier,
                                                      const std::string& clientIdentifier) = 0;
    virtual void removeLocalConnectionWithIdentifier(const std::string& serverIdentifier,
                                                     const std::string& clientIdentifier) = 0;
    virtual void killExtensionProcessForApplicationWithIdentifier(const std::string& serverIdentifier) = 0;
    // Writes each flag that is given.
    virtual void fetchExtensionUIActiveStateForBundleID(const std::string& bundleID, bool* uiIsActive,
                                                        bool* doingBGGlanceUpdate,
                                                        bool* doingNotificationControllerCreation) = 0;

    // The app operations relayed for a native plug-in, named as the app calls them.
    virtual void sendDataToCompanion(const Bytes& data, const std::string& serverIdentifier,
                                     const std::string& clientIdentifier) = 0;
    virtual void appDidFinishLaunching(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void appDidResetContents(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void appDidBecomeActive(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void appWillResignActive(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void appDidEnterForegroundSuspended(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void appDidFullySuspend(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void appDidBeginBackgroundGlanceUpdate(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void appDidEndBackgroundGlanceUpdate(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void didActivateDataConnection(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void willDeactivateDataConnection(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void briselAppDidBecomeActive(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void briselAppWillResignActive(const std::string& serverIdentifier, const std::string& clientIdentifier) = 0;
    virtual void appDidReceiveRemoteNotification(const std::string& serverIdentifier, const Value& notification,
                                                 const std::string& clientIdentifier) = 0;
    virtual void appDidReceiveLocalNotification(const std::string& serverIdentifier, const Value& notification,
                                                const std::string& clientIdentifier) = 0;
    virtual void sendNativeComplicationRequest(const Value& request, const std::string& serverIdentifier,
                                               const std::string& clientIdentifier,
                                               std::function<void(const Value&)> completion) = 0;
};

}  // namespace marionel
