/*
 * Serves clients' call requests and sends the resulting changes back out to them. A request to
 * change calls is logged, checked against the client's capability, and then resolved to a call by
 * identifier or passed to a perform method. Changes run the other way: a call reports here, the
 * dirty call manager hands it back, and updateClientsWithCall sends the new list to entitled
 * clients. Status notifications take a separate path, which tells the paired device through the
 * relay messaging controller. Actions over several calls choose between calls hosted here and
 * relayed ones.
 */
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayMessagingController.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"

#include <fmt/format.h>

#include <algorithm>

#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/telephony/FNKCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceInterface.h"
#include "ringwardd/DWXRingwardDaemon/RWDReportingController.h"
#include "ringwardd/DWXRingwardDaemon/RWDSignposts.h"
#include "ringwardd/DWXRingwardDaemon/RWDRouteManager.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCallDataSource.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDTrailmark.h"

using kestros::plist::Value;
using kestros::qpc::ObjectConnection;

namespace {
constexpr const char* kCategory = "CallStateController";

// Makes the array that remote clients receive. No calls gives an empty array, which differs from
// the default Value that a client without access is given.
Value proxyList(const std::vector<DWXProxyCall>& calls) {
    std::vector<Value> out;
    for (const auto& c : calls) out.push_back(c.toPlist());
    return Value::array(std::move(out));
}

// The size exceeds 1 once something follows the opening bracket, so two calls read (a, b) and none
// reads ().
std::string listText(const std::vector<DWXProxyCall>& calls) {
    std::string out = "(";
    for (const auto& c : calls) out += (out.size() > 1 ? ", " : "") + c.description();
    return out + ")";
}

// The cast is unchecked. It holds for the in-process client, whose object start() sets to the call
// centre, so callers test isRemote() first.
std::shared_ptr<DWXCallCenter> inProcessObject(const RWDClientPtr& client) {
    return std::static_pointer_cast<DWXCallCenter>(client->object());
}

// Converts pointers and not calls: the result shares ownership of the very same objects.
std::vector<DWXCallPtr> asPlatformCalls(const std::vector<RWDCallPtr>& calls) {
    return std::vector<DWXCallPtr>(calls.begin(), calls.end());
}

// Joins adjacent string literals, so sel must itself be a literal: "swapCalls" gives
// "-[RWDCallStateController swapCalls]".
#define RWD_METHOD(sel) "-[RWDCallStateController " sel "]"
}  // namespace

std::shared_ptr<RWDCallStateController> RWDCallStateController::create(const std::string& serviceName) {
    auto self = std::shared_ptr<RWDCallStateController>(new RWDCallStateController());
    // Kept out of the constructor because start() uses weak_from_this and shared_from_this, which
    // need a shared_ptr that already owns the object.
    self->start(serviceName);
    return self;
}

RWDCallStateController::~RWDCallStateController() { invalidate(); }

// May run twice, once by hand and once from the destructor. The token goes back to -1, the
// observer list is emptied and the listener dropped, so a second pass finds those already undone.
// Code added here must not use shared_from_this, which throws once destruction has begun.
void RWDCallStateController::invalidate() {
    // Zero counts as a live token; a negative value means none is registered.
    if (bluetoothTakeAudioToken_ >= 0) kestros::notify::notify_cancel(bluetoothTakeAudioToken_);
    bluetoothTakeAudioToken_ = -1;
    for (auto t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    observers_.clear();
    stopRelayOnlyObservers();
    // The listener goes before the client manager, so that no new connection arrives at a manager
    // already invalidated.
    if (qpcListener_) qpcListener_->invalidate();
    qpcListener_.reset();
    if (clientManager_) clientManager_->invalidate();
}

void RWDCallStateController::start(const std::string& serviceName) {
    callController_ = RWDCallController::create();
    // This link lets a provider set a call's delegates as soon as it starts tracking the call, and
    // lets it forward frequencies and notifications.
    callController_->setCallStateController(weak_from_this());
    dirtyCallManager_ = std::make_shared<RWDDirtyCallManager>();
    dirtyCallManager_->setDelegate(std::weak_ptr<RWDDirtyCallManagerDelegate>(shared_from_this()));
    clientManager_ = RWDClientManager::create();
    // The two interfaces describe the two directions: the first is what the daemon may call on a
    // client, the second what a client may call on the exported object, which is this one.
    clientManager_->setRemoteObjectInterface(callServicesClientQPCInterface());
    clientManager_->setExportedInterface(ringwardDaemonDelegateQPCInterface());
    clientManager_->setExportedObject<DWXRingwardDaemonDelegate>(shared_from_this());
    // The call providers are meant for the main queue too, which is why the handlers below use
    // their lists without a lock. Another queue here would need locking around them.
    clientManager_->setQueue(kestros::dispatch::Queue::main());
    clientManager_->setInterruptionHandler([](const RWDClientPtr& c) {
        RWDLog(kCategory, 2, "QPC connection interrupted from client {}", c->description());
    });
    clientManager_->setInvalidationHandler([](const RWDClientPtr& c) {
        RWDLog(kCategory, 2, "QPC connection invalidated from client {}", c->description());
    });
    // Makes the daemon's own process a client as well. It is served by direct calls on this
    // object, hence the isRemote() tests in the methods that send to clients.
    clientManager_->setDefaultClientObject(DWXCallCenter::sharedInstance());

    RWDLog(kCategory, 2, "Initializing QPC listener");
    qpcListener_ = kestros::qpc::ObjectListener::forService(serviceName);
    // Failing to get the service name is not fatal: remote clients cannot connect, but the
    // in-process client and the observers below are still set up.
    if (qpcListener_) {
        qpcListener_->setDelegate(std::weak_ptr<kestros::qpc::ListenerDelegate>(shared_from_this()));
        // Comes after the client manager is fully configured, because a connection may arrive as
        // soon as the listener runs and shouldAcceptNewConnection passes it straight to that
        // manager.
        qpcListener_->resume();
    } else {
        RWDLog(kCategory, 4, "Could not listen on {}: another process serves it", serviceName);
    }

    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // Observers hold this object weakly. A strong capture would let the notification centre keep
    // it alive, and the destructor that removes the observers would not run.
    std::weak_ptr<RWDCallStateController> weak = weak_from_this();
    // Audio and video status changes share one handler, which works from the call's status and
    // uses the notification name just for its log line.
    for (const char* name : {DWXCallCenterCallStatusChangedNotification, DWXCallCenterVideoCallStatusChangedNotification})
        observers_.push_back(center.addWeakObserver<RWDCallStateController>(
            weak, name, nullptr, [](RWDCallStateController& self, const kestros::notify::Notification& n) {
                self.handleCallStatusChangedNotification(n);
            }));
    observers_.push_back(center.addWeakObserver<RWDCallStateController>(
        weak, RWDRouteManagerPreferredRouteChangedNotification, nullptr,
        [](RWDCallStateController& self, const kestros::notify::Notification&) {
            self.handlePreferredRouteChangedNotification();
        }));
    observers_.push_back(center.addWeakObserver<RWDCallStateController>(
        weak, DWXCallCapabilitiesRelayCallingFeaturesChangedNotification, nullptr,
        [](RWDCallStateController& self, const kestros::notify::Notification&) {
            self.handleRelayCallingChangedNotification();
        }));
}

bool RWDCallStateController::shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                                       const ObjectConnection::Ptr& connection) {
    RWDLog(kCategory, 2, "Listener: {} shouldAcceptNewConnection: {}", static_cast<const void*>(&listener),
           static_cast<const void*>(connection.get()));
    // The client manager decides whether to accept. The log line sits in the callback because it
    // needs the client object made for the connection.
    return clientManager_->acceptConnection(connection, [connection](const RWDClientPtr& client) {
        RWDLog(kCategory, 2,
               "Accepted new QPC connection to RWDCallStateController from pid: {}, bundle ID: {}, connection: {}, "
               "client: {}",
               connection->processIdentifier(), client->processBundleIdentifier(),
               static_cast<const void*>(connection.get()), client->description());
    });
}

// The common gate for client messages: work is for a client with the capability, denied for one
// without. Callers pass lambdas that capture locals by reference, so the check has to run them
// before it returns; do not defer them. The current client is read here, so the gate belongs in
// the handling of the message itself, not in a later callback.
void RWDCallStateController::withCapability(const char* capability, const char* method,
                                            const std::function<void()>& work, const std::function<void()>& denied) {
    RWDPerformIfClientHasCapability(clientManager_->currentClient(), capability, work, denied, kCategory, method);
}

// Runs work before returning, so callers may capture their arguments by reference. Code inside
// work that starts a callback must still copy what that callback needs.
void RWDCallStateController::forCall(const std::string& identifier, const std::function<void(const RWDCallPtr&)>& work) {
    // A message to no call does nothing.
    if (auto call = callController_->callWithUniqueProxyIdentifier(identifier)) work(call);
}

// ---- views ------------------------------------------------------------------------------------

Value RWDCallStateController::currentCallsForClient(const RWDClientPtr& client) {
    // Stays a default Value when the client may not access calls. The caller can still send its
    // reply, so a refused client is not left waiting.
    Value out;
    RWDPerformIfClientHasCapability(client, DWXCapabilityAccessCalls, [&] {
        // The in-process client reads the objects themselves; its list is the same records.
        out = proxyList(callController_->currentProxyCalls());
    }, nullptr, kCategory, RWD_METHOD("currentCallsForClient:"));
    return out;
}

Value RWDCallStateController::callModelStateForClient(const RWDClientPtr& client) {
    Value out;
    RWDPerformIfClientHasCapability(client, DWXCapabilityAccessCalls, [&] { out = callController_->callModelState(); },
                                    nullptr, kCategory, RWD_METHOD("callModelStateForClient:"));
    return out;
}

Value RWDCallStateController::callForClient(const RWDClientPtr& client, const RWDCallPtr& call) {
    Value out;
    // A missing call, such as a dial that produced none, gives the default Value before any
    // capability check.
    if (!call) return out;
    RWDPerformIfClientHasCapability(client, DWXCapabilityAccessCalls,
                                    [&] { out = DWXProxyCall::proxyCallWithCall(*call).toPlist(); }, nullptr, kCategory,
                                    RWD_METHOD("callForClient:usingCall:"));
    return out;
}

// ---- service operations -------------------------------------------------------------------

void RWDCallStateController::requestInitialState(std::function<void(Value, Value)> reply) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}", "requestInitialState:");
    auto client = clientManager_->currentClient();
    // Each view makes its own access check for the same client, so a client without access gets
    // two default values and not an error.
    if (reply) reply(currentCallsForClient(client), callModelStateForClient(client));
}

void RWDCallStateController::launchForNewCall(std::function<void()> reply) {
    // The reply is the whole answer: a client that receives it knows that the daemon is up and
    // serving messages.
    if (reply) reply();
}

void RWDCallStateController::setClientCapabilities(Value capabilities) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {} - asked to set client capabilities to {}", "setClientCapabilities:",
           capabilities.isDictionary() ? capabilities.description() : std::string("(null)"));
    // The dictionary belongs to the sending client alone. wantsFrequency reads a flag from a
    // client's capabilities to decide whether it gets frequency updates.
    if (auto client = clientManager_->currentClient()) client->setCapabilities(std::move(capabilities));
}

// Asks for audio first and creates the call in the callback. The callback's bool is ignored, so
// the dial goes ahead whichever way the audio request ends. Request and completion are copied
// because the callback may run after the caller's own objects are gone. The completion may receive
// null when no call could be made.
void RWDCallStateController::dial(const DWXDialRequest& request, std::function<void(const RWDCallPtr&)> completion) {
    callAudioCoordinator_.requestAudioForDialRequest(request, [this, request, completion](bool) {
        auto call = performDialCall(request);
        RWDLog(kCategory, 2, "Dialed call: {}", call ? call->description() : std::string("(null)"));
        if (completion) completion(call);
    });
}

void RWDCallStateController::dialWithRequest(Value requestValue) {
    auto request = DWXDialRequest::fromPlist(requestValue);
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {} {}", "dialWithRequest:",
           request ? request->description() : request.error().localizedDescription());
    // There is no reply to carry the parse error, so a malformed request ends with the log line
    // above.
    if (!request) return;
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("dialWithRequest:"), [&] { dial(*request, nullptr); });
}

void RWDCallStateController::dialWithRequestReply(Value requestValue, std::function<void(Value, Value)> reply) {
    // Taken now and carried along: when the dial completes, the current client may be another one
    // or none, and both the reply and its access checks must be for the sender.
    auto client = clientManager_->currentClient();
    auto request = DWXDialRequest::fromPlist(requestValue);
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {} {}", "dialWithRequest:reply:",
           request ? request->description() : request.error().localizedDescription());
    // Each outcome answers with the same pair, the new call and the client's list of calls. A
    // malformed or refused request has a default Value in the first place.
    if (!request) {
        reply(Value(), currentCallsForClient(client));
        return;
    }
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("dialWithRequest:reply:"),
                   [&] {
                       dial(*request, [this, client, reply](const RWDCallPtr& call) {
                           reply(callForClient(client, call), currentCallsForClient(client));
                       });
                   },
                   [&] { reply(Value(), currentCallsForClient(client)); });
}

void RWDCallStateController::answerCallWithUniqueProxyIdentifier(std::string identifier, std::string sourceIdentifier) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {} uniqueProxyIdentifier={} sourceIdentifier={}",
           "answerCallWithUniqueProxyIdentifier:withSourceIdentifier:", identifier, sourceIdentifier);
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("answerCallWithUniqueProxyIdentifier:withSourceIdentifier:"), [&] {
        forCall(identifier, [&](const RWDCallPtr& call) {
            // The callback holds the call by shared_ptr and has its own copy of the source
            // identifier, since it may run after the enclosing lambdas have returned. The answer
            // goes ahead whatever the callback's bool says.
            callAudioCoordinator_.requestAudioForCall(*call, [call, sourceIdentifier](bool) {
                call->answerWithSourceIdentifier(sourceIdentifier);
            });
        });
    });
}

// Defines one operation on a single call: log, check the modify capability, find the call, run
// Body. Body is pasted inside a lambda in a member function, so it can use call as well as this
// class's own methods. Sel has to be a literal because RWD_METHOD joins it to other literals.
#define RWD_SIMPLE_CALL_ACTION(Op, Sel, Body)                                                       \
    void RWDCallStateController::Op(std::string identifier) {                                      \
        RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {} {}", Sel, identifier);                      \
        withCapability(DWXCapabilityModifyCalls, RWD_METHOD(Sel),                                   \
                       [&] { forCall(identifier, [&](const RWDCallPtr& call) { Body; }); });        \
    }

// Most of the work here lies in the call objects; the two end-and-answer entries use this class's
// perform methods because they must also end or hold other calls.
RWD_SIMPLE_CALL_ACTION(holdCallWithUniqueProxyIdentifier, "holdCallWithUniqueProxyIdentifier:", call->hold())
RWD_SIMPLE_CALL_ACTION(unholdCallWithUniqueProxyIdentifier, "unholdCallWithUniqueProxyIdentifier:", call->unhold())
RWD_SIMPLE_CALL_ACTION(disconnectCallWithUniqueProxyIdentifier, "disconnectCallWithUniqueProxyIdentifier:",
                       call->disconnect())
RWD_SIMPLE_CALL_ACTION(conferenceCallWithUniqueProxyIdentifier, "conferenceCallWithUniqueProxyIdentifier:",
                       call->joinConference())
RWD_SIMPLE_CALL_ACTION(unconferenceCallWithUniqueProxyIdentifier, "unconferenceCallWithUniqueProxyIdentifier:",
                       call->leaveConference())
RWD_SIMPLE_CALL_ACTION(endActiveAndAnswerCallWithUniqueProxyIdentifier,
                       "endActiveAndAnswerCallWithUniqueProxyIdentifier:", performEndActiveAndAnswerCall(call))
RWD_SIMPLE_CALL_ACTION(endHeldAndAnswerCallWithUniqueProxyIdentifier, "endHeldAndAnswerCallWithUniqueProxyIdentifier:",
                       performEndHeldAndAnswerCall(call))
RWD_SIMPLE_CALL_ACTION(sendHardPauseDigitsForCallWithUniqueProxyIdentifier,
                       "sendHardPauseDigitsForCallWithUniqueProxyIdentifier:", call->sendHardPauseDigits())

#undef RWD_SIMPLE_CALL_ACTION

void RWDCallStateController::swapCalls() {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}", "swapCalls");
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("swapCalls"), [&] { performSwapCalls(); });
}

void RWDCallStateController::playDTMFToneForCallWithUniqueProxyIdentifier(std::string identifier, int64_t key) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}: {} (key={})", "playDTMFToneForCallWithUniqueProxyIdentifier:key:",
           identifier, key);
    // Tested before the cast, which would otherwise fold larger values onto other keys: 291 would
    // become 35, the character "#".
    if (key < 0 || key > 255) return;  // a key is one 8-bit character
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("playDTMFToneForCallWithUniqueProxyIdentifier:key:"), [&] {
        forCall(identifier, [&](const RWDCallPtr& call) { call->playDTMFToneForKey(static_cast<unsigned char>(key)); });
    });
}

void RWDCallStateController::disconnectCurrentCallAndActivateHeld() {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}", "disconnectCurrentCallAndActivateHeld");
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("disconnectCurrentCallAndActivateHeld"),
                   [&] { performDisconnectCurrentCallAndActivateHeld(); });
}

void RWDCallStateController::disconnectAllCalls() {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}", "disconnectAllCalls");
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("disconnectAllCalls"), [&] { performDisconnectAllCalls(); });
}

void RWDCallStateController::sendTelephonyDigits(std::string digits) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}: digits={}", "sendTelephonyDigits:", digits);
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("sendTelephonyDigits:"), [&] {
        // The digits go straight to the telephony layer and not to a tracked call, so no
        // identifier is involved and the result is discarded.
        RWDLog(kCategory, 2, "Field Mode: Sending digits {}", digits);
        (void)FNKCallDial(digits);
    });
}

void RWDCallStateController::updateCallWithProxy(Value proxyValue) {
    auto proxy = DWXProxyCall::fromPlist(proxyValue);
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {} {}", "updateCallWithProxy:",
           proxy ? proxy->description() : proxy.error().localizedDescription());
    // From here the record serves as a message: its identifier selects the live call, which is
    // left to apply the rest. A record that does not parse is dropped after being logged.
    if (!proxy) return;
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("updateCallWithProxy:"), [&] {
        forCall(proxy->uniqueProxyIdentifier, [&](const RWDCallPtr& call) { call->updateWithProxyCall(*proxy); });
    });
}

void RWDCallStateController::enteredForegroundForCallWithUniqueProxyIdentifier(std::string identifier) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {} {}", "enteredForegroundForCallWithUniqueProxyIdentifier:", identifier);
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("enteredForegroundForCallWithUniqueProxyIdentifier:"), [&] {
        forCall(identifier, [&](const RWDCallPtr& call) {
            RWDReportingController::sharedInstance()->reportCallEnteredForeground(call);
        });
    });
}

void RWDCallStateController::enteredBackgroundForAllCalls() {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}", "enteredBackgroundForAllCalls");
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("enteredBackgroundForAllCalls"), [&] {
        RWDReportingController::sharedInstance()->reportAllCallsBackgrounded();
    });
}

void RWDCallStateController::pullRelayingCallsFromClient() {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}", "pullRelayingCallsFromClient");
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("pullRelayingCallsFromClient"),
                   [&] { performPullRelayingCallsFromClientAndUpdateExpectedEndpoint(true); });
}

void RWDCallStateController::pushRelayingCallsToHostWithSourceIdentifier(std::string sourceIdentifier) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}", "pushRelayingCallsToHostWithSourceIdentifier:");
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("pushRelayingCallsToHostWithSourceIdentifier:"),
                   [&] { performPushRelayingCallsToHostWithSourceIdentifier(sourceIdentifier); });
}

void RWDCallStateController::pushHostedCallsToPairedClientDevice() {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}", "pushHostedCallsToPairedClientDevice");
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("pushHostedCallsToPairedClientDevice"),
                   [&] { performPushHostedCallsToPairedClientDevice(); });
}

void RWDCallStateController::pullHostedCallsFromPairedHostDevice() {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}", "pullHostedCallsFromPairedHostDevice");
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("pullHostedCallsFromPairedHostDevice"),
                   [&] { performPullHostedCallsFromPairedHostDevice(); });
}

void RWDCallStateController::videoProxyCallFiltered(Value proxyValue) {
    // Parsing checks the record and yields the identifier. The notification carries the received
    // dictionary itself, so keys that the proxy type does not read still reach observers.
    auto proxy = DWXProxyCall::fromPlist(proxyValue);
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {} {}", "videoProxyCallFiltered:",
           proxy ? proxy->description() : proxy.error().localizedDescription());
    if (!proxy) return;
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("videoProxyCallFiltered:"), [&] {
        // The call history recorder writes the filtered call down; the proxy record travels as the
        // user info (observers read the object as a call, which a proxy is not).
        kestros::notify::NotificationCenter::defaultCenter().post(
            RWDCallFilteredNotification, nullptr,
            kestros::plist::Dictionary(proxyValue).set("uniqueProxyIdentifier", proxy->uniqueProxyIdentifier).freeze());
    });
}

void RWDCallStateController::pullDrumvelCallFromClientUsingInfo(Value info, std::function<void(Value, Value)> reply) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}: info = {}", "pullDrumvelCallFromClientUsingInfo:reply:",
           info.isDictionary() ? "{...}" : "(null)");
    // The client is captured with the reply, so the completion builds the answer for the sender.
    // Success, failure and refusal share that completion; a null call becomes a default Value
    // beside the current list.
    auto client = clientManager_->currentClient();
    auto completion = [this, client, reply](const RWDCallPtr& call) {
        if (reply) reply(callForClient(client, call), currentCallsForClient(client));
    };
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("pullDrumvelCallFromClientUsingInfo:reply:"),
                   [&] { performPullDrumvelCallFromClientUsingInfo(info, completion); },
                   [&] { completion(nullptr); });
}

void RWDCallStateController::sendConversationData(kestros::plist::Bytes data, std::string identifier,
                                                  std::function<void(bool, Value)> completion) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {}: {} (data is {})",
           "sendConversationData:forCallWithUniqueProxyIdentifier:completionHandler:", identifier,
           data.empty() ? "nil" : "non-nil");
    auto client = clientManager_->currentClient();
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("sendConversationData:forCallWithUniqueProxyIdentifier:completionHandler:"),
                   [&] {
                       // Looks in the session provider alone, since conversation data belongs to
                       // that kind of call; a call of another type would not survive the cast.
                       auto call = std::dynamic_pointer_cast<RWDLKSCall>(callController_->lksCallWithUniqueProxyIdentifier(identifier));
                       if (!call) return;
                       // The sender's bundle identifier goes with the data. In the other
                       // direction, lksCallDidReceiveData uses a bundle identifier to pick the
                       // clients that get incoming data.
                       call->sendConversationData(
                           data, client ? client->processBundleIdentifier() : std::string(),
                           [completion](bool ok, std::optional<kestros::Error> error) {
                               if (!completion) return;
                               Value e;
                               // The error object is flattened into a dictionary to go back with
                               // the reply; without an error the second value stays a default one.
                               if (error)
                                   e = Value::dictionary({{"domain", Value(error->domain())},
                                                          {"code", Value(error->code())},
                                                          {"description", Value(error->localizedDescription())}});
                               completion(ok, e);
                           });
                   });
}

void RWDCallStateController::setCurrentInputDeviceToDeviceWithUID(std::string uid) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {} {}", "setCurrentInputDeviceToDeviceWithUID:", uid);
    // Input and output selection act on the device controller shared by the process, so neither
    // needs a call identifier.
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("setCurrentInputDeviceToDeviceWithUID:"),
                   [&] { DWXAudioDeviceController::sharedInstance().setCurrentInputDeviceToDeviceWithUID(uid); });
}

void RWDCallStateController::setCurrentOutputDeviceToDeviceWithUID(std::string uid) {
    RWDLog(kCategory, 2, "DWXRingwardDaemonQPC - {} {}", "setCurrentOutputDeviceToDeviceWithUID:", uid);
    withCapability(DWXCapabilityModifyCalls, RWD_METHOD("setCurrentOutputDeviceToDeviceWithUID:"),
                   [&] { DWXAudioDeviceController::sharedInstance().setCurrentOutputDeviceToDeviceWithUID(uid); });
}

// Completion runs exactly once on each path, with null unless a cellular hand-over gave a call. A
// missing service key reads as 0, which is logged as unsupported just like 2, 3 and 4; a number
// outside 0 to 4 also ends in null but without a log line.
void RWDCallStateController::performPullDrumvelCallFromClientUsingInfo(const Value& info,
                                                                      const std::function<void(const RWDCallPtr&)>& completion) {
    int64_t service = info.getInt(DWXCallTrailmarkServiceKey).value_or(0);
    RWDLog(kCategory, 2, "Requesting relavo with service: {}, info: {}", service, info.isDictionary() ? "{...}" : "(null)");
    if (service == 1) {
        // A cellular hand-over is requested only when no call has an endpoint elsewhere. Otherwise
        // control falls through to the null completion at the end.
        if (DWXCallCenter::sharedInstance()->callsWithAnEndpointElsewhere().empty()) {
            RWDLog(kCategory, 2, "There are no calls with endpoints elsewhere -- assuming telephony call");
            RWDCallPtr call;
            // Stays null when there is no cellular provider, and the completion reports it the
            // same way as a hand-over that gave no call.
            if (auto provider = callController_->telephonyCallDataSource()) call = provider->requestRelavoWithInfo(info);
            completion(call);
            return;
        }
        // The in-call interface asks for the hand-over of a relayed call itself.
        RWDLog(kCategory, 2,
               "Calls are hosted elsewhere; the in-call user interface will request the hand-over of those calls itself");
    } else if (service >= 0 && service <= 4) {
        RWDLog(kCategory, 3, "Requesting relavo for unsupported service type {}. Ignoring.", service);
    }
    completion(nullptr);
}

// ---- dialling -------------------------------------------------------------------------------

RWDCallPtr RWDCallStateController::performDialCall(const DWXDialRequest& request) {
    // Building and dialling are separate steps, so a request that cannot be met ends before
    // anything is dialled. This method does not register the call; that happens through
    // propertiesChangedForCall once the call reports a change.
    auto call = outgoingCallFromDialRequest(request);
    if (!call) {
        RWDLog(kCategory, 4,
               "performDialCall: nil call returned from outgoingCallFromProxyCall: for dial request {}",
               request.description());
        return nullptr;
    }
    call->dialWithRequest(request);
    return call;
}

// Chooses the class of call first by where it is to run, then by service. A request for the paired
// device becomes a relay call whatever its service number. On this device, 1 gives a cellular
// call, 2 internet audio, 3 internet video and 4 a session call. Service 0, an unknown number, or
// 4 without a session call centre gives null.
RWDCallPtr RWDCallStateController::outgoingCallFromDialRequest(const DWXDialRequest& request) {
    RWDCallPtr call;
    if (!request.hostOnCurrentDevice) {
        // Placed through the paired device: the relay call hands its dial to the host.
        auto relayed = RWDRelayCall::withUniqueProxyIdentifier(request.uniqueProxyIdentifier);
        // Set ahead of the general step below, which leaves an existing relay delegate in place.
        // Without one the call is still returned.
        if (relayCallDelegate_) relayed->setRelayDelegate(relayCallDelegate_);
        setCallDelegatesIfNeeded(relayed);
        return relayed;
    }
    switch (request.service) {
        case 1: call = std::make_shared<RWDTelephonyCall>(request.uniqueProxyIdentifier); break;
        case 2: call = std::make_shared<RWDVisoralAudioCall>(request.uniqueProxyIdentifier); break;
        case 3:
            // A video call may already exist under this identifier. It is reused, since a second
            // object would leave two calls answering to one identifier. If the lookup finds
            // nothing, or a call of another type, a new one is made.
            call = callController_->callWithUniqueProxyIdentifier(request.uniqueProxyIdentifier);
            if (!std::dynamic_pointer_cast<RWDVisoralVideoCall>(call))
                call = std::make_shared<RWDVisoralVideoCall>(request.uniqueProxyIdentifier);
            break;
        case 0:
            RWDLog(kCategory, 3, "Asked to create outgoing call for unsupported service ({}) for dial request {}",
                   request.service, request.description());
            return nullptr;
        case 4: {
            if (!lksCallCenter_) return nullptr;
            auto lks = RWDLKSCall::withUniqueProxyIdentifier(request.uniqueProxyIdentifier);
            lks->setLKSCallDelegate(lksCallCenter_);
            call = lks;
            break;
        }
        default: return nullptr;
    }
    // Reached by the services that produced a call on this device; the relay branch above does the
    // same before its own return.
    setCallDelegatesIfNeeded(call);
    return call;
}

// Runs again whenever a call is tracked, so it has to be repeatable. The general delegate is set
// each time, while the type-specific ones are filled in only when empty, which keeps any delegate
// chosen earlier. A session or relay call seen before its centre or delegate was available is
// completed by a later pass.
void RWDCallStateController::setCallDelegatesIfNeeded(const RWDCallPtr& call) {
    if (!call) return;
    call->setDelegate(std::weak_ptr<RWDCallDelegate>(shared_from_this()));
    if (auto t = std::dynamic_pointer_cast<RWDTelephonyCall>(call); t && !t->telephonyCallDelegate())
        t->setTelephonyCallDelegate(callController_->telephonyCallDataSource());
    // Internet calls report to this object itself, which is how visoralCallDidDial comes to be
    // called.
    if (auto v = std::dynamic_pointer_cast<RWDVisoralCall>(call); v && !v->visoralCallDelegate())
        v->setVisoralCallDelegate(std::weak_ptr<RWDVisoralCallDelegate>(shared_from_this()));
    // Identity-services session calls ask the session call centre for their service.
    if (auto l = std::dynamic_pointer_cast<RWDLKSCall>(call); l && !l->lksCallDelegate() && lksCallCenter_)
        l->setLKSCallDelegate(lksCallCenter_);
    if (auto r = std::dynamic_pointer_cast<RWDRelayCall>(call); r && !r->relayDelegate() && relayCallDelegate_)
        r->setRelayDelegate(relayCallDelegate_);
}

// Once an internet audio call has dialled, the other audio and video calls are put on hold. A
// video call leaves the others as they are.
void RWDCallStateController::visoralCallDidDial(const std::shared_ptr<RWDVisoralCall>& call) {
    if (!call || call->isVideo()) return;
    RWDLog(kCategory, 2, "visoralCallDidDial: {}", call->description());
    for (const auto& other : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls()) {
        auto* rwd = dynamic_cast<RWDCall*>(other.get());
        // The new call must not hold itself. A platform call that is not an RWDCall cannot be
        // compared, so it is treated as another call and held.
        if (rwd && call->isEqualToCall(*rwd)) continue;
        RWDLog(kCategory, 2, "visoralCallDidDial: holding call {}", other->description());
        other->setIsOnHold(true);
    }
}

// ---- change path ------------------------------------------------------------------------------

void RWDCallStateController::propertiesChangedForCall(const RWDCallPtr& call) {
    // Clients are not told from this method. The dirty call manager hands the call back through
    // dirtyCallManagerProcessCall, and the list sent then is read from the providers that
    // registerCall updates here.
    dirtyCallManager_->addCall(call);
    callController_->registerCall(call);
}

void RWDCallStateController::dirtyCallManagerProcessCall(RWDDirtyCallManager&, const RWDCallPtr& call) {
    updateClientsWithCall(call);
}

// Builds the records once, before going through the clients, so the remote ones all receive the
// same list even if calls change meanwhile. The in-process client is given the live objects
// instead, read when its turn comes.
void RWDCallStateController::updateClientsWithCall(const RWDCallPtr& call) {
    auto proxies = callController_->currentProxyCalls();
    // The changed call gets a record of its own because a disconnected call is dropped by its
    // provider. The list would then show merely that it is missing; this record tells a client
    // which call ended and in what state.
    auto proxyCall = DWXProxyCall::proxyCallWithCall(*call);
    Value list = proxyList(proxies);
    Value one = proxyCall.toPlist();
    // Held weakly so that a waiting block does not prolong this object's life; the block then ends
    // early if the object is gone.
    std::weak_ptr<RWDCallStateController> weak = weak_from_this();
    clientManager_->filterClientsEntitledForCapabilityAndPerformBlock(
        DWXCapabilityAccessCalls, [weak, call, proxies, list, one](const RWDClientPtr& client) {
            auto self = weak.lock();
            if (!self) return;
            // One trace point per client served, so a trace shows the fan-out of each change.
            RWDSignposts::trace(RWDSignposts::kUpdatingClientsWithCall);
            bool disconnected = call->status() == DWXCallStatusDisconnected;
            // A remote client gets one of two messages, depending on whether the call has ended.
            // Both carry the full list, so a client replaces what it had and need not merge
            // changes.
            if (client->isRemote()) {
                auto remote = client->connection()->remoteObjectProxy<DWXCallServicesClient>();
                if (disconnected) {
                    RWDLog(kCategory, 2, "Updating client {} with disconnected call: {} calls: {}", client->processName(),
                           call->description(), listText(proxies));
                    remote.call<&DWXCallServicesClient::handleCurrentCallsChangedCallDisconnected>(list, one);
                } else {
                    RWDLog(kCategory, 2, "Updating client {} with calls: {}", client->processName(), listText(proxies));
                    remote.call<&DWXCallServicesClient::handleCurrentCallsChanged>(list);
                }
                return;
            }
            // The in-process client is handed the call objects themselves, as they are now.
            auto calls = self->callController_->currentCalls();
            std::string callsText = "(";
            for (const auto& c : calls) callsText += (callsText.size() > 1 ? ", " : "") + c->description();
            callsText += ")";
            if (disconnected)
                RWDLog(kCategory, 2, "Updating client {} with disconnected call: {} calls: {}", client->processName(),
                       call->description(), callsText);
            else
                RWDLog(kCategory, 2, "Updating client {} with calls: {}", client->processName(), callsText);
            // One method covers both cases here: a null second argument means that no call has
            // ended.
            inProcessObject(client)->handleCurrentCallsChanged(asPlatformCalls(calls), disconnected ? call : nullptr);
        });
}

void RWDCallStateController::setLKSCallCenter(std::shared_ptr<RWDLKSCallCenter> c) {
    lksCallCenter_ = std::move(c);
    // A null centre may be set. There is then no handler to install, and an outgoing request for
    // service 4 gives no call.
    if (!lksCallCenter_) return;
    // This object owns the centre, and the centre keeps the handler. A strong capture would close
    // that circle and free neither.
    std::weak_ptr<RWDCallStateController> weak = weak_from_this();
    lksCallCenter_->setConversationDataHandler(
        [weak](RWDLKSCall& call, const kestros::plist::Bytes& data, const std::string& bundle) {
            if (auto self = weak.lock()) self->lksCallDidReceiveData(call, data, bundle);
        });
}

void RWDCallStateController::lksCallDidReceiveData(const RWDCall& call, const kestros::plist::Bytes& data,
                                                   const std::string& bundleIdentifier) {
    // Copied out at once, because the call is passed by reference and need not outlive this
    // method, while the block below takes the identifier with it.
    std::string uuid = call.callUUID();
    clientManager_->filterClientsUsingPredicateAndPerformBlock(
        [bundleIdentifier](const RWDClient& c) {
            // No bundle identifier (an unidentified client's) names nobody.
            return !bundleIdentifier.empty() && c.processBundleIdentifier() == bundleIdentifier &&
                   c.isEntitledForCapability(DWXCapabilityAccessCalls);
        },
        [data, uuid](const RWDClientPtr& c) {
            // Incoming data goes to remote clients alone; the in-process client is passed over
            // even if it matches.
            if (c->isRemote())
                c->connection()->remoteObjectProxy<DWXCallServicesClient>().call<&DWXCallServicesClient::handleConversationReceivedData>(
                    data, uuid);
        });
}

void RWDCallStateController::updateCallModelStateAndUpdateObservers(const Value& state) {
    updateCallModelState(state, false);
}

void RWDCallStateController::updateUnderlyingCallModelStateAndUpdateObservers(const Value& state) {
    updateCallModelState(state, true);
}

// Stops when the state equals the stored one, so repeating a state sends nothing. Plain and
// underlying changes share that stored state, and a state set through one entry point is no news
// through the other. Remote clients get the same message for both; the in-process client has a
// method for each.
void RWDCallStateController::updateCallModelState(const Value& state, bool underlying) {
    if (!callController_->updateProxyCallModelStateWithCallModelState(state)) return;
    clientManager_->filterClientsEntitledForCapabilityAndPerformBlock(DWXCapabilityAccessCalls, [state, underlying](const RWDClientPtr& c) {
        if (c->isRemote()) c->connection()->remoteObjectProxy<DWXCallServicesClient>().call<&DWXCallServicesClient::handleCallModelStateChanged>(state);
        else if (underlying) inProcessObject(c)->handleUnderlyingCallModelStateChanged(state);
        else inProcessObject(c)->handleCallModelStateChanged(state);
    });
}

namespace {
// Frequency messages name their calls by identifier and leave out the full records; the order of
// the calls is kept.
std::vector<std::string> identifiersOf(const std::vector<RWDCallPtr>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c->uniqueProxyIdentifier());
    return out;
}
// Access alone is not enough: a client must also ask for these updates with a flag in its
// capabilities. A missing flag counts as no.
bool wantsFrequency(const RWDClient& c) {
    return c.isEntitledForCapability(DWXCapabilityAccessCalls) &&
           c.capabilities().getBool(DWXClientCapabilitiesWantsFrequencyChangeNotifications).value_or(false);
}
}  // namespace

void RWDCallStateController::updateClientsWithLocalFrequency(double frequency, const std::vector<RWDCallPtr>& calls) {
    // Built once for all recipients. As in the remote-frequency method below, a client in this
    // process gets nothing even if it passes the test.
    auto ids = identifiersOf(calls);
    clientManager_->filterClientsUsingPredicateAndPerformBlock(wantsFrequency, [frequency, ids](const RWDClientPtr& c) {
        if (c->isRemote())
            c->connection()->remoteObjectProxy<DWXCallServicesClient>().call<&DWXCallServicesClient::handleLocalFrequencyChanged>(frequency, ids);
    });
}

void RWDCallStateController::updateClientsWithRemoteFrequency(double frequency, const std::vector<RWDCallPtr>& calls) {
    auto ids = identifiersOf(calls);
    clientManager_->filterClientsUsingPredicateAndPerformBlock(wantsFrequency, [frequency, ids](const RWDClientPtr& c) {
        if (c->isRemote())
            c->connection()->remoteObjectProxy<DWXCallServicesClient>().call<&DWXCallServicesClient::handleRemoteFrequencyChanged>(frequency, ids);
    });
}

void RWDCallStateController::sendClientCallControlFailureWithUserInfo(const Value& userInfo) {
    clientManager_->filterClientsEntitledForCapabilityAndPerformBlock(DWXCapabilityAccessCalls, [userInfo](const RWDClientPtr& c) {
        if (c->isRemote())
            c->connection()->remoteObjectProxy<DWXCallServicesClient>().call<&DWXCallServicesClient::handleCallControlFailureWithUserInfo>(userInfo);
        else inProcessObject(c)->handleCallControlFailureWithUserInfo(userInfo);
    });
}

void RWDCallStateController::sendClientsNotificationName(const std::string& name, const RWDCallPtr& call,
                                                         const Value& userInfo) {
    // The call is reduced to its identifier, for the in-process client too. A notification about
    // no particular call carries an empty one.
    std::string identifier = call ? call->uniqueProxyIdentifier() : std::string();
    clientManager_->filterClientsEntitledForCapabilityAndPerformBlock(
        DWXCapabilityAccessCalls, [name, identifier, userInfo](const RWDClientPtr& c) {
            if (c->isRemote())
                c->connection()->remoteObjectProxy<DWXCallServicesClient>().call<&DWXCallServicesClient::handleNotificationName>(
                    name, identifier, userInfo);
            else inProcessObject(c)->handleNotificationName(name, identifier, userInfo);
        });
}

// ---- status changes -------------------------------------------------------------------------

void RWDCallStateController::handleAllNewCalls() {
    // Calls that exist at start-up are handled like calls that have just appeared.
    for (const auto& c : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls())
        if (auto call = std::dynamic_pointer_cast<RWDCall>(c)) handleNewCall(call);
}

void RWDCallStateController::handleCallStatusChangedNotification(const kestros::notify::Notification& n) {
    RWDCallPtr call;
    // Everything after this depends on the identifier in the user info; a notification without it
    // ends at the null test below.
    if (auto identifier = n.userInfo.getString("uniqueProxyIdentifier")) {
        call = callController_->callWithUniqueProxyIdentifier(*identifier);
        // A call that has just ended has left its provider; the platform centre still knows it.
        if (!call) call = std::dynamic_pointer_cast<RWDCall>(DWXCallCenter::sharedInstance()->callWithUniqueProxyIdentifier(*identifier));
    }
    RWDLog(kCategory, 2, "Handling {} for {}", n.name, call ? call->description() : std::string("(null)"));
    if (!call) return;
    // Ringing and sending mark the start of a call and go to handleNewCall, which deals with a
    // call once. Active, held and disconnected are acted on at each notification, and just for
    // calls hosted here. Other statuses need no action.
    switch (call->status()) {
        case DWXCallStatusActive:
            if (call->isHostedOnCurrentDevice()) handleActiveCallStatusChangeForHostedCall(call);
            break;
        case DWXCallStatusHeld:
            if (call->isHostedOnCurrentDevice()) handleHeldCallStatusChangeForHostedCall(call);
            break;
        case DWXCallStatusSending:
        case DWXCallStatusRinging: handleNewCall(call); break;
        case DWXCallStatusDisconnected:
            if (call->isHostedOnCurrentDevice()) {
                handleDisconnectedCallStatusChangeForHostedCall(call);
                // Does not depend on what the handler above decided: it may return early because
                // relaying is off, and the voicemail notification still goes out.
                if (call->isVoicemail()) handleDisconnectedCallStatusChangeForVoicemailCall();
            }
            break;
        default: break;
    }
}

// Makes sure that a call seen more than once, for example at start-up and then in a status
// notification, is handled a single time.
void RWDCallStateController::handleNewCall(const RWDCallPtr& call) {
    for (const auto& w : handledCalls_)
        if (w.lock() == call) {
            RWDLog(kCategory, 2, "Not handling new call because the call was already handled: {}", call->description());
            return;
        }
    // The record holds calls weakly so as not to keep ended ones alive. Their empty entries are
    // cleared out whenever a new call comes in.
    std::erase_if(handledCalls_, [](const std::weak_ptr<RWDCall>& w) { return w.expired(); });
    // Recorded before handling, and also when the call is hosted elsewhere. handleNewHostedCall
    // takes the entry out again if it turns out not to be a new call.
    handledCalls_.push_back(call);
    if (call->isHostedOnCurrentDevice()) handleNewHostedCall(call);
}

void RWDCallStateController::handleNewHostedCall(const RWDCallPtr& call) {
    switch (call->status()) {
        case DWXCallStatusRinging: handleRingingCallStatusChangeForHostedCall(call); break;
        case DWXCallStatusSending: handleSendingCallStatusChangeForHostedCall(call); break;
        default:
            // Start-up can bring in a call that is already active or held. Forgetting it here
            // means that a later ringing or sending status of the same call is not skipped as
            // already handled.
            std::erase_if(handledCalls_, [&](const std::weak_ptr<RWDCall>& w) { return w.lock() == call; });
            RWDLog(kCategory, 2, "Not handling new hosted call because it is neither ringing nor sending: {}",
                   call->description());
    }
}

// The word in what goes into the log line alone. The two figures there are 1 for a reason that
// applies: with relaying on and a call that lacks relay support, they read 0 and 1.
bool RWDCallStateController::shouldHandleOrLog(const RWDCall& call, const char* what) {
    if (shouldHandleCallStatusChangeForHostedCall(call)) return true;
    RWDLog(kCategory, 2,
           "Ignoring {} call status change for call {} because relay calling is disabled ({}) or this call doesn't "
           "support relaying call state ({})",
           what, call.description(), shouldRelayToOtherDevices_ ? 0 : 1, call.hasRelaySupport(1) ? 0 : 1);
    return false;
}

void RWDCallStateController::handleRingingCallStatusChangeForHostedCall(const RWDCallPtr& call) {
    auto routes = RWDRouteManager::sharedInstance();
    bool vehicle = routes->isAnyVehicleRouteAvailableForCall(*call);
    bool handle = shouldHandleCallStatusChangeForHostedCall(*call);
    // A vehicle route stops the ringing message even when relaying is otherwise allowed. The later
    // status changes go through shouldHandleOrLog, which takes no account of routes.
    if (!vehicle && handle) {
        // A call ringing beside a call in progress here is offered as one that cannot be answered there.
        bool preferred = routes->isAnyPreferredRouteAvailableAndActiveForCall(*call);
        bool cannotBeAnswered = nonRingingCallExistsOnThisDevice();
        if (relayMessagingController_)
            relayMessagingController_->sendIncomingCallMessageToClientForCall(call, cannotBeAnswered, preferred);
        return;
    }
    // A call ringing while a vehicle carries the audio is not offered on the paired device.
    RWDLog(kCategory, 2,
           "Ignoring ringing call status change for call {} because relay calling is disabled ({}) or this call doesn't "
           "support relaying call state ({}) or a vehicle route is available ({})",
           call->description(), shouldRelayToOtherDevices_ ? 0 : 1, call->hasRelaySupport(1) ? 0 : 1, vehicle ? 1 : 0);
}

void RWDCallStateController::handleSendingCallStatusChangeForHostedCall(const RWDCallPtr& call) {
    if (!shouldHandleOrLog(*call, "sending")) return;
    // Relaying calls are dealt with before the paired device hears of the new call, and only if
    // the new call is also used on this device. A call whose endpoint is elsewhere leaves them
    // alone.
    if (call->isEndpointOnCurrentDevice() && call->isHostedOnCurrentDevice()) disconnectOrRelavoRelayingCallsIfNecessary();
    if (relayMessagingController_) relayMessagingController_->sendCallDialedMessageToClientForCall(call);
}

void RWDCallStateController::handleActiveCallStatusChangeForHostedCall(const RWDCallPtr& call) {
    if (!shouldHandleOrLog(*call, "active")) return;
    if (relayMessagingController_) relayMessagingController_->sendUpdateRemoteCallStateMessageToClient();
    // The conference is known by the call's identifier; the disconnected handler stops it under
    // the same one, so both must use the same string.
    RWDAVConferenceInterface::sharedInstance()->setConferenceActiveForIdentifier(call->uniqueProxyIdentifier());
}

void RWDCallStateController::handleHeldCallStatusChangeForHostedCall(const RWDCallPtr& call) {
    if (!shouldHandleOrLog(*call, "held")) return;
    if (relayMessagingController_) relayMessagingController_->sendUpdateRemoteCallStateMessageToClient();
}

void RWDCallStateController::handleDisconnectedCallStatusChangeForHostedCall(const RWDCallPtr& call) {
    // The call's one-time messages may go again under the same identifier later.
    relayedOnce_.erase(call->uniqueProxyIdentifier());
    // The one-time record is cleared above this test on purpose of order: it goes even if relaying
    // was switched off during the call. Past the test, the conference is stopped before the paired
    // device is told.
    if (!shouldHandleOrLog(*call, "disconnected")) return;
    RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier(call->uniqueProxyIdentifier());
    if (relayMessagingController_) relayMessagingController_->sendCallDisconnectedMessageToClientForCall(call);
}

void RWDCallStateController::handleDisconnectedCallStatusChangeForVoicemailCall() {
    RWDLog(kCategory, 2, "Sending voicemail call ended notification {}", RWDVoicemailCallEndedNotification);
    // The signal is a bare name and carries no call, so a receiver learns that a voicemail call
    // ended but not which one.
    kestros::notify::notify_post(RWDVoicemailCallEndedNotification);
}

// ---- several calls ----------------------------------------------------------------------------

namespace {
std::string callsText(const std::vector<DWXCallPtr>& calls) {
    std::string out = "(";
    for (const auto& c : calls) out += (out.size() > 1 ? ", " : "") + c->description();
    return out + ")";
}
// Decides between the local and the relayed form of an action. One hosted call is enough for the
// local form, even beside calls hosted elsewhere. With no calls at all the answer is false.
bool anyCallIsHostedOnCurrentDevice(const DWXCallCenter& center) {
    for (const auto& c : center.currentAudioAndVideoCalls())
        if (c->isHostedOnCurrentDevice()) return true;
    return false;
}
// The result is a separate list, so callers can end or resume calls while walking it, and it still
// shows who had the status at the time of asking.
std::vector<DWXCallPtr> callsWithStatus(const DWXCallCenter& center, int status) {
    std::vector<DWXCallPtr> out;
    for (const auto& c : center.currentAudioAndVideoCalls())
        if (c->status() == status) out.push_back(c);
    return out;
}
// Both tests accept null, so the result of callWithStatus can be passed in unchecked. The numbers
// are those of outgoingCallFromDialRequest: 1 for cellular, 2 for internet audio.
bool isCellular(const DWXCallPtr& c) { return c && c->service() == 1; }
bool isVisoralAudio(const DWXCallPtr& c) { return c && c->service() == 2; }
// Used where the request names no source: the call is answered with the one it already carries.
void answer(const DWXCallPtr& c) { c->answerWithSourceIdentifier(c->sourceIdentifier()); }
}  // namespace

void RWDCallStateController::performSwapCalls() {
    auto center = DWXCallCenter::sharedInstance();
    RWDLog(kCategory, 2, "Called performSwapCalls: - Current calls are {}", callsText(center->currentAudioAndVideoCalls()));
    if (!anyCallIsHostedOnCurrentDevice(*center)) {
        performSwapRelayCalls();
        return;
    }
    auto active = center->callWithStatus(DWXCallStatusActive);
    auto held = center->callWithStatus(DWXCallStatusHeld);
    // A swap needs one call of each status. With either missing, nothing is changed, and the log
    // marks the missing one with 1.
    if (!active || !held) {
        RWDLog(kCategory, 3,
               "Ignoring request to performSwapCalls because either there is no active call ({}) or there is no held call "
               "({})", active ? 0 : 1, held ? 0 : 1);
        return;
    }
    // The hold comes first and is the whole work for a cellular pair. With a cellular call active
    // and an internet call held, the cellular call is held here, and the internet call resumes
    // below once audio has been asked for.
    active->setIsOnHold(true);
    // A cellular pair swaps in the network when one of them is held; other calls need both steps.
    if (!isVisoralAudio(active) && !isVisoralAudio(held) && !std::dynamic_pointer_cast<RWDRelayCall>(held)) return;
    callAudioCoordinator_.requestAudioForCall(*held, [held](bool) { held->setIsOnHold(false); });
}

// The host is sent the swap, and the relay calls here change status right away to match. Each
// call's status is read once, so an active and a held call become held and active without flipping
// back, while a ringing call keeps its status.
void RWDCallStateController::performSwapRelayCalls() {
    if (relayMessagingController_) relayMessagingController_->sendSwapCallsMessageToHost();
    for (const auto& c : callController_->currentRelayCalls()) {
        auto relay = std::dynamic_pointer_cast<RWDRelayCall>(c);
        if (!relay) continue;
        if (relay->status() == DWXCallStatusActive) relay->setCallStatus(DWXCallStatusHeld);
        else if (relay->status() == DWXCallStatusHeld) relay->setCallStatus(DWXCallStatusActive);
    }
}

void RWDCallStateController::performEndActiveAndAnswerCall(const RWDCallPtr& call) {
    auto center = DWXCallCenter::sharedInstance();
    RWDLog(kCategory, 2, "Called performEndActiveAndAnswerCall: - Current calls are {}",
           callsText(center->currentAudioAndVideoCalls()));
    auto active = center->callWithStatus(DWXCallStatusActive);
    // Without a call hosted here the request belongs to the host device, and the relayed form
    // tells it so.
    if (!anyCallIsHostedOnCurrentDevice(*center)) {
        performEndActiveAndAnswerRelayCall(call);
        return;
    }
    if (!call) return;
    auto cellular = std::dynamic_pointer_cast<RWDTelephonyCall>(call);
    // Two cellular calls on this device are handled in one step by answerEndingActive. For any
    // other pairing the active call is ended and the new one answered as two separate steps, with
    // an audio request between them.
    if (cellular && isCellular(active) && active->isHostedOnCurrentDevice() && call->isHostedOnCurrentDevice()) {
        cellular->answerEndingActive();
        return;
    }
    if (active) active->disconnect();
    callAudioCoordinator_.requestAudioForCall(*call, [call](bool) { answer(call); });
}

// Sends the request to the host and then brings the relay calls here into line: the active ones
// end and the answered one starts its conference. If the call is not a relay call, no conference
// is started here.
void RWDCallStateController::performEndActiveAndAnswerRelayCall(const RWDCallPtr& call) {
    auto answered = std::dynamic_pointer_cast<RWDRelayCall>(call);
    if (relayMessagingController_ && call) relayMessagingController_->sendEndActiveAndAnswerCallMessageToHostForCall(call);
    std::vector<std::shared_ptr<RWDRelayCall>> active;
    bool heldExists = false;
    // The calls are sorted before any is changed, so ending one below cannot alter which calls
    // count as active or held.
    for (const auto& c : callController_->currentRelayCalls()) {
        auto relay = std::dynamic_pointer_cast<RWDRelayCall>(c);
        if (!relay) continue;
        if (relay->status() == DWXCallStatusActive) active.push_back(relay);
        else if (relay->isOnHold()) heldExists = true;
    }
    // One step that is placed at one of two points below. It needs a socket from the messaging
    // controller, so without that controller it does nothing.
    auto startConference = [&] {
        if (answered && relayMessagingController_)
            answered->startConferenceForAnsweredCallWithSocket(relayMessagingController_->availableSocket());
    };
    // With a held call the ended call goes first, so the held one does not take the audio back.
    if (!heldExists) startConference();
    for (const auto& c : active) c->setLocallyDisconnectedWithReasonIfNone(0);
    if (heldExists) startConference();
}

void RWDCallStateController::performEndHeldAndAnswerCall(const RWDCallPtr& call) {
    auto center = DWXCallCenter::sharedInstance();
    RWDLog(kCategory, 2, "Called performEndHeldAndAnswerCall: - Current calls are {}",
           callsText(center->currentAudioAndVideoCalls()));
    auto held = center->callWithStatus(DWXCallStatusHeld);
    auto active = center->callWithStatus(DWXCallStatusActive);
    // Decided by where the active call is hosted, unlike the end-active form, which asks about all
    // calls. With no active call the local path is taken.
    if (active && !active->isHostedOnCurrentDevice()) {
        performEndHeldAndAnswerRelayCall(call);
        return;
    }
    if (!call) return;
    // With an internet call on either side, the active call has to be put on hold here before the
    // new one is answered. For a purely cellular pair this step is left out.
    if (active && (isVisoralAudio(active) || isVisoralAudio(call))) active->setIsOnHold(true);
    auto cellular = std::dynamic_pointer_cast<RWDTelephonyCall>(call);
    // For a cellular call waiting beside a held cellular one, answerEndingHeld does both things at
    // once. Otherwise the held call is ended first, and the new one is answered after the audio
    // request.
    if (cellular && isCellular(held)) {
        cellular->answerEndingHeld();
        return;
    }
    if (held) held->disconnectWithReason(0);
    callAudioCoordinator_.requestAudioForCall(*call, [call](bool) { answer(call); });
}

// Follows the same order as the end-active form, host first and local calls second, but ends just
// the calls on hold. Active relay calls keep their status, and the answered call starts its
// conference last.
void RWDCallStateController::performEndHeldAndAnswerRelayCall(const RWDCallPtr& call) {
    if (relayMessagingController_ && call) relayMessagingController_->sendEndHeldAndAnswerCallMessageToHostForCall(call);
    for (const auto& c : callController_->currentRelayCalls())
        if (auto relay = std::dynamic_pointer_cast<RWDRelayCall>(c); relay && relay->isOnHold())
            relay->setLocallyDisconnectedWithReasonIfNone(0);
    if (auto answered = std::dynamic_pointer_cast<RWDRelayCall>(call); answered && relayMessagingController_)
        answered->startConferenceForAnsweredCallWithSocket(relayMessagingController_->availableSocket());
}

// Ends what is in progress and brings back the held call, in stages: a sending call, then active
// calls other than cellular ones hosted here, then the cellular ones by way of the telephony
// layer. The flag ended records whether this method ended a call itself, and so whether it must
// also resume the held one.
void RWDCallStateController::performDisconnectCurrentCallAndActivateHeld() {
    auto center = DWXCallCenter::sharedInstance();
    RWDLog(kCategory, 2, "Called performDisconnectCurrentCallAndActivateHeld: - Current calls are {}",
           callsText(center->currentAudioAndVideoCalls()));
    if (!anyCallIsHostedOnCurrentDevice(*center)) {
        // No call here and none elsewhere means there is nothing to end, and the method returns
        // without acting.
        if (!center->callsHostedElsewhere().empty()) {
            RWDLog(kCategory, 2,
                   "   ... no calls are hosted here, so calling performDisconnectCurrentRelayCallAndActivateHeldRelay");
            performDisconnectCurrentRelayCallAndActivateHeldRelay();
        }
        return;
    }
    bool ended = false;
    if (auto sending = center->callWithStatus(DWXCallStatusSending)) {
        RWDLog(kCategory, 2, "   ... a sending call was found, disconnecting: {}", sending->description());
        sending->disconnect();
        ended = true;
    }
    auto activeCalls = callsWithStatus(*center, DWXCallStatusActive);
    for (const auto& c : activeCalls) {
        // Cellular calls hosted here are left for disconnectActiveTelephonyCallsAndActivateHeld,
        // which runs only if no other call was ended.
        if (isCellular(c) && c->isHostedOnCurrentDevice()) continue;
        RWDLog(kCategory, 2, "   ... an active non-telephony call was found, disconnecting: {}", c->description());
        c->disconnect();
        ended = true;
    }
    if (!ended) disconnectActiveTelephonyCallsAndActivateHeld();
    // Looked up after the endings, since those can change which call is held.
    auto held = center->callWithStatus(DWXCallStatusHeld);
    // Active internet and held cellular: ended is true, so the cellular call resumes here. Active
    // cellular and held internet: the telephony layer ends the first, and the internet call is
    // resumed here. Both cellular: neither branch acts, as the telephony step covers them. A lone
    // held cellular call: no call was active, so it is disconnected.
    if (ended || isVisoralAudio(held)) {
        RWDLog(kCategory, 2,
               "   ... as a call was manually ended ({}) OR call service was Visoral Audio ({}), let's unhold calls that "
               "are currently held", ended ? 1 : 0, isVisoralAudio(held) ? 1 : 0);
        if (held) callAudioCoordinator_.requestAudioForCall(*held, [held](bool) { held->setIsOnHold(false); });
    } else if (activeCalls.empty()) {
        RWDLog(kCategory, 2,
               "   ... no calls were manually ended, and no active calls were found, so we'll disconnect all held calls");
        for (const auto& c : center->currentAudioAndVideoCalls())
            if (c->status() == DWXCallStatusHeld) c->disconnect();
    }
}

// Normally a single request to the telephony layer does the job. In debug mode the cellular calls
// known to the call centre are handled one by one instead: disconnecting ones are ended with
// reason 0, and held ones are taken off hold after an audio request.
void RWDCallStateController::disconnectActiveTelephonyCallsAndActivateHeld() {
    bool debug = debugMode();
    RWDLog(kCategory, 2, "Called _disconnectActiveTelephonyCallsAndActivateHeld, with debugMode: {}", debug ? 1 : 0);
    if (!debug) {
        FNKCallListDisconnect();
        return;
    }
    auto center = DWXCallCenter::sharedInstance();
    for (const auto& c : callsWithStatus(*center, DWXCallStatusDisconnecting)) {
        if (!isCellular(c)) continue;
        RWDLog(kCategory, 2, " ... a disconnecting telephony call was found, disconnecting: {}", c->description());
        c->disconnectWithReason(0);
    }
    for (const auto& c : callsWithStatus(*center, DWXCallStatusHeld)) {
        if (!isCellular(c)) continue;
        RWDLog(kCategory, 2, " ... a held telephony call was found, unholding: {}", c->description());
        callAudioCoordinator_.requestAudioForCall(*c, [c](bool) { c->setIsOnHold(false); });
    }
}

void RWDCallStateController::performDisconnectCurrentRelayCallAndActivateHeldRelay() {
    std::vector<std::shared_ptr<RWDRelayCall>> calls;
    for (const auto& c : callController_->currentRelayCalls())
        if (auto relay = std::dynamic_pointer_cast<RWDRelayCall>(c)) calls.push_back(relay);
    // Worked out before the loop changes any status. An active and a held call: the first is ended
    // and the second becomes active. Two held calls: both are ended. An empty list also counts as
    // all held, but the loop then has nothing to do.
    bool allHeld = std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c->isOnHold(); });
    std::shared_ptr<RWDRelayCall> lastDisconnected;
    for (const auto& c : calls) {
        if (allHeld) {
            RWDLog(kCategory, 2,
                   "performDisconnectCurrentRelayCallAndActivateHeldRelay: Disconnecting call because all calls are held: {}",
                   c->description());
            c->setLocallyDisconnectedWithReasonIfNone(0);
            lastDisconnected = c;
        } else if (c->isOnHold()) {
            RWDLog(kCategory, 2,
                   "performDisconnectCurrentRelayCallAndActivateHeldRelay: Activating call because it is held: {}",
                   c->description());
            c->setCallStatus(DWXCallStatusActive);
        } else if (c->status() == DWXCallStatusActive || c->status() == DWXCallStatusSending) {
            RWDLog(kCategory, 2,
                   "performDisconnectCurrentRelayCallAndActivateHeldRelay: Disconnecting call because it is active or "
                   "sending: {}", c->description());
            c->setLocallyDisconnectedWithReasonIfNone(0);
            lastDisconnected = c;
        } else {
            RWDLog(kCategory, 2,
                   "performDisconnectCurrentRelayCallAndActivateHeldRelay: Not changing call because it isn't held or "
                   "active: {}", c->description());
        }
    }
    // One message stands for the whole action and names the last call ended. If the loop ended
    // none, nothing is sent.
    if (lastDisconnected && relayMessagingController_)
        relayMessagingController_->sendDisconnectCurrentCallAndActivateHeldMessageToHostForDisconnectedCall(lastDisconnected);
}

// One hosted call selects the local branch, and the relayed calls are ended only when none is
// hosted here. Locally, the cellular calls go first, and internet audio calls follow one at a time
// if this device can host them.
void RWDCallStateController::performDisconnectAllCalls() {
    auto center = DWXCallCenter::sharedInstance();
    RWDLog(kCategory, 2, "Called disconnectAllCalls: - Current calls are {}", callsText(center->currentAudioAndVideoCalls()));
    if (anyCallIsHostedOnCurrentDevice(*center)) {
        disconnectAllTelephonyCalls();
        if (RWDCallCapabilities::sharedInstance()->state().supportsHostingVisoralAudioCalls)
            for (const auto& c : center->currentAudioAndVideoCalls())
                if (isVisoralAudio(c) && c->isHostedOnCurrentDevice()) c->disconnect();
    } else if (!center->callsHostedElsewhere().empty()) {
        performDisconnectAllRelayCalls();
    }
}

void RWDCallStateController::disconnectAllTelephonyCalls() {
    bool debug = debugMode();
    RWDLog(kCategory, 2, "Called _disconnectAllTelephonyCalls, with debugMode: {}", debug ? 1 : 0);
    if (!debug) {
        FNKCallListDisconnectAll();
        return;
    }
    for (const auto& c : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls()) {
        int s = c->status();
        // Applies in debug mode, where calls are ended singly. Calls of other services are left
        // for the caller, and so is a cellular call in any status but these three.
        if (!isCellular(c) || (s != DWXCallStatusActive && s != DWXCallStatusHeld && s != DWXCallStatusDisconnecting)) continue;
        RWDLog(kCategory, 2, " ... an active, held, or disconnecting telephony call was found, disconnecting: {}",
               c->description());
        c->disconnect();
    }
}

void RWDCallStateController::performDisconnectAllRelayCalls() {
    std::shared_ptr<RWDRelayCall> last;
    for (const auto& c : callController_->currentRelayCalls())
        if (auto relay = std::dynamic_pointer_cast<RWDRelayCall>(c)) {
            relay->setLocallyDisconnectedWithReasonIfNone(0);
            last = relay;
        }
    // The message needs a call to name, and the last one ended serves. It goes once, after the
    // local calls are marked, and not at all when there were no relay calls.
    if (last && relayMessagingController_) relayMessagingController_->sendDisconnectAllCallsMessageToHostForDisconnectedCall(last);
}

// Read at each use and not stored, so the two cellular disconnect methods ask for the value each
// time they run.
bool RWDCallStateController::debugMode() const {
    return kestros::prefs::getAppBooleanValue("RWDDebugMode", DWXBundleIdentifierDialwickFramework);
}

// Meant for diagnosis. It walks the providers' lists without a lock, so it belongs on the main
// queue like the rest of the call handling.
std::string RWDCallStateController::debugDescription() const {
    std::string out = fmt::format("<RWDCallStateController {} shouldRelayToOtherDevices={} clients={} calls=(",
                                  static_cast<const void*>(this), shouldRelayToOtherDevices_, clientManager_->clients().size());
    bool first = true;
    for (const auto& c : callController_->currentCalls()) {
        out += (first ? "" : ", ") + c->description();
        first = false;
    }
    return out + ")>";
}
