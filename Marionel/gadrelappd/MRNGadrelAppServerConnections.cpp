// The app server's two named services: the connections of wrist apps (their lifecycle, data to
// and from their phone side, backlight, the still-active ping, passes and the timing test) and the
// app-manager service for system clients.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "Marionel/Generated/MRNProtoMarionelMessage.h"
#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "Marionel/MarionelCommon/MRNAppLaunchPlatform.h"
#include "Marionel/MarionelCommon/MRNDaemonManager.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "Marionel/gadrelappd/MRNGadrelCacheManager.h"
#include "kestros/base/UUID.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/dispatch/Source.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Object.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/time/Clock.h"

namespace marionel {

using kestros::plist::Value;
namespace kp = kestros::plist;
namespace fs = std::filesystem;
namespace q = kestros::qpc;

namespace {

kestros::time::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

Value errorDictionary(const std::optional<kestros::Error>& error) {
    if (!error) return Value();
    return Value::dictionary({{"domain", error->domain()}, {"code", error->code()}, {"description", error->localizedDescription()}});
}

// The remote side of one app connection.
class QPCAppClient final : public MRNGadrelAppClientInterface {
public:
    explicit QPCAppClient(q::ObjectConnection::Ptr connection) : connection_(std::move(connection)) {}
    void companionDaemonDidRestart() override {
        proxy().call<&MRNGadrelApplicationProtocol::companionDaemonDidRestart>();
    }
    void extensionDidTerminate() override { proxy().call<&MRNGadrelApplicationProtocol::extensionDidTerminate>(); }
    void extensionGotUnknownControllerID(const std::optional<std::string>& controllerIdentifier) override {
        // The app's interface carries a string: without one there is nothing the app could look up.
        if (!controllerIdentifier) return MRNLog(kMRNLogError, "Unknown interface controller without an identifier; not sent");
        proxy().call<&MRNGadrelApplicationProtocol::extensionGotUnknownControllerID>(*controllerIdentifier);
    }
    void receiveData(const kp::Bytes& data) override { proxy().call<&MRNGadrelApplicationProtocol::receiveData>(data); }
    void receiveDataWithReply(const kp::Bytes& data, std::function<void(const kp::Bytes&)> reply) override {
        proxy().call<&MRNGadrelApplicationProtocol::receiveDataReply>(
            data, std::function<void(kp::Bytes)>([reply](kp::Bytes answer) {
                if (reply) reply(answer);
            }));
    }
    void setExtensionDidTerminateOnInvalidConnection(bool terminate) override {
        proxy().call<&MRNGadrelApplicationProtocol::setExtensionDidTerminateOnInvalidConnection>(terminate);
    }

private:
    q::Proxy<MRNGadrelApplicationProtocol> proxy() { return connection_->remoteObjectProxy<MRNGadrelApplicationProtocol>(); }
    q::ObjectConnection::Ptr connection_;
};

// What one app connection may call: every operation that names an app must name the app whose
// process made the connection; the others are dropped with a log line.
class CheckedAppServer final : public MRNGadrelAppServerProtocol {
public:
    CheckedAppServer(std::weak_ptr<MRNGadrelAppServer> server, std::string identifier, int pid)
        : server_(std::move(server)), identifier_(std::move(identifier)), pid_(pid) {}

    void sendDataToCompanion(kp::Bytes data, std::string s, std::string c) override {
        if (auto v = checked(s, "sendDataToCompanion")) v->sendDataToCompanion(std::move(data), std::move(s), std::move(c));
    }
    void appDidFinishLaunching(std::string s, std::string c) override {
        if (auto v = checked(s, "appDidFinishLaunching")) v->appDidFinishLaunching(std::move(s), std::move(c));
    }
    void appDidResetContents(std::string s, std::string c) override {
        if (auto v = checked(s, "appDidResetContents")) v->appDidResetContents(std::move(s), std::move(c));
    }
    void appDidBecomeActive(std::string s, std::string c) override {
        if (auto v = checked(s, "appDidBecomeActive")) v->appDidBecomeActive(std::move(s), std::move(c));
    }
    void appWillResignActive(std::string s, std::string c) override {
        if (auto v = checked(s, "appWillResignActive")) v->appWillResignActive(std::move(s), std::move(c));
    }
    void appDidEnterForegroundSuspended(std::string s, std::string c) override {
        if (auto v = checked(s, "appDidEnterForegroundSuspended")) v->appDidEnterForegroundSuspended(std::move(s), std::move(c));
    }
    void appDidFullySuspend(std::string s, std::string c) override {
        if (auto v = checked(s, "appDidFullySuspend")) v->appDidFullySuspend(std::move(s), std::move(c));
    }
    void appDidBeginBackgroundGlanceUpdate(std::string s, std::string c) override {
        if (auto v = checked(s, "appDidBeginBackgroundGlanceUpdate"))
            v->appDidBeginBackgroundGlanceUpdate(std::move(s), std::move(c));
    }
    void appDidEndBackgroundGlanceUpdate(std::string s, std::string c) override {
        if (auto v = checked(s, "appDidEndBackgroundGlanceUpdate"))
            v->appDidEndBackgroundGlanceUpdate(std::move(s), std::move(c));
    }
    void appDidReceiveRemoteNotificationClientIdentifier(std::string s, Value n, std::string c) override {
        if (auto v = checked(s, "app:didReceiveRemoteNotification:clientIdentifier:"))
            v->appDidReceiveRemoteNotificationClientIdentifier(std::move(s), std::move(n), std::move(c));
    }
    void appDidReceiveLocalNotificationClientIdentifier(std::string s, Value n, std::string c) override {
        if (auto v = checked(s, "app:didReceiveLocalNotification:clientIdentifier:"))
            v->appDidReceiveLocalNotificationClientIdentifier(std::move(s), std::move(n), std::move(c));
    }
    void didActivateDataConnection(std::string s, std::string c) override {
        if (auto v = checked(s, "didActivateDataConnection")) v->didActivateDataConnection(std::move(s), std::move(c));
    }
    void willDeactivateDataConnection(std::string s, std::string c) override {
        if (auto v = checked(s, "willDeactivateDataConnection")) v->willDeactivateDataConnection(std::move(s), std::move(c));
    }
    void processCacheDictionaryServerIdentifierCompletion(Value r, std::string s,
                                                          std::function<void(Value)> completion) override {
        if (auto v = checked(s, "processCacheDictionary:serverIdentifier:completion:"))
            v->processCacheDictionaryServerIdentifierCompletion(std::move(r), std::move(s), std::move(completion));
    }
    void processCacheDictionaryServerIdentifier(Value r, std::string s) override {
        if (auto v = checked(s, "processCacheDictionary:serverIdentifier:"))
            v->processCacheDictionaryServerIdentifier(std::move(r), std::move(s));
    }
    void startBacklightAssertion(std::string s, std::string c, int64_t reason) override {
        if (auto v = checked(s, "startBacklightAssertion")) v->startBacklightAssertion(std::move(s), std::move(c), reason);
    }
    void renewBacklightAssertion(std::string s, std::string c) override {
        if (auto v = checked(s, "renewBacklightAssertion")) v->renewBacklightAssertion(std::move(s), std::move(c));
    }
    void releaseBacklightAssertion(std::string s, std::string c) override {
        if (auto v = checked(s, "releaseBacklightAssertion")) v->releaseBacklightAssertion(std::move(s), std::move(c));
    }
    void ping() override {
        if (auto v = server_.lock()) v->ping();
    }
    void resetTimingInfo() override {
        if (auto v = server_.lock()) v->resetTimingInfo();
    }
    void retreiveTimingInfo(int64_t index) override {
        if (auto v = server_.lock()) v->retreiveTimingInfo(index);
    }
    void addPassesData(Value passes, std::string s, std::string c) override {
        if (auto v = checked(s, "addPassesData")) v->addPassesData(std::move(passes), std::move(s), std::move(c));
    }
    void briselAppDidBecomeActive(std::string s, std::string c) override {
        if (auto v = checked(s, "briselAppDidBecomeActive")) v->briselAppDidBecomeActive(std::move(s), std::move(c));
    }
    void briselAppWillResignActive(std::string s, std::string c) override {
        if (auto v = checked(s, "briselAppWillResignActive")) v->briselAppWillResignActive(std::move(s), std::move(c));
    }
    void sendNativeComplicationRequest(Value r, std::string s, std::string c,
                                       std::function<void(Value)> completion) override {
        if (auto v = checked(s, "sendNativeComplicationRequest"))
            v->sendNativeComplicationRequest(std::move(r), std::move(s), std::move(c), std::move(completion));
    }

private:
    std::shared_ptr<MRNGadrelAppServer> checked(const std::string& serverIdentifier, const char* operation) {
        if (serverIdentifier != identifier_) {
            MRNLog(kMRNLogError, "{} for {} from a connection of {} (pid {}); dropped", operation, serverIdentifier,
                   identifier_, pid_);
            return nullptr;
        }
        return server_.lock();
    }
    std::weak_ptr<MRNGadrelAppServer> server_;
    const std::string identifier_;
    const int pid_;
};

// The remote side of one app-manager client.
class QPCAppManagerClient final : public MRNGadrelApplicationManagerClientInterface {
public:
    explicit QPCAppManagerClient(q::ObjectConnection::Ptr connection) : connection_(std::move(connection)) {}
    void receiveData(const kp::Bytes& data) override {
        connection_->remoteObjectProxy<MRNGadrelApplicationManagerProtocol>()
            .call<&MRNGadrelApplicationManagerProtocol::receiveData>(data);
    }

private:
    q::ObjectConnection::Ptr connection_;
};

// The bytes of a peer message holding the dictionary; none (logged) when it does not convert.
std::optional<kp::Bytes> peerMessageData(const Value& dictionary) {
    const MRNProtoMarionelPlist list = MRNProtoSerializer::mrnPlistWithDictionary(dictionary);
    if (dictionary.size() > 0 && list.data().empty()) {
        MRNLog(kMRNLogError, "ERROR: MRNProtoSerializer mrnPlistWithDictionary failed");
        return std::nullopt;
    }
    MRNProtoMarionelMessage message;
    message.setPlist(list);
    const auto bytes = message.data();
    if (bytes.empty()) {
        MRNLog(kMRNLogError, "ERROR: MRNProtoMarionelMessage data failed");
        return std::nullopt;
    }
    return kp::Bytes(bytes.begin(), bytes.end());
}

}  // namespace

// --- Accepting connections -------------------------------------------------------------------

bool MRNGadrelAppServer::shouldAcceptNewConnection(q::ObjectListener& listener, const q::ObjectConnection::Ptr& connection) {
    if (&listener == applicationListener_.get()) return acceptApplicationConnection(connection);
    if (&listener == applicationManagerListener_.get()) return acceptApplicationManagerConnection(connection);
    return false;
}

std::optional<std::string> MRNGadrelAppServer::serverIdentifierForExecutablePath(const std::string& executablePath) {
    if (executablePath.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path exe = fs::weakly_canonical(executablePath, ec);
    if (ec) return std::nullopt;
    // The bundle is the executable's folder, and it sits where installed apps sit.
    const fs::path bundle = exe.parent_path();
    if (bundle.extension() != ".app") return std::nullopt;
    const fs::path systemApps = fs::weakly_canonical(kestros::root::path("/Applications"), ec);
    const fs::path userApps = fs::weakly_canonical(kestros::root::path("/var/containers/Bundle/Application"), ec);
    const bool installed =
        bundle.parent_path() == systemApps || (!bundle.parent_path().empty() && bundle.parent_path().parent_path() == userApps);
    if (!installed) return std::nullopt;
    auto info = kp::readFile(bundle / "Info.plist");
    if (!info.ok() || !info->isDictionary()) return std::nullopt;
    const auto identifier = info->getString("CFBundleIdentifier");
    const auto executable = info->getString("CFBundleExecutable");
    if (!identifier || identifier->empty() || !executable || !kestros::bundle::isPlainFileName(*executable) ||
        exe.filename() != *executable)
        return std::nullopt;
    return identifier;
}

bool MRNGadrelAppServer::acceptApplicationConnection(const q::ObjectConnection::Ptr& connection) {
    MRNLog(kMRNLogDebug, "shouldAcceptNewConnection - applicationListener");
    // The app is the one whose installed executable the process runs, as the kernel says.
    const auto identity = serverIdentifierForExecutablePath(connection->executablePath());
    if (!identity) {
        MRNLog(kMRNLogError, "shouldAcceptNewConnection - applicationListener: pid {} ({}) runs no installed app; refused",
               connection->processIdentifier(), connection->executablePath());
        return false;
    }
    const std::string server = *identity;
    connection->setRemoteObjectInterface(MRNGadrelApplicationProtocolInterface());
    connection->setExportedInterface(MRNGadrelAppServerProtocolInterface());
    connection->setExportedObject<MRNGadrelAppServerProtocol>(
        std::make_shared<CheckedAppServer>(weak_from_this(), server, connection->processIdentifier()));
    connection->resume();
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    std::weak_ptr<q::ObjectConnection> weakConnection = connection;
    connection->remoteObjectProxy<MRNGadrelApplicationProtocol>().call<&MRNGadrelApplicationProtocol::fetchConnectionIdentifierWithReply>(
        std::function<void(std::string, std::string)>([weak, weakConnection, server](std::string named, std::string client) {
            auto self = weak.lock();
            auto c = weakConnection.lock();
            if (!self || !c) return;
            if (named != server) {
                MRNLog(kMRNLogError, "a connection of {} named itself {}; closed", server, named);
                c->invalidate();
                return;
            }
            const std::string local = fmt::format("{}:{}", server, client);
            MRNLog(kMRNLogDebug, "registering connection - {}", local);
            self->updateLocalConnectionsWithConnection(std::make_shared<QPCAppClient>(c), server, client);
            c->setInterruptionHandler([weak, server, client] {
                if (auto s = weak.lock()) s->connectionInterrupted(server, client);
            });
            c->setInvalidationHandler([weak, server, client] {
                if (auto s = weak.lock()) s->connectionInvalidated(server, client);
            });
        }));
    return true;
}

bool MRNGadrelAppServer::acceptApplicationManagerConnection(const q::ObjectConnection::Ptr& connection) {
    MRNLog(kMRNLogDebug, "shouldAcceptNewConnection - applicationManagerListener");
    const auto grant = connection->valueForEntitlement(kMRNAppManagerEntitlement);
    if (!grant || q::qpc_get_type(grant) != q::QPC_TYPE_BOOL || !q::qpc_bool_get_value(grant)) {
        MRNLog(kMRNLogError, "shouldAcceptNewConnection - applicationManagerListener: pid {} ({}) lacks the {} entitlement; refused",
               connection->processIdentifier(), connection->processName(), kMRNAppManagerEntitlement);
        return false;
    }
    connection->setRemoteObjectInterface(MRNGadrelApplicationManagerProtocolInterface());
    connection->setExportedInterface(MRNGadrelApplicationManagerServerProtocolInterface());
    connection->setExportedObject<MRNGadrelApplicationManagerServerProtocol>(
        std::static_pointer_cast<MRNGadrelApplicationManagerServerProtocol>(shared_from_this()));
    connection->resume();
    const std::string identifier = kestros::UUID::createString();
    auto registry = neighbours_.registry;
    if (registry) registry->addQPCConnection(std::make_shared<QPCAppManagerClient>(connection), identifier);
    std::weak_ptr<MRNGadrelInstalledAppRegistryInterface> weakRegistry = registry;
    connection->setInterruptionHandler([weakRegistry, identifier] {
        MRNLog(kMRNLogDebug, "applicationManagerListener connection interrupted");
        if (auto r = weakRegistry.lock()) r->removeQPCConnection(identifier);
    });
    connection->setInvalidationHandler([weakRegistry, identifier] {
        MRNLog(kMRNLogDebug, "applicationManagerListener connection invalidated");
        if (auto r = weakRegistry.lock()) r->removeQPCConnection(identifier);
    });
    return true;
}

// --- The registry of app connections ---------------------------------------------------------

void MRNGadrelAppServer::updateLocalConnectionsWithConnection(std::shared_ptr<MRNGadrelAppClientInterface> connection,
                                                              const std::string& serverIdentifier,
                                                              const std::string& clientIdentifier) {
    registerLocalConnection(fmt::format("{}:{}", serverIdentifier, clientIdentifier), std::move(connection));
}

void MRNGadrelAppServer::removeLocalConnectionWithIdentifier(const std::string& serverIdentifier,
                                                             const std::string& clientIdentifier) {
    removeLocalConnection(fmt::format("{}:{}", serverIdentifier, clientIdentifier));
}

void MRNGadrelAppServer::connectionInterrupted(const std::string& serverIdentifier, const std::string& clientIdentifier) {
    MRNLog(kMRNLogDebug, "connection interrupted - {}:{}", serverIdentifier, clientIdentifier);
    removeLocalConnectionWithIdentifier(serverIdentifier, clientIdentifier);
    sendPlist(Value::dictionary({{"c", "at"}, {"i", serverIdentifier}, {"ci", clientIdentifier}}),
              MRNTransportSecurityTypePreferSecure);
    activeAppConnectionWentAway(serverIdentifier, clientIdentifier);
}

void MRNGadrelAppServer::connectionInvalidated(const std::string& serverIdentifier, const std::string& clientIdentifier) {
    MRNLog(kMRNLogDebug, "connection invalidated - {}:{}", serverIdentifier, clientIdentifier);
    removeLocalConnectionWithIdentifier(serverIdentifier, clientIdentifier);
    if (serverIdentifier == kMRNStocksAppIdentifier || serverIdentifier == kMRNWeatherAppIdentifier)
        sendPlist(Value::dictionary({{"c", "at"}, {"i", serverIdentifier}, {"ci", clientIdentifier}}),
                  MRNTransportSecurityTypePreferSecure);
    activeAppConnectionWentAway(serverIdentifier, clientIdentifier);
}

void MRNGadrelAppServer::activeAppConnectionWentAway(const std::string& serverIdentifier,
                                                     const std::string& clientIdentifier) {
    if (currentActiveApp() != serverIdentifier) return;
    cancelGadrelAppStillActivePingTimer(serverIdentifier);
    appWillResignActive(serverIdentifier, clientIdentifier);
    int outstanding = 0;
    {
        std::lock_guard l(activeAppMutex_);
        if (currentActiveApp_ == serverIdentifier) currentActiveApp_.reset();
        // Only what the app's becoming active began is ended: the platform transaction must not
        // close under another begin still outstanding.
        auto it = activeTransactions_.find(serverIdentifier);
        if (it != activeTransactions_.end()) {
            outstanding = it->second;
            activeTransactions_.erase(it);
        }
    }
    for (int i = 0; i < outstanding; ++i) MRNDaemonManager::sharedInstance().endTransaction();
}

std::optional<std::string> MRNGadrelAppServer::currentActiveApp() const {
    std::lock_guard l(activeAppMutex_);
    return currentActiveApp_;
}

void MRNGadrelAppServer::setExtensionWithServerIdentifier(const std::string& serverIdentifier, bool isDebugging) {
    MRNUtils::dispatchSyncToMainThread([&] {
        for (const auto& [key, connection] : localConnections_)
            if (key.substr(0, key.find(':')) == serverIdentifier && connection)
                connection->setExtensionDidTerminateOnInvalidConnection(isDebugging);
    });
}

// --- App operations --------------------------------------------------------------------------

bool MRNGadrelAppServer::isNativePlugin(const std::string& serverIdentifier) {
    return neighbours_.plugInManager && neighbours_.plugInManager->isNativePlugin(serverIdentifier);
}

void MRNGadrelAppServer::lifecycleEvent(const char* name, const std::string& serverIdentifier,
                                        const std::string& clientIdentifier, const char* command,
                                        void (MRNGadrelPlugInManagerInterface::*relay)(const std::string&,
                                                                                      const std::string&)) {
    MRNLog(kMRNLogDebug, "{} app: {} client: {}", name, serverIdentifier, clientIdentifier);
    if (isNativePlugin(serverIdentifier)) return (neighbours_.plugInManager.get()->*relay)(serverIdentifier, clientIdentifier);
    sendPlist(Value::dictionary({{"c", command}, {"i", serverIdentifier}, {"ci", clientIdentifier}}),
              MRNTransportSecurityTypePreferSecure);
}

void MRNGadrelAppServer::sendDataToCompanion(kp::Bytes data, std::string serverIdentifier, std::string clientIdentifier) {
    if (isNativePlugin(serverIdentifier))
        return neighbours_.plugInManager->sendDataToCompanion(data, serverIdentifier, clientIdentifier);
    sendPlist(Value::dictionary({{"i", serverIdentifier}, {"ci", clientIdentifier}, {"d", Value::data(std::move(data))}}),
              MRNTransportSecurityTypeSecure);
}

void MRNGadrelAppServer::appDidFinishLaunching(std::string serverIdentifier, std::string clientIdentifier) {
    lifecycleEvent("appDidFinishLaunching", serverIdentifier, clientIdentifier, "l",
                   &MRNGadrelPlugInManagerInterface::appDidFinishLaunching);
    watchForTermination(serverIdentifier);
}

void MRNGadrelAppServer::appDidResetContents(std::string serverIdentifier, std::string clientIdentifier) {
    lifecycleEvent("appDidResetContents", serverIdentifier, clientIdentifier, "r",
                   &MRNGadrelPlugInManagerInterface::appDidResetContents);
}

void MRNGadrelAppServer::appDidBecomeActive(std::string serverIdentifier, std::string clientIdentifier) {
    MRNLog(kMRNLogDebug, "appDidBecomeActive app: {} client: {}", serverIdentifier, clientIdentifier);
    MRNDaemonManager::sharedInstance().beginTransaction();
    {
        std::lock_guard l(activeAppMutex_);
        ++activeTransactions_[serverIdentifier];
    }
    if (isNativePlugin(serverIdentifier)) {
        neighbours_.plugInManager->appDidBecomeActive(serverIdentifier, clientIdentifier);
    } else {
        sendPlist(Value::dictionary({{"c", "a"}, {"i", serverIdentifier}, {"ci", clientIdentifier}}),
                  MRNTransportSecurityTypePreferSecure);
        startGadrelAppStillActivePingTimer(serverIdentifier);
        sendPlist(Value::dictionary({{"c", "1a"}}), MRNTransportSecurityTypeInsecure);
    }
    std::lock_guard l(activeAppMutex_);
    currentActiveApp_ = serverIdentifier;
}

void MRNGadrelAppServer::appWillResignActive(std::string serverIdentifier, std::string clientIdentifier) {
    lifecycleEvent("appWillResignActive", serverIdentifier, clientIdentifier, "d",
                   &MRNGadrelPlugInManagerInterface::appWillResignActive);
    bool wasActive = false, begun = false;
    {
        std::lock_guard l(activeAppMutex_);
        if (currentActiveApp_ == serverIdentifier) {
            currentActiveApp_.reset();
            wasActive = true;
        }
        // Ends what this app's becoming active began, and nothing for an app that had not.
        if (auto it = activeTransactions_.find(serverIdentifier); it != activeTransactions_.end()) {
            begun = true;
            if (--it->second == 0) activeTransactions_.erase(it);
        }
    }
    if (wasActive) cancelGadrelAppStillActivePingTimer(serverIdentifier);
    releaseBacklightAssertion(serverIdentifier, clientIdentifier);
    if (begun) MRNDaemonManager::sharedInstance().endTransaction();
}

void MRNGadrelAppServer::appDidEnterForegroundSuspended(std::string serverIdentifier, std::string clientIdentifier) {
    lifecycleEvent("appDidEnterForegroundSuspended", serverIdentifier, clientIdentifier, "FS",
                   &MRNGadrelPlugInManagerInterface::appDidEnterForegroundSuspended);
}

void MRNGadrelAppServer::appDidFullySuspend(std::string serverIdentifier, std::string clientIdentifier) {
    lifecycleEvent("appDidFullySuspend", serverIdentifier, clientIdentifier, "fS",
                   &MRNGadrelPlugInManagerInterface::appDidFullySuspend);
}

void MRNGadrelAppServer::appDidBeginBackgroundGlanceUpdate(std::string serverIdentifier, std::string clientIdentifier) {
    lifecycleEvent("appDidBeginBackgroundGlanceUpdate", serverIdentifier, clientIdentifier, "BB",
                   &MRNGadrelPlugInManagerInterface::appDidBeginBackgroundGlanceUpdate);
}

void MRNGadrelAppServer::appDidEndBackgroundGlanceUpdate(std::string serverIdentifier, std::string clientIdentifier) {
    lifecycleEvent("appDidEndBackgroundGlanceUpdate", serverIdentifier, clientIdentifier, "EB",
                   &MRNGadrelPlugInManagerInterface::appDidEndBackgroundGlanceUpdate);
}

void MRNGadrelAppServer::appDidReceiveRemoteNotificationClientIdentifier(std::string serverIdentifier, Value notification,
                                                                         std::string clientIdentifier) {
    MRNLog(kMRNLogDebug, "app:didReceiveRemoteNotification app: {} client: {}", serverIdentifier, clientIdentifier);
    if (isNativePlugin(serverIdentifier))
        return neighbours_.plugInManager->appDidReceiveRemoteNotification(serverIdentifier, notification, clientIdentifier);
    MRNLog(kMRNLogError, "remote notification for {}, which has no extension on the wrist; ignored", serverIdentifier);
}

void MRNGadrelAppServer::appDidReceiveLocalNotificationClientIdentifier(std::string serverIdentifier, Value notification,
                                                                        std::string clientIdentifier) {
    MRNLog(kMRNLogDebug, "app:didReceiveLocalNotification app: {} client: {}", serverIdentifier, clientIdentifier);
    if (isNativePlugin(serverIdentifier))
        return neighbours_.plugInManager->appDidReceiveLocalNotification(serverIdentifier, notification, clientIdentifier);
    MRNLog(kMRNLogError, "local notification for {}, which has no extension on the wrist; ignored", serverIdentifier);
}

void MRNGadrelAppServer::didActivateDataConnection(std::string serverIdentifier, std::string clientIdentifier) {
    lifecycleEvent("didActivateDataConnection", serverIdentifier, clientIdentifier, "ac",
                   &MRNGadrelPlugInManagerInterface::didActivateDataConnection);
}

void MRNGadrelAppServer::willDeactivateDataConnection(std::string serverIdentifier, std::string clientIdentifier) {
    lifecycleEvent("willDeactivateDataConnection", serverIdentifier, clientIdentifier, "dc",
                   &MRNGadrelPlugInManagerInterface::willDeactivateDataConnection);
}

void MRNGadrelAppServer::processCacheDictionaryServerIdentifierCompletion(Value request, std::string serverIdentifier,
                                                                          std::function<void(Value)> completion) {
    if (isNativePlugin(serverIdentifier)) return;  // an extension's cache is its own business
    MRNGadrelCacheManager::sharedInstance().processCacheDictionary(request, serverIdentifier,
                                                                  [completion](const Value& reply) {
                                                                      if (completion) completion(reply);
                                                                  });
}

void MRNGadrelAppServer::processCacheDictionaryServerIdentifier(Value request, std::string serverIdentifier) {
    if (isNativePlugin(serverIdentifier)) return;
    MRNGadrelCacheManager::sharedInstance().processCacheDictionary(request, serverIdentifier, nullptr);
}

void MRNGadrelAppServer::startBacklightAssertion(std::string serverIdentifier, std::string clientIdentifier,
                                                 int64_t reason) {
    MRNLog(kMRNLogDebug, "startBacklightAssertion app: {} client: {} reason={}", serverIdentifier, clientIdentifier, reason);
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    auto assertion = neighbours_.launchPlatform->makeBacklightAssertion(
        reason == 1 ? "AVPlayback" : "DictationIsActive", true, true, reason == 1, kMRNBacklightAssertionTimeout,
        [weak, serverIdentifier, clientIdentifier] {
            if (auto self = weak.lock()) self->releaseBacklightAssertion(serverIdentifier, clientIdentifier);
        });
    std::shared_ptr<void> previous;
    std::lock_guard l(backlightMutex_);
    previous = std::exchange(backlightAssertion_, std::move(assertion));
}

void MRNGadrelAppServer::renewBacklightAssertion(std::string serverIdentifier, std::string clientIdentifier) {
    std::lock_guard l(backlightMutex_);
    if (!backlightAssertion_) return;
    MRNLog(kMRNLogDebug, "renewBacklightAssertion app: {} client: {}", serverIdentifier, clientIdentifier);
    neighbours_.launchPlatform->renewBacklightAssertion(backlightAssertion_);
}

void MRNGadrelAppServer::releaseBacklightAssertion(std::string serverIdentifier, std::string clientIdentifier) {
    std::shared_ptr<void> held;
    {
        std::lock_guard l(backlightMutex_);
        if (!backlightAssertion_) return;
        held = std::move(backlightAssertion_);
    }
    MRNLog(kMRNLogDebug, "releaseBacklightAssertion app: {} client: {}", serverIdentifier, clientIdentifier);
}

bool MRNGadrelAppServer::backlightAssertionHeldForTesting() {
    std::lock_guard l(backlightMutex_);
    return backlightAssertion_ != nullptr;
}

void MRNGadrelAppServer::ping() {}

void MRNGadrelAppServer::resetTimingInfo() {
    std::lock_guard l(timingMutex_);
    timingTestLKSSendTime_ = 0;
    timingTestLKSSendSize_ = 0;
    timingTestLKSReceiveTime_ = 0;
}

void MRNGadrelAppServer::retreiveTimingInfo(int64_t index) {
    Value info;
    std::string server;
    std::vector<Value> clients;
    {
        std::lock_guard l(timingMutex_);
        info = Value::dictionary({{".egd", timingTestLKSReceiveTime_},
                                  {".sgd", timingTestLKSSendTime_},
                                  {".bgd", uint64_t(timingTestLKSSendSize_)},
                                  {".idx", index}});
        server = timingTestLastServerIdentifier_;
        for (const auto& c : timingTestLastClientIdentifiers_) clients.emplace_back(c);
    }
    auto bytes = peerMessageData(Value::dictionary({{"V", "dummy"}, {"k", ".PolL"}, {"v", info}}));
    if (!bytes) return;
    sendData(Value::data(std::move(*bytes)), Value(server), Value::array(std::move(clients)));
}

void MRNGadrelAppServer::addPassesData(Value passes, std::string serverIdentifier, std::string clientIdentifier) {
    auto library = neighbours_.passLibrary;
    for (const auto& pass : passes.elements()) {
        if (!pass.isData()) continue;
        library->addPassData(pass.dataValue(), [](const std::optional<kestros::Error>& error, bool success) {
            if (error && !success) MRNLog(kMRNLogError, "ERROR: failed to add pass ({})", error->description());
        });
    }
    auto bytes = peerMessageData(Value::dictionary({{"pkf", 1}}));
    if (!bytes) return;
    sendDataToCompanion(std::move(*bytes), serverIdentifier, clientIdentifier);
}

void MRNGadrelAppServer::briselAppDidBecomeActive(std::string serverIdentifier, std::string clientIdentifier) {
    MRNLog(kMRNLogDebug, "briselAppDidBecomeActive app: {} client: {}", serverIdentifier, clientIdentifier);
    if (isNativePlugin(serverIdentifier))
        return neighbours_.plugInManager->briselAppDidBecomeActive(serverIdentifier, clientIdentifier);
    sendPlist(Value::dictionary({{"c", "cds"}, {"i", serverIdentifier}, {"cda", "a"}}), MRNTransportSecurityTypePreferSecure);
}

void MRNGadrelAppServer::briselAppWillResignActive(std::string serverIdentifier, std::string clientIdentifier) {
    MRNLog(kMRNLogDebug, "briselAppWillResignActive app: {} client: {}", serverIdentifier, clientIdentifier);
    if (isNativePlugin(serverIdentifier))
        return neighbours_.plugInManager->briselAppWillResignActive(serverIdentifier, clientIdentifier);
    sendPlist(Value::dictionary({{"c", "cds"}, {"i", serverIdentifier}, {"cda", "d"}}), MRNTransportSecurityTypePreferSecure);
}

void MRNGadrelAppServer::sendNativeComplicationRequest(Value request, std::string serverIdentifier,
                                                       std::string clientIdentifier,
                                                       std::function<void(Value)> completion) {
    if (isNativePlugin(serverIdentifier))
        return neighbours_.plugInManager->sendNativeComplicationRequest(request, serverIdentifier, clientIdentifier,
                                                                        [completion](const Value& reply) {
                                                                            if (completion) completion(reply);
                                                                        });
    MRNLog(kMRNLogDebug, "{} {} ignoring sendNativeComplicationRequest call for non-native plugin", "NativeComplications",
           "sendNativeComplicationRequest:serverIdentifier:clientIdentifier:completion:");
}

// --- Still-active ping and termination watch -------------------------------------------------

void MRNGadrelAppServer::startGadrelAppStillActivePingTimer(const std::string& appIdentifier) {
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, appIdentifier] {
        auto self = weak.lock();
        if (!self || self->gadrelAppStillActivePingTimer_) return;
        auto timer = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
        timer->setHandler([weak, appIdentifier] {
            if (auto s = weak.lock())
                s->sendPlist(Value::dictionary({{"c", "P"}, {"i", appIdentifier}}), MRNTransportSecurityTypePreferSecure);
        });
        timer->setTimer(seconds(kMRNStillActivePingInterval), seconds(kMRNStillActivePingInterval), seconds(1));
        timer->resume();
        self->gadrelAppStillActivePingTimer_ = std::move(timer);
    });
}

void MRNGadrelAppServer::cancelGadrelAppStillActivePingTimer(const std::string&) {
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self || !self->gadrelAppStillActivePingTimer_) return;
        self->gadrelAppStillActivePingTimer_->cancel();
        self->gadrelAppStillActivePingTimer_.reset();
    });
}

void MRNGadrelAppServer::watchForTermination(const std::string& appIdentifier) {
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    MRNUtils::dispatchAsyncToMainThread([weak, appIdentifier] {
        auto self = weak.lock();
        if (!self) return;
        auto monitor = kestros::scene::ApplicationStateMonitor::create(kestros::dispatch::Queue::main());
        monitor->setHandler([weak, appIdentifier](const Value& report) {
            if (report.getString(kestros::scene::kApplicationStateDisplayIDKey).value_or("") != appIdentifier) return;
            const int64_t state = report.getInt(kestros::scene::kApplicationStateKey).value_or(0);
            if (!(state & kestros::scene::kApplicationStateTerminated)) return;
            auto s = weak.lock();
            if (!s) return;
            if (auto it = s->appStateMonitors_.find(appIdentifier); it != s->appStateMonitors_.end()) {
                it->second->invalidate();
                s->appStateMonitors_.erase(it);
            }
            if (s->isNativePlugin(appIdentifier)) {
                MRNLog(kMRNLogDebug, "app with bundle ID {} was terminated. Killing extension", appIdentifier);
                s->neighbours_.plugInManager->killExtensionProcessForApplicationWithIdentifier(appIdentifier);
            } else {
                MRNLog(kMRNLogDebug, "app with bundle ID {} was terminated. Requesting termination of extension on companion",
                       appIdentifier);
                s->sendPlist(Value::dictionary({{"c", "ak"}, {"i", appIdentifier}}), MRNTransportSecurityTypePreferSecure);
            }
        });
        auto& slot = self->appStateMonitors_[appIdentifier];
        if (slot) slot->invalidate();
        slot = std::move(monitor);
    });
}

// --- App-manager service ---------------------------------------------------------------------

void MRNGadrelAppServer::fetchInstalledGlancesWithCompletion(std::function<void(Value)> completion) {
    // Routed: the registry reads the conduit's apps itself while the conduit is in charge.
    if (!neighbours_.registry) return completion(Value::array({}));
    neighbours_.registry->fetchInstalledGlancesWithCompletion([completion](const Value& v) { completion(v); });
}

void MRNGadrelAppServer::fetchSupportedComplicationStyles(std::function<void(Value)> completion) {
    if (MRNUtils::ferrolinIsInChargeOfInstallations() || !neighbours_.registry) return;
    neighbours_.registry->fetchSupportedComplicationStyles([completion](const Value& v) { completion(v); });
}

void MRNGadrelAppServer::setActiveComplications(Value complications) {
    const Value list = complications.isArray() ? complications : Value::array({});
    sendPlist(Value::dictionary({{"c", "sac"}, {"activeComplications", list}}), MRNTransportSecurityTypeSecure);
    if (neighbours_.registry) neighbours_.registry->setActiveComplications(list);
    kestros::notify::notify_post(kMRNComplicationsUpdatedNotification);
}

void MRNGadrelAppServer::activeComplicationsWithCompletion(std::function<void(Value)> completion) {
    if (!neighbours_.registry) return completion(Value::array({}));
    neighbours_.registry->activeComplicationsWithCompletion([completion](const Value& v) { completion(v); });
}

void MRNGadrelAppServer::fetchInstalledCustomLongLooksWithCompletion(std::function<void(Value)> completion) {
    if (MRNUtils::ferrolinIsInChargeOfInstallations() || !neighbours_.registry) return;
    neighbours_.registry->fetchInstalledCustomLongLooksWithCompletion([completion](const Value& v) { completion(v); });
}

void MRNGadrelAppServer::vantleAppBundleIDForCompanionAppBundleID(std::string companionAppBundleID,
                                                                  std::function<void(Value, Value)> completion) {
    if (!neighbours_.registry) return completion(Value(), Value());
    neighbours_.registry->vantleAppBundleIDForCompanionAppBundleID(
        companionAppBundleID,
        [completion](const std::optional<std::string>& identifier, const std::optional<kestros::Error>& error) {
            completion(identifier ? Value(*identifier) : Value(), errorDictionary(error));
        });
}

void MRNGadrelAppServer::vantleAppBundleIDsForCompanionAppBundleIDs(std::vector<std::string> companionAppBundleIDs,
                                                                    std::function<void(Value, Value)> completion) {
    if (MRNUtils::ferrolinIsInChargeOfInstallations() || !neighbours_.registry) return;
    neighbours_.registry->vantleAppBundleIDsForCompanionAppBundleIDs(
        companionAppBundleIDs, [completion](const Value& identifiers, const std::optional<kestros::Error>& error) {
            completion(identifiers, errorDictionary(error));
        });
}

void MRNGadrelAppServer::fetchCompanionCapabilities(std::function<void(Value)> completion) {
    std::shared_ptr<kestros::dispatch::Semaphore> sema;
    {
        std::lock_guard l(capabilitiesMutex_);
        if (!companionCapabilities_) {
            sema = std::make_shared<kestros::dispatch::Semaphore>(0);
            companionCapabilitiesSema_ = sema;
        }
    }
    if (sema) {
        MRNLog(kMRNLogDebug,
               "since self.companionCapabilities is nil, waiting on a sema for up to {:.1f} secs or until it's non-nil",
               kMRNCompanionCapabilitiesWaitSeconds);
        if (!sema->wait(seconds(kMRNCompanionCapabilitiesWaitSeconds)))
            MRNLog(kMRNLogWarning, "Semaphore timed out. Something went wrong fetching companion capabilities");
    }
    std::optional<Value> capabilities;
    {
        std::lock_guard l(capabilitiesMutex_);
        capabilities = companionCapabilities_;
    }
    if (!capabilities)
        MRNLog(kMRNLogWarning, "after waiting on the sema for {:.1f} seconds, self.companionCapabilities is still nil",
               kMRNCompanionCapabilitiesWaitSeconds);
    completion(capabilities.value_or(Value()));
}

void MRNGadrelAppServer::fetchExtensionUIActiveStateForBundleID(std::string bundleID,
                                                                std::function<void(bool, bool, bool)> completion) {
    bool uiActive = false, inBGGlanceUpdate = false, inNotificationCreation = false;
    if (neighbours_.plugInManager)
        neighbours_.plugInManager->fetchExtensionUIActiveStateForBundleID(bundleID, &uiActive, &inBGGlanceUpdate,
                                                                         &inNotificationCreation);
    MRNLog(kMRNLogDebug, "calling completion for {} with uiActive={}, inBGGlanceUpdate={}, inNotificationCreation={}",
           bundleID, int(uiActive), int(inBGGlanceUpdate), int(inNotificationCreation));
    completion(uiActive, inBGGlanceUpdate, inNotificationCreation);
}

}  // namespace marionel
