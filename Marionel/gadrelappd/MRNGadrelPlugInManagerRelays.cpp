// The extension manager's two faces: the app operations that the app server forwards for apps
// with a native extension, each handed to the extension as one call, and the operations the
// running extension calls on its host.

#include <fmt/format.h>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "Marionel/gadrelappd/MRNGadrelPlugInManager.h"
#include "Marionel/gadrelappd/MRNPlugInDebugLogging.h"
#include "kestros/notify/SystemCenter.h"

namespace marionel {

using kestros::dispatch::Queue;
using kestros::plist::Value;

namespace {
constexpr const char* kNativeComplications = "NativeComplications";
}

void MRNGadrelPlugInManager::relay(const std::string& s, const std::string& c,
                                   std::function<void(MRNRemoteInterfaceProtocol&)> send) {
    sendToPlugin(s, c, [send = std::move(send)](const RemoteInterface& remote) {
        if (remote) send(*remote);
    });
}

void MRNGadrelPlugInManager::postKernixNotificationOfActiveUIStateChange() {
    MRNLog(kMRNLogDebug, "Posting {}", kMRNExtensionActiveUIStateDidChangeNotification);
    kestros::notify::SystemCenter::shared().post(kMRNExtensionActiveUIStateDidChangeNotification);
}

// After a client resigned or a glance ended: once nothing needs the extension a second later, its
// process assertion goes.
void MRNGadrelPlugInManager::scheduleReleaseAssertionCheck(const MRNPlugInExtensionPtr& extension, const std::string& s) {
    std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
    std::weak_ptr<MRNPlugInExtension> weakExtension = extension;
    Queue::main()->after(std::chrono::duration_cast<kestros::time::Duration>(
                             std::chrono::duration<double>(kMRNReleaseAssertionCheckSeconds)),
                         [weak, weakExtension, s] {
                             auto self = weak.lock();
                             auto extension = weakExtension.lock();
                             if (!self || !extension) return;
                             auto& cm = *self->concurrencyManager_;
                             if (!cm.extensionForAppIdentifierIsAppActive(s) &&
                                 !cm.extensionForAppIdentifierIsGlanceBackgroundLoading(s))
                                 extension->releaseProcessAssertion();
                         });
}

void MRNGadrelPlugInManager::sendDataToCompanion(const Bytes& data, const std::string& s, const std::string& c) {
    MRN_PLUGIN_DEBUG("### sendDataToCompanion:{}, client:{}, data:{}", s, c, data.size());
    relay(s, c, [data, c](MRNRemoteInterfaceProtocol& remote) { remote.receiveData(data, c); });
}

void MRNGadrelPlugInManager::appDidFinishLaunching(const std::string& s, const std::string& c) {
    MRN_PLUGIN_DEBUG("### appDidFinishLaunching:{}, client:{}", s, c);
    relay(s, c, [c](MRNRemoteInterfaceProtocol& remote) { remote.applicationDidFinishConnecting(c); });
}

void MRNGadrelPlugInManager::appDidResetContents(const std::string& s, const std::string& c) {
    MRN_PLUGIN_DEBUG("### appDidResetContents:{}, client:{}", s, c);
    relay(s, c, [c](MRNRemoteInterfaceProtocol& remote) { remote.applicationContentsDidReset(c); });
}

void MRNGadrelPlugInManager::appDidBecomeActive(const std::string& s, const std::string& c) {
    MRN_PLUGIN_DEBUG("### appDidBecomeActive:{}, client:{}", s, c);
    std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
    // Marked when the call runs: an extension that must start first becomes active only then.
    sendToPlugin(s, c, [weak, s, c](const RemoteInterface& remote) {
        auto self = weak.lock();
        if (!self) return;
        self->concurrencyManager_->setExtensionForAppIdentifierClientIdentifierAppIsActive(s, c, true);
        self->postKernixNotificationOfActiveUIStateChange();
        if (remote) remote->applicationDidBecomeActive(c);
    });
}

void MRNGadrelPlugInManager::appWillResignActive(const std::string& s, const std::string& c) {
    MRN_PLUGIN_DEBUG("### appWillResignActive:{}, client:{}", s, c);
    if (!extensionIsRunning(concurrencyManager_->extensionForAppIdentifier(s))) return;
    std::weak_ptr<MRNGadrelPlugInManager> weak = self<MRNGadrelPlugInManager>();
    sendToPlugin(s, c, [weak, s, c](const RemoteInterface& remote) {
        auto self = weak.lock();
        if (!self) return;
        if (remote) remote->applicationWillResignActive(c);
        auto& cm = *self->concurrencyManager_;
        cm.setExtensionForAppIdentifierClientIdentifierAppIsActive(s, c, false);
        self->postKernixNotificationOfActiveUIStateChange();
        auto extension = cm.extensionForAppIdentifier(s);
        if (extension && !extension->glanceBackgroundLoading() && !extension->keepComplicationExtensionAwake())
            self->scheduleReleaseAssertionCheck(extension, s);
    });
}

void MRNGadrelPlugInManager::appDidEnterForegroundSuspended(const std::string&, const std::string&) {}

void MRNGadrelPlugInManager::appDidFullySuspend(const std::string&, const std::string&) {}

void MRNGadrelPlugInManager::appDidBeginBackgroundGlanceUpdate(const std::string& s, const std::string& c) {
    MRN_PLUGIN_DEBUG("### appDidBeginBackgroundGlanceUpdate:{} client:{}", s, c);
    if (!isNativePlugin(s)) {
        MRNLog(kMRNLogError, "Unable to find a native plugin for identifier {}", s);
        return;
    }
    auto& cm = *concurrencyManager_;
    cm.setExtensionForAppIdentifierIsGlanceBackgroundLoading(s, true);
    if (auto extension = cm.extensionForAppIdentifier(s)) extension->takeProcessAssertion();
    postKernixNotificationOfActiveUIStateChange();
}

void MRNGadrelPlugInManager::appDidEndBackgroundGlanceUpdate(const std::string& s, const std::string& c) {
    MRN_PLUGIN_DEBUG("### appDidEndBackgroundGlanceUpdate:{} client:{}", s, c);
    if (!isNativePlugin(s)) {
        MRNLog(kMRNLogError, "Unable to find a native plugin for identifier {}", s);
        return;
    }
    auto& cm = *concurrencyManager_;
    cm.setExtensionForAppIdentifierIsGlanceBackgroundLoading(s, false);
    if (auto extension = cm.extensionForAppIdentifier(s)) {
        extension->takeProcessAssertion();
        if (!extension->keepComplicationExtensionAwake()) scheduleReleaseAssertionCheck(extension, s);
    }
    postKernixNotificationOfActiveUIStateChange();
}

void MRNGadrelPlugInManager::didActivateDataConnection(const std::string& s, const std::string& c) {
    MRN_PLUGIN_DEBUG("### didActivateDataConnection:{}, client:{}", s, c);
    relay(s, c, [c](MRNRemoteInterfaceProtocol& remote) { remote.dataInterfaceDidBecomeActive(c); });
}

void MRNGadrelPlugInManager::willDeactivateDataConnection(const std::string& s, const std::string& c) {
    MRN_PLUGIN_DEBUG("### willDeactivateDataConnection:{}, client:{}", s, c);
    relay(s, c, [c](MRNRemoteInterfaceProtocol& remote) { remote.dataInterfaceWillResignActive(c); });
}

void MRNGadrelPlugInManager::briselAppDidBecomeActive(const std::string&, const std::string&) {}

void MRNGadrelPlugInManager::briselAppWillResignActive(const std::string&, const std::string&) {}

void MRNGadrelPlugInManager::appDidReceiveRemoteNotification(const std::string& s, const Value& notification,
                                                             const std::string& c) {
    MRN_PLUGIN_DEBUG("### app:{} didReceiveRemoteNotification:, client:{}", s, c);
    relay(s, c, [notification, c](MRNRemoteInterfaceProtocol& remote) {
        remote.applicationDidReceiveRemoteNotification(notification, c);
    });
}

void MRNGadrelPlugInManager::appDidReceiveLocalNotification(const std::string& s, const Value& notification,
                                                            const std::string& c) {
    MRN_PLUGIN_DEBUG("### app:{} didReceiveLocalNotification:, client:{}", s, c);
    relay(s, c, [notification, c](MRNRemoteInterfaceProtocol& remote) {
        remote.applicationDidReceiveLocalNotification(notification, c);
    });
}

void MRNGadrelPlugInManager::sendNativeComplicationRequest(const Value& request, const std::string& s,
                                                           const std::string& c,
                                                           std::function<void(const Value&)> completion) {
    auto& cm = *concurrencyManager_;
    const auto kind = request.isDictionary() ? request.getString(kMRNNativeComplicationRequestKindKey) : std::nullopt;
    if (kind == kMRNNativeComplicationEndWake) {
        MRNLog(kMRNLogDebug, "{} Received MRNNativeComplicationEndWake  {} pluginIdentifier {}", kNativeComplications, s, c);
        cm.setExtensionForAppIdentifierKeepComplicationExtensionAwake(s, false);
        if (auto extension = cm.extensionForAppIdentifier(s)) extension->releaseProcessAssertionOnComplicationEndWake();
        return;
    }
    if (kind == kMRNNativeComplicationBeginWake) {
        MRNLog(kMRNLogDebug, "{} Received MRNNativeComplicationBeginWake  {} pluginIdentifier {}", kNativeComplications, s,
               c);
        cm.setExtensionForAppIdentifierKeepComplicationExtensionAwake(s, true);
        if (auto extension = cm.extensionForAppIdentifier(s)) extension->takeProcessAssertion();
    }
    relay(s, c, [request, completion = std::move(completion)](MRNRemoteInterfaceProtocol& remote) {
        if (remote.respondsToReceiveNativeComplicationRequest()) remote.receiveNativeComplicationRequest(request, completion);
    });
}

void MRNGadrelPlugInManager::fetchExtensionUIActiveStateForBundleID(const std::string& bundleID, bool* uiIsActive,
                                                                    bool* doingBGGlanceUpdate,
                                                                    bool* doingNotificationControllerCreation) {
    auto& cm = *concurrencyManager_;
    const bool active = cm.extensionForAppIdentifierIsAppActive(bundleID);
    const bool glance = cm.extensionForAppIdentifierIsGlanceBackgroundLoading(bundleID);
    const bool notificationUI = cm.extensionForAppIdentifierIsCreatingNotificationUI(bundleID);
    if (uiIsActive) *uiIsActive = active;
    if (doingBGGlanceUpdate) *doingBGGlanceUpdate = glance;
    if (doingNotificationControllerCreation) *doingNotificationControllerCreation = notificationUI;
}

// --- What the running extension calls ---------------------------------------------------------

void MRNGadrelPlugInManager::sendCacheRequest(const Value&, const std::string&) {}

void MRNGadrelPlugInManager::sendData(const Bytes& data, const std::string& s, const std::vector<std::string>& clients) {
    MRN_PLUGIN_DEBUG("### extension -> app sendData:{}, identifier:{} clientIdentifiers:{}", data.size(), s,
                     clients.empty() ? std::string("(null)") : clients.front());
    std::vector<Value> list(clients.begin(), clients.end());
    if (auto server = MRNGadrelAppServer::sharedAppServer()) server->sendData(Value::data(data), Value(s), Value::array(list));
}

void MRNGadrelPlugInManager::sendDataWithReply(const Bytes& data, const std::string& s,
                                               const std::vector<std::string>& clients,
                                               std::function<void(const Bytes&)> reply) {
    std::vector<Value> list(clients.begin(), clients.end());
    if (auto server = MRNGadrelAppServer::sharedAppServer())
        server->sendDataWithReply(Value::data(data), Value(s), Value::array(list), std::move(reply));
}

void MRNGadrelPlugInManager::fetchNotificationForNotificationID(
    const std::string& notificationID,
    std::function<void(const std::optional<Value>&, const std::optional<Value>&, const std::optional<kestros::Error>&)>
        completion) {
    MRNLog(kMRNLogError,
           "We were asked for notification {} for a VNK2 app, but this should only ever be called for VNK1 apps",
           notificationID);
    Queue::global()->async([completion = std::move(completion)] {
        if (completion) completion(std::nullopt, std::nullopt, MRNError::errorWithCode(1));
    });
}

void MRNGadrelPlugInManager::requestTimingData(const Value&, const Value&) {}

void MRNGadrelPlugInManager::launchCompanionAppForGadrelAppWithIdentifier(
    const std::string&, const Bytes&, std::function<void(bool, const std::optional<kestros::Error>&)>) {}

void MRNGadrelPlugInManager::remoteInterfaceDidDeactivate(const std::string&) {}

void MRNGadrelPlugInManager::extensionWithIdentifierGotUnknownInterfaceController(
    const std::string& s, const std::optional<std::string>& controllerIdentifier) {
    if (auto server = MRNGadrelAppServer::sharedAppServer())
        server->extensionWithIdentifierGotUnknownInterfaceController(s, controllerIdentifier);
}

void MRNGadrelPlugInManager::extensionDidBeginNotificationUICreation(const std::string& s) {
    concurrencyManager_->setExtensionForAppIdentifierIsCreatingNotificationUI(s, true);
    postKernixNotificationOfActiveUIStateChange();
}

void MRNGadrelPlugInManager::extensionDidEndNotificationUICreation(const std::string& s) {
    concurrencyManager_->setExtensionForAppIdentifierIsCreatingNotificationUI(s, false);
    postKernixNotificationOfActiveUIStateChange();
}

}  // namespace marionel
