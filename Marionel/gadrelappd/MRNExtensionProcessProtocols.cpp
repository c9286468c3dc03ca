#include "Marionel/gadrelappd/MRNExtensionProcessProtocols.h"

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNRemoteInterfaceProtocol.h"
#include "kestros/base/Object.h"
#include "kestros/bundle/ExtensionHost.h"
#include "kestros/bundle/PlugIn.h"

namespace marionel {

namespace q = kestros::qpc;
using kestros::plist::Value;

namespace {
const q::AllowedClasses kPropertyListClasses{"NSDictionary", "NSArray", "NSString", "NSNumber", "NSData", "NSDate", "NSNull"};
}  // namespace

std::shared_ptr<const q::Interface<MRNExtensionProcessProtocol>> MRNExtensionProcessProtocolInterface() {
    using P = MRNExtensionProcessProtocol;
    static const auto i = q::makeInterface<P>(
        "MRNRemoteInterfaceProtocol", q::method<&P::receiveData>("receiveData:fromIdentifier:"),
        q::method<&P::receiveProtoData>("receiveProtoData:fromIdentifier:"),
        q::method<&P::applicationDidTerminate>("applicationDidTerminate:"),
        q::method<&P::applicationContentsDidReset>("applicationContentsDidReset:"),
        q::method<&P::applicationDidFinishConnecting>("applicationDidFinishConnecting:"),
        q::method<&P::applicationDidBecomeActive>("applicationDidBecomeActive:"),
        q::method<&P::applicationWillResignActive>("applicationWillResignActive:"),
        q::method<&P::applicationIsStillActive>("applicationIsStillActive"),
        q::method<&P::applicationDidReceiveRemoteNotification>("applicationDidReceiveRemoteNotification:clientIdentifier:",
                                                               {kPropertyListClasses}),
        q::method<&P::applicationDidReceiveLocalNotification>("applicationDidReceiveLocalNotification:clientIdentifier:",
                                                              {kPropertyListClasses}),
        q::method<&P::dataInterfaceDidBecomeActive>("dataInterfaceDidBecomeActive:"),
        q::method<&P::dataInterfaceWillResignActive>("dataInterfaceWillResignActive:"),
        q::method<&P::preferredContentSizeCategory>("preferredContentSizeCategory:"),
        q::method<&P::layoutDirection>("layoutDirection:"),
        q::method<&P::receiveNativeComplicationRequest>("receiveNativeComplicationRequest:completion:",
                                                        {kPropertyListClasses}),
        q::method<&P::extensionDidBeginUsingWithLaunchEnv>("extensionDidBeginUsingWithLaunchEnv:launchArgs:",
                                                           {kPropertyListClasses, kPropertyListClasses}),
        q::method<&P::extensionWillEndUsing>("extensionWillEndUsing"));
    return i;
}

std::shared_ptr<const q::Interface<MRNExtensionHostProcessProtocol>> MRNExtensionHostProcessProtocolInterface() {
    using P = MRNExtensionHostProcessProtocol;
    static const auto i = q::makeInterface<P>(
        "MRNCompanionAppServerProtocol",
        q::method<&P::sendCacheRequest>("sendCacheRequest:identifier:", {kPropertyListClasses}),
        q::method<&P::sendData>("sendData:identifier:clientIdentifiers:"),
        q::method<&P::sendDataReply>("sendData:identifier:clientIdentifiers:reply:"),
        q::method<&P::fetchNotificationForNotificationID>("fetchNotificationForNotificationID:completion:"),
        q::method<&P::requestTimingData>("requestTimingData:timingMetaData:", {kPropertyListClasses, kPropertyListClasses}),
        q::method<&P::launchCompanionAppForGadrelAppWithIdentifier>(
            "launchCompanionAppForGadrelAppWithIdentifier:withUserInfoData:reply:"),
        q::method<&P::remoteInterfaceDidDeactivate>("remoteInterfaceDidDeactivate:"),
        q::method<&P::extensionWithIdentifierGotUnknownInterfaceController>(
            "extensionWithIdentifier:gotUnknownInterfaceController:", {{}, {"NSString", "NSNull"}}),
        q::method<&P::extensionDidBeginNotificationUICreation>("extensionDidBeginNotificationUICreation:"),
        q::method<&P::extensionDidEndNotificationUICreation>("extensionDidEndNotificationUICreation:"));
    return i;
}

namespace {

// The running extension as the daemon calls it: each call crosses to its process.
class MRNExtensionProcessProxy final : public kestros::Object, public MRNRemoteInterfaceProtocol {
public:
    explicit MRNExtensionProcessProxy(std::shared_ptr<q::ObjectConnection> connection) : connection_(std::move(connection)) {}

    void receiveData(const Bytes& data, const std::string& from) override { call<&P::receiveData>(data, from); }
    void receiveProtoData(const Bytes& data, const std::string& from) override { call<&P::receiveProtoData>(data, from); }
    void applicationDidTerminate(const std::string& c) override { call<&P::applicationDidTerminate>(c); }
    void applicationContentsDidReset(const std::string& c) override { call<&P::applicationContentsDidReset>(c); }
    void applicationDidFinishConnecting(const std::string& c) override { call<&P::applicationDidFinishConnecting>(c); }
    void applicationDidBecomeActive(const std::string& c) override { call<&P::applicationDidBecomeActive>(c); }
    void applicationWillResignActive(const std::string& c) override { call<&P::applicationWillResignActive>(c); }
    void applicationIsStillActive() override { call<&P::applicationIsStillActive>(); }
    void applicationDidReceiveRemoteNotification(const Value& n, const std::string& c) override {
        call<&P::applicationDidReceiveRemoteNotification>(n, c);
    }
    void applicationDidReceiveLocalNotification(const Value& n, const std::string& c) override {
        call<&P::applicationDidReceiveLocalNotification>(n, c);
    }
    void dataInterfaceDidBecomeActive(const std::string& c) override { call<&P::dataInterfaceDidBecomeActive>(c); }
    void dataInterfaceWillResignActive(const std::string& c) override { call<&P::dataInterfaceWillResignActive>(c); }
    void preferredContentSizeCategory(const std::string& category) override {
        call<&P::preferredContentSizeCategory>(category);
    }
    void layoutDirection(int64_t direction) override { call<&P::layoutDirection>(direction); }
    // A process answers the optional operations it does not implement by ignoring them.
    bool respondsToReceiveNativeComplicationRequest() const override { return true; }
    void receiveNativeComplicationRequest(const Value& request, std::function<void(const Value&)> completion) override {
        call<&P::receiveNativeComplicationRequest>(request, std::function<void(Value)>([completion](Value v) {
                                                       if (completion) completion(v);
                                                   }));
    }
    bool respondsToExtensionDidBeginUsing() const override { return true; }
    void extensionDidBeginUsingWithLaunchEnv(const std::optional<Value>& env,
                                             const std::optional<std::vector<std::string>>& args) override {
        Value a;
        if (args) {
            std::vector<Value> elements;
            for (const auto& s : *args) elements.emplace_back(s);
            a = Value::array(std::move(elements));
        }
        call<&P::extensionDidBeginUsingWithLaunchEnv>(env.value_or(Value()), a);
    }
    bool respondsToExtensionWillEndUsing() const override { return true; }
    void extensionWillEndUsing() override { call<&P::extensionWillEndUsing>(); }

private:
    using P = MRNExtensionProcessProtocol;
    template <auto M, class... A>
    void call(A&&... args) {
        connection_->remoteObjectProxy<P>().template call<M>(std::forward<A>(args)...);
    }
    std::shared_ptr<q::ObjectConnection> connection_;
};

// What the process asks of its host, handed to the plug-in's host principal, which holds the
// extension to its own app.
class MRNExtensionHostExport final : public MRNExtensionHostProcessProtocol {
public:
    explicit MRNExtensionHostExport(std::weak_ptr<kestros::bundle::PlugIn> plugIn) : plugIn_(std::move(plugIn)) {}

    void sendCacheRequest(Value request, std::string identifier) override {
        if (auto h = host()) h->sendCacheRequest(request, identifier);
    }
    void sendData(Bytes data, std::string identifier, std::vector<std::string> clients) override {
        if (auto h = host()) h->sendData(data, identifier, clients);
    }
    void sendDataReply(Bytes data, std::string identifier, std::vector<std::string> clients,
                       std::function<void(Bytes)> reply) override {
        if (auto h = host())
            h->sendDataWithReply(data, identifier, clients, [reply](const Bytes& b) {
                if (reply) reply(b);
            });
    }
    void fetchNotificationForNotificationID(std::string id, std::function<void(Value, Value, Value)> completion) override {
        if (auto h = host())
            h->fetchNotificationForNotificationID(
                id, [completion](const std::optional<Value>& a, const std::optional<Value>& b,
                                 const std::optional<kestros::Error>& e) {
                    if (!completion) return;
                    Value error;
                    if (e) error = Value::dictionary({{"domain", Value(e->domain())}, {"code", Value(e->code())}});
                    completion(a.value_or(Value()), b.value_or(Value()), error);
                });
    }
    void requestTimingData(Value timingData, Value timingMetaData) override {
        if (auto h = host()) h->requestTimingData(timingData, timingMetaData);
    }
    void launchCompanionAppForGadrelAppWithIdentifier(std::string identifier, Bytes userInfo,
                                                      std::function<void(bool, Value)> reply) override {
        if (auto h = host())
            h->launchCompanionAppForGadrelAppWithIdentifier(identifier, userInfo,
                                                            [reply](bool ok, const std::optional<kestros::Error>&) {
                                                                if (reply) reply(ok, Value());
                                                            });
    }
    void remoteInterfaceDidDeactivate(std::string identifier) override {
        if (auto h = host()) h->remoteInterfaceDidDeactivate(identifier);
    }
    void extensionWithIdentifierGotUnknownInterfaceController(std::string identifier, Value controller) override {
        if (auto h = host())
            h->extensionWithIdentifierGotUnknownInterfaceController(
                identifier, controller.isString() ? std::optional<std::string>(controller.stringValue()) : std::nullopt);
    }
    void extensionDidBeginNotificationUICreation(std::string identifier) override {
        if (auto h = host()) h->extensionDidBeginNotificationUICreation(identifier);
    }
    void extensionDidEndNotificationUICreation(std::string identifier) override {
        if (auto h = host()) h->extensionDidEndNotificationUICreation(identifier);
    }

private:
    // The principal is set when the plug-in's record is made, before use begins.
    std::shared_ptr<MRNCompanionAppServerProtocol> host() const {
        auto plugIn = plugIn_.lock();
        auto principal = plugIn ? plugIn->hostPrincipal() : nullptr;
        auto host = std::dynamic_pointer_cast<MRNCompanionAppServerProtocol>(principal);
        if (!host) MRNLog(kMRNLogError, "an extension process called its host before it had one; dropped");
        return std::shared_ptr<MRNCompanionAppServerProtocol>(principal, host.get());
    }
    std::weak_ptr<kestros::bundle::PlugIn> plugIn_;
};

}  // namespace

bool MRNServeExtensionProcesses() {
    const bool served = kestros::bundle::ExtensionHost::defaultHost().serveExtensionProcesses(
        kMRNExtensionProcessServiceName,
        [](const kestros::bundle::PlugInPtr& plugIn, const std::shared_ptr<q::ObjectConnection>& connection) -> kestros::ObjectPtr {
            connection->setRemoteObjectInterface(MRNExtensionProcessProtocolInterface());
            connection->setExportedInterface(MRNExtensionHostProcessProtocolInterface());
            connection->setExportedObject<MRNExtensionHostProcessProtocol>(std::make_shared<MRNExtensionHostExport>(plugIn));
            MRNLog(kMRNLogDebug, "extension process {} of {} connected", connection->processIdentifier(), plugIn->identifier());
            return std::make_shared<MRNExtensionProcessProxy>(connection);
        });
    if (!served) MRNLog(kMRNLogError, "cannot serve {}: native extensions cannot start", kMRNExtensionProcessServiceName);
    return served;
}

}  // namespace marionel
