/*
 * Declares two abstract classes that hold no state, so the order of calls and the threads they run
 * on are left to the implementers. Each operation returns void, and a result can come back only
 * through a std::function argument. On the daemon-to-extension side, the required operations are
 * pure virtual, while the optional ones have do-nothing bodies paired with a query that returns
 * false. On the extension-to-daemon side everything is pure virtual.
 */
#pragma once

// The two sides of a hosted app extension. MRNRemoteInterfaceProtocol is what the daemon calls on
// a running extension's principal object; MRNCompanionAppServerProtocol is what the extension
// calls back on its host principal, the extension manager. Operations marked optional have a
// capability flag: the manager sends them only to an extension that answers them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace marionel {

class MRNRemoteInterfaceProtocol {
public:
    using Bytes = kestros::plist::Bytes;
    using Value = kestros::plist::Value;
    virtual ~MRNRemoteInterfaceProtocol() = default;

    virtual void receiveData(const Bytes& data, const std::string& fromIdentifier) = 0;
    // Takes the same arguments as receiveData, so the choice of method is all that tells the
    // receiver which kind of payload the bytes hold.
    virtual void receiveProtoData(const Bytes& data, const std::string& fromIdentifier) = 0;
    virtual void applicationDidTerminate(const std::string& clientIdentifier) = 0;
    virtual void applicationContentsDidReset(const std::string& clientIdentifier) = 0;
    virtual void applicationDidFinishConnecting(const std::string& clientIdentifier) = 0;
    virtual void applicationDidBecomeActive(const std::string& clientIdentifier) = 0;
    virtual void applicationWillResignActive(const std::string& clientIdentifier) = 0;
    // Carries no client identifier, unlike the active and resign calls above, so the receiver
    // cannot tell from the call which client is meant.
    virtual void applicationIsStillActive() = 0;
    virtual void applicationDidReceiveRemoteNotification(const Value& notification, const std::string& clientIdentifier) = 0;
    virtual void applicationDidReceiveLocalNotification(const Value& notification, const std::string& clientIdentifier) = 0;
    virtual void dataInterfaceDidBecomeActive(const std::string& clientIdentifier) = 0;
    virtual void dataInterfaceWillResignActive(const std::string& clientIdentifier) = 0;
    virtual void preferredContentSizeCategory(const std::string& category) = 0;
    // 1 right to left, 0 left to right.
    virtual void layoutDirection(int64_t direction) = 0;

    // Optional.
    virtual bool respondsToReceiveNativeComplicationRequest() const { return false; }
    // An implementer overrides this together with its query: overriding only the operation leaves
    // the query at false. The default body drops the callback without calling it, so a caller that
    // skips the query would wait for an answer that never comes.
    virtual void receiveNativeComplicationRequest(const Value&, std::function<void(const Value&)>) {}
    virtual bool respondsToReplyTimingData() const { return false; }
    virtual void replyTimingData(const Value&) {}
    virtual bool respondsToExtensionDidBeginUsing() const { return false; }
    // Either argument may be nullopt, which is distinct from a present but empty value.
    virtual void extensionDidBeginUsingWithLaunchEnv(const std::optional<Value>&,
                                                     const std::optional<std::vector<std::string>>&) {}
    virtual bool respondsToExtensionWillEndUsing() const { return false; }
    virtual void extensionWillEndUsing() {}
};

class MRNCompanionAppServerProtocol {
public:
    using Bytes = kestros::plist::Bytes;
    using Value = kestros::plist::Value;
    virtual ~MRNCompanionAppServerProtocol() = default;

    virtual void sendCacheRequest(const Value& request, const std::string& identifier) = 0;
    virtual void sendData(const Bytes& data, const std::string& identifier,
                          const std::vector<std::string>& clientIdentifiers) = 0;
    // The reply carries bytes and no error, so a failure has no channel of its own here, unlike
    // the completions that take an optional Error.
    virtual void sendDataWithReply(const Bytes& data, const std::string& identifier,
                                   const std::vector<std::string>& clientIdentifiers,
                                   std::function<void(const Bytes&)> reply) = 0;
    // The completion gets the notification's two parts (none here) and the error.
    virtual void fetchNotificationForNotificationID(
        const std::string& notificationID,
        std::function<void(const std::optional<Value>&, const std::optional<Value>&, const std::optional<kestros::Error>&)>
            completion) = 0;
    // Neither argument is an extension identifier, so the signature alone does not say who asks.
    virtual void requestTimingData(const Value& timingData, const Value& timingMetaData) = 0;
    virtual void launchCompanionAppForGadrelAppWithIdentifier(const std::string& identifier, const Bytes& userInfoData,
                                                              std::function<void(bool, const std::optional<kestros::Error>&)> reply) = 0;
    virtual void remoteInterfaceDidDeactivate(const std::string& identifier) = 0;
    // A nullopt controllerIdentifier means that none was given, which an implementer must handle
    // apart from an empty string.
    virtual void extensionWithIdentifierGotUnknownInterfaceController(const std::string& identifier,
                                                                      const std::optional<std::string>& controllerIdentifier) = 0;
    // Begin and end share only the identifier; two overlapping creations for one identifier cannot
    // be told apart by their arguments.
    virtual void extensionDidBeginNotificationUICreation(const std::string& identifier) = 0;
    virtual void extensionDidEndNotificationUICreation(const std::string& identifier) = 0;
};

}  // namespace marionel
