/*
 * Runs the server session on one queue: it opens the connection, creates or loads the assistant,
 * passes commands out and replies in, and recovers from failures. Commands wait in
 * pendingCommands_ until a session can take them, in dormantQueue_ while dormant, and in
 * sendBuffer_ for a replay after a retry. state_ decides which path a command takes, and the reply
 * that the assistant is loaded makes it active. Connection callbacks hop to the queue, where open,
 * data, close and error events count only if they come from the current connection. Errors lead to
 * a new connection or to the delegate.
 */
#include "velorad/Session/VLDSession.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <utility>

#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFVeloraTaskMetricsManager.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Power.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/qpc/BackgroundTaskAgent.h"
#include "kestros/time/Clock.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Connection/VLDAceConnectionAnalysisInfo.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDNetworkAnalyzer.h"
#include "velorad/Connection/VLDVeloraConnectionErrors.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDDaemon.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/AFDiagnostics.h"
#include "velorad/Session/VLDConnectionType.h"
#include "velorad/Session/VLDSessionDelegate.h"
#include "velorad/Session/VLDVCOExtensions.h"

using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Dictionary;
using kestros::plist::Value;
using namespace kestros::vco;

namespace {

constexpr AFLogContext kContext = AFLogContext::Session;

// Analytics events of the session.
constexpr int64_t kEventConnectionOpened = 46;
constexpr int64_t kEventConnectionTimedOut = 49;
constexpr int64_t kEventConnectionDropped = 50;
constexpr int64_t kEventConnectionFailed = 51;
constexpr int64_t kEventAssistantFailure = 54;
constexpr int64_t kEventAssistantNotReady = 55;
constexpr int64_t kEventSendFailed = 65;

// AFError codes.
constexpr int64_t kAssistantFailedErrorCode = 3;
constexpr int64_t kAssistantNotReadyErrorCode = 6;
constexpr int64_t kConnectionClosedErrorCode = 9;

// The factory is shared by sessions that may run on different queues, so reads and writes take
// this lock.
std::mutex gFactoryMutex;
VLDSession::ConnectionFactory gConnectionFactory;

// Uptime seconds, for the retry windows and the time of the last retry. The policy's date is on
// the absolute clock instead, as it is saved with the account; the two must not be mixed.
double now() { return kestros::time::uptimeSeconds(); }

// The daemon's destroy job is no longer needed once the server has destroyed or lost the
// assistant.
void unscheduleDestroyJob() { VLDDaemon::sharedDaemon().unscheduleDestroyJob(); }

// A setting that is missing, is not a string or holds no text gives the fallback.
std::string settingOr(const char* key, const char* fallback) {
    auto v = kestros::af::_RIVevodazuvudValueForKey(key);
    if (v && v->isString() && !v->stringValue().empty()) return v->stringValue();
    return fallback;
}

// std::tolower is undefined for negative values other than EOF, hence the unsigned char: a byte
// above 127 in a host name would be negative where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool isTimeout(const Error& e) { return e.isPosix(60); }

std::optional<int64_t> httpStatus(const Error& e) {
    if (e.domain() != VLDVeloraConnectionErrorDomain || e.code() != kVLDVeloraConnectionErrorHTTPStatus) return std::nullopt;
    return e.integerInfo(VLDVeloraConnectionHTTPErrorStatusCodeKey);
}

bool isRedirect(const Error& e) { return httpStatus(e) == 301; }

bool suggestsPolicyReset(const Error& e) {
    return e.domain() == VLDVeloraConnectionErrorDomain &&
           (e.code() == kVLDVeloraConnectionErrorHTTPHeader || e.code() == kVLDVeloraConnectionErrorExtendedValidation);
}

bool boolInfo(const Error& e, const std::string& key) {
    auto it = e.userInfo().find(key);
    if (it == e.userInfo().end()) return false;
    if (auto b = std::get_if<bool>(&it->second)) return *b;
    if (auto i = std::get_if<int64_t>(&it->second)) return *i != 0;
    return false;
}

// Builds a new dictionary, so the given context stays unchanged. Extra entries without a value are
// left out, and a context that is not a dictionary counts as empty.
Value copyWith(const Value& context, std::initializer_list<std::pair<const char*, std::optional<Value>>> extra) {
    Dictionary d;
    if (context.isDictionary())
        for (const auto& [k, v] : context.entries()) d.set(k, v);
    for (const auto& [k, v] : extra)
        if (v) d.set(k, *v);
    return d;
}

std::optional<Value> optionalString(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return Value(*s);
}

}  // namespace

// ---- settings of the deployment -----------------------------------------------------------------

std::string VLDRouteHostDomainSuffix() { return settingOr("Route Host Domain Suffix", kVLDDefaultRouteHostDomainSuffix); }

std::string VLDRouteResolverAddressPrefix() {
    return settingOr("Route Resolver Address Prefix", kVLDDefaultRouteResolverAddressPrefix);
}

std::string VLDCustomResolverServiceID() {
    return settingOr("Custom Resolver Service ID", kVLDDefaultCustomResolverServiceID);
}

// The key names one service, so routes and policies share a single resolver entry and a second
// write replaces the first. With the service identifier X the key ends in /Network/Service/X/DNS.
std::string VLDCustomResolverDNSKey() {
    return std::string(kestros::net::kDynamicStoreDomainState).append("/Network/Service/") + VLDCustomResolverServiceID() + "/DNS";
}

// Compares whole labels, ignoring case. For the domain .example.com, a.example.com passes;
// badexample.com fails because the character before the matching tail is d and not a dot. The
// domain itself passes, and an empty host or domain does not.
bool VLDIsHostUnderDomain(const std::string& host, const std::string& domain) {
    std::string h = lower(host), d = lower(domain);
    while (!d.empty() && d.front() == '.') d.erase(d.begin());
    if (!h.empty() && h.back() == '.') h.pop_back();
    if (d.empty() || h.empty()) return false;
    if (h == d) return true;
    return h.size() > d.size() + 1 && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.';
}

bool VLDIsIPv4AddressWithPrefix(const std::string& address, const std::string& prefix) {
    // Four decimal parts of 0-255, no leading zeros or signs.
    auto parse = [](const std::string& text, int maxParts, std::vector<int>& parts) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t dot = text.find('.', start);
            std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (part.empty()) return dot == std::string::npos && !parts.empty();  // a trailing dot ends a prefix
            // Three digits at most keep the value far from overflow. A leading zero is refused
            // because some readers take 010 as octal; a plain 0 passes.
            if (part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
            int v = 0;
            for (char c : part) {
                if (c < '0' || c > '9') return false;
                v = v * 10 + (c - '0');
            }
            if (v > 255 || static_cast<int>(parts.size()) == maxParts) return false;
            parts.push_back(v);
            if (dot == std::string::npos) return true;
            start = dot + 1;
        }
        return true;
    };
    std::vector<int> a, p;
    // parse() accepts a trailing dot for the prefix's sake, so 1.2.3.4. has to be refused here. An
    // empty address already fails in parse(), before back() would be called on it.
    if (!parse(address, 4, a) || a.size() != 4 || address.back() == '.') return false;
    if (prefix.empty() || prefix.back() != '.' || !parse(prefix, 3, p) || p.empty()) return false;
    return std::equal(p.begin(), p.end(), a.begin());
}

// ---- object -----------------------------------------------------------------------------------------

std::shared_ptr<VLDSession> VLDSession::initOnQueue(kestros::dispatch::QueuePtr queue, std::shared_ptr<VLDAccount> account) {
    // The observer needs a weak reference, which the constructor cannot make since no shared
    // pointer owns the object yet; hence this factory.
    auto session = std::make_shared<VLDSession>(std::move(queue), std::move(account));
    Weak weak = session;
    session->languageObserver_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        VLDPreferencesLanguageCodeDidChangeNotification, nullptr, [weak](const kestros::notify::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            AFLog(6, kContext, "{}", "_languageCodeChanged");
            // The change is handled on the session's queue, where the state belongs. The block
            // holds a weak reference and does not keep the session alive while it waits.
            self->queue_->async([weak] {
                if (auto again = weak.lock()) again->_languageCodeChanged();
            });
        });
    return session;
}

VLDSession::VLDSession(kestros::dispatch::QueuePtr queue, std::shared_ptr<VLDAccount> account)
    : queue_(std::move(queue)), account_(std::move(account)) {}

VLDSession::~VLDSession() {
    // Commands that never went out are dropped with the session: their senders hear "not sent"
    // instead of waiting for good.
    for (const auto& command : std::exchange(dormantQueue_, {}))
        command->afDispatchSendCompletionsWithResult(kVCOSendCompletionNotSent, std::nullopt);
    _clearLimbo();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    if (languageObserver_.valid()) center.removeObserver(languageObserver_);
    if (enabledBitsObserver_.valid()) center.removeObserver(enabledBitsObserver_);
    if (ioConnect_) (void)kestros::device::deregisterForSystemPower(ioConnect_);
    if (networkManager_) {
        // Delegates are taken off before the network manager and the connection are stopped, so
        // stopping them calls nothing on an object being destroyed.
        networkManager_->setDelegate({});
        networkManager_->stopMonitoringNetwork();
    }
    ignoreConnectionPolicySource_.reset();
    if (serverConnection_) {
        serverConnection_->setDelegate({});
        serverConnection_->cancelSynchronously(false, nullptr);
    }
}

void VLDSession::setConnectionFactory(ConnectionFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    gConnectionFactory = std::move(factory);
}

kestros::af::AFAggregator& VLDSession::aggregator() {
    if (!aggregator_) aggregator_ = std::make_unique<kestros::af::AFAggregator>();
    return *aggregator_;
}

// Made on first use. The destructor reads the field instead of calling this, since making a
// manager there would call weak_from_this() on a dying object.
const std::shared_ptr<VLDNetworkManager>& VLDSession::networkManager() {
    if (!networkManager_) {
        networkManager_ = std::make_shared<VLDNetworkManager>();
        networkManager_->setDelegate(weak_from_this());
    }
    return networkManager_;
}

const char* VLDSession::stateName(State state) {
    switch (state) {
        case State::initial: return "initial";
        case State::retryWaiting: return "retryWaiting";
        case State::connectionStarted: return "connectionStarted";
        case State::connectionOpened: return "connectionOpened";
        case State::openedDormant: return "openedDormant";
        case State::createAssistant: return "createAssistant";
        case State::loadAssistant: return "loadAssistant";
        case State::destroyAssistant: return "destroyAssistant";
        case State::active: return "active";
    }
    return "unknown";
}

// Cached until _languageCodeChanged() drops it. A missing preference is cached as empty text, so
// it is not looked up again on the next call.
const std::string& VLDSession::languageCode() {
    if (!languageCode_) languageCode_ = VLDPreferences::sharedPreferences().languageCode().value_or("");
    return *languageCode_;
}

// The account's host, or the peer's where VLDIsPeltoDevice() holds and a peer host is known, with
// /ace appended. On internal builds a stored redirect for that text replaces it whole; the lookup
// happens once, so a redirect of a redirect is not followed.
kestros::net::Url VLDSession::_connectionURL() {
    std::string host = account_->hostname();
    if (VLDIsPeltoDevice())
        if (auto peer = account_->peerHostname()) host = *peer;
    std::string text = host + "/ace";
    if (kestros::device::isInternalBuild()) {
        if (auto redirect = VLDPreferences::sharedPreferences().redirectForServerURLString(text)) {
            AFLog(4, kContext, "Redirecting {} to {}", text, *redirect);
            text = *redirect;
        }
    }
    if (auto url = kestros::net::Url::parse(text)) return *url;
    // The connection refuses a URL without a host with an error of its own.
    kestros::net::Url url;
    url.text = text;
    return url;
}

// Makes and sets up the connection on first use but does not start it;
// _startConnectionPreferringWWAN() does that. Callers that must not bring a connection into being
// test serverConnection_ instead.
const std::shared_ptr<VLDVeloraConnection>& VLDSession::_serverConnection() {
    if (!serverConnection_) {
        ConnectionFactory factory;
        {
            std::lock_guard lock(gFactoryMutex);
            // Copied under the lock and called outside it, so a factory that takes its time or
            // calls setConnectionFactory() itself neither blocks others nor deadlocks.
            factory = gConnectionFactory;
        }
        serverConnection_ = factory ? factory() : VLDVeloraConnection::create();
        auto url = _connectionURL();
        currentConnectionURL_ = url;
        serverConnection_->setURL(url);
        serverConnection_->setDelegate(std::weak_ptr<VLDVeloraConnectionDelegate>(weak_from_this()));
        serverConnection_->setAssistantIdentifier(account_->assistantIdentifier());
        serverConnection_->setPeerAssistantIdentifier(account_->peerAssistantIdentifier());
        // A connection made in the middle of a request, as on a retry, has missed the call in
        // setHasActiveRequest().
        if (hasActiveRequest_) serverConnection_->setSendPings(true);
    }
    return serverConnection_;
}

void VLDSession::logAnalyticsEvent(int64_t type, Value context) const {
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(type, std::move(context));
}

// Describes the session at the moment of the call. _resetServerConnectionSynchronously() wipes the
// type and URL, so a context has to be made before the reset to carry them. Unknown values are
// left out.
Value VLDSession::_generateAnalyticsContextWithError(const std::optional<Error>& error) const {
    Dictionary d;
    d.set("sessionState", Value(stateName(state_)));
    if (currentConnectionType_)
        if (auto name = VLDConnectionTechnologyGetName(currentConnectionType_->technology())) d.set("connectionType", Value(*name));
    if (currentConnectionURL_) d.set("connectionURL", Value(currentConnectionURL_->text));
    if (connectionMode_) d.set("connectionMode", Value(*connectionMode_));
    if (languageCode_ && !languageCode_->empty()) d.set("languageCode", Value(*languageCode_));
    d.set("dormant", Value(dormant_));
    if (error) {
        d.set("errorDomain", Value(error->domain()));
        d.set("errorCode", Value(error->code()));
        if (const auto& u = error->underlying()) {
            d.set("underlyingErrorDomain", Value(u->domain()));
            d.set("underlyingErrorCode", Value(u->code()));
        }
    }
    return d;
}

// ---- sending ----------------------------------------------------------------------------------------

void VLDSession::sendCommand(const AceObjectPtr& command, bool opportunistically) {
    // Each group of states treats the command differently: active sends it, the assistant states
    // send it and hold it, the connecting states hold it, an open connection starts the session
    // for it, and initial holds it and starts a connection unless the command is opportunistic.
    queue_->assertCurrent();
    if (!command) return;
    // The dormant queue takes the command first; the wake-up then sends the whole queue in order
    // through this method again, this command included, hence the return.
    if (dormant_) {
        AFLog(6, kContext, "Pending command because session is dormant");
        _pendDormantCommand(command);
        if (!opportunistically) {
            AFLog(6, kContext, "Waking up dormant session because inopportunistic command needs to be sent.");
            _setDormantWithStyle(0);
        }
        return;
    }
    // Kept for a replay after a retry. Before the session is active each command is kept;
    // afterwards the command's own answer decides.
    if (state_ != State::active || command->afBufferingAllowedDuringActiveSession()) sendBuffer_.push_back(command);
    switch (state_) {
        case State::active:
            // Commands must not overtake the assistant data: while the session waits for it they
            // are held, and they go out when it arrives.
            if (_waitingForDezuzuzuzAata()) pendingCommands_.push_back(command);
            else _sendServerCommand(command);
            break;
        case State::createAssistant:
        case State::loadAssistant:
        case State::destroyAssistant:
            if (_waitingForDezuzuzuzAata()) {
                pendingCommands_.push_back(command);
            } else {
                // Sent without waiting for the assistant to load, and held as well: if the load
                // fails, the next session sends it again. Its identifier in limboIds_ marks it as
                // gone out. The send comes first because it gives a command without an identifier
                // one.
                _sendServerCommand(command);
                if (command->aceId()) limboIds_.insert(*command->aceId());
                pendingCommands_.push_back(command);
            }
            break;
        case State::retryWaiting:
        case State::connectionStarted:
            pendingCommands_.push_back(command);
            break;
        case State::connectionOpened:
        case State::openedDormant:
            pendingCommands_.push_back(command);
            // Called after the command is held, since _startSession() sends what is in
            // pendingCommands_.
            _startSession();
            break;
        case State::initial:
            pendingCommands_.push_back(command);
            if (!opportunistically) _startConnection();
            break;
    }
}

void VLDSession::_sendServerCommand(const AceObjectPtr& command) {
    // The thunk runs first, so that whatever it changes in the command is in what goes out. The
    // identifier is needed to match replies, which name it in their refId.
    command->vldInvokeThunk();
    if (!command->aceId()) command->setAceId(VLDCreateUUIDString());
    AFLog(6, kContext, "{} Sending Command {}", static_cast<const void*>(this), command->description());
    if (dormant_) AFLog(4, kContext, "********* Attempting to send while dormant *********");
    Weak weak = weak_from_this();
    auto queue = queue_;
    std::weak_ptr<AceObject> weakCommand = command;
    _serverConnection()->sendCommand(command, [weak, queue, weakCommand](const Error& error) {
        // On the connection's queue: the command is read back on the session's, which owns it.
        queue->async([weak, command = weakCommand.lock(), error] {
            AFLog(3, kContext, "Error sending command {} {}", command ? command->description() : std::string("(gone)"),
                  error.description());
            auto self = weak.lock();
            if (!self) return;
            std::optional<Value> group, cls, aceId, refId;
            if (command) {
                group = Value(command->groupIdentifier());
                cls = Value(command->encodedClassName());
                aceId = optionalString(command->aceId());
                refId = optionalString(command->refId());
            }
            self->logAnalyticsEvent(kEventSendFailed,
                                    copyWith(self->_generateAnalyticsContextWithError(error),
                                             {{"groupIdentifier", group}, {"classIdentifier", cls}, {"aceId", aceId}, {"refId", refId}}));
        });
    });
    command->afLogDiagnostics();
}

void VLDSession::_sendPendingCommands() {
    // Works on a copy and leaves the commands in pendingCommands_: until the assistant is loaded,
    // a failed session may need them once more. limboIds_ records which have gone out.
    const auto held = pendingCommands_;
    for (const auto& command : held) {
        _sendServerCommand(command);
        if (command->aceId()) limboIds_.insert(*command->aceId());
    }
}

// Of three held commands, one already sent, one in replayed and one in neither, the third alone
// hears "not sent". Replayed commands are found by pointer, so the caller must pass the same
// objects and not copies.
void VLDSession::_clearLimbo(const Commands* replayed) {
    // A held command that never went out is dropped here for good: its sender hears "not sent"
    // rather than nothing (a sent one hears from the connection, one to be replayed later).
    auto dropped = std::exchange(pendingCommands_, {});
    for (const auto& command : dropped) {
        if (command->aceId() && limboIds_.count(*command->aceId())) continue;
        if (replayed && std::find(replayed->begin(), replayed->end(), command) != replayed->end()) continue;
        command->afDispatchSendCompletionsWithResult(kVCOSendCompletionNotSent, std::nullopt);
    }
    limboIds_.clear();
}

// The entry for objects that did not arrive over the connection: the false makes
// _handleAceObject() ignore session replies among them.
void VLDSession::handleCommand(const AceObjectPtr& object) {
    if (!object) return;
    Weak weak = weak_from_this();
    queue_->async([weak, object] {
        if (auto self = weak.lock()) self->_handleAceObject(object, false);
    });
}

// ---- session init ------------------------------------------------------------------------------------

void VLDSession::_connectionOpened() {
    AFLog(6, kContext, "Connection opened");
    // openedDormant keeps the open connection without a session; the first command after the
    // wake-up starts one.
    state_ = dormant_ ? State::openedDormant : State::connectionOpened;
    if (currentConnectionType_) aggregator().setConnectionType(currentConnectionType_->aggregatorConnectionType());
    _startSession();
}

std::optional<std::string> VLDSession::_connectionTypeValue() const {
    const int32_t t = currentConnectionType_ ? currentConnectionType_->technology() : 0;
    switch (t) {
        case VLDConnectionType::kWiFi: return VCOConnectionTypeWifiValue;
        case VLDConnectionType::kWWAN: return VCOConnectionTypeCellValue;
        case VLDConnectionType::kGSM: return VCOConnectionTypeGSMValue;
        case VLDConnectionType::kGSMCompact: return VCOConnectionTypeGSMCompactValue;
        case VLDConnectionType::kUTRAN: return VCOConnectionTypeUTRANValue;
        case VLDConnectionType::kCDMA1x: return VCOConnectionTypeCDMA1xValue;
        case VLDConnectionType::kCDMAEVDO: return VCOConnectionTypeCDMAEVDOValue;
        case VLDConnectionType::kCDMAHybrid: return VCOConnectionTypeCDMAHybridValue;
        case VLDConnectionType::kHRPD: return VCOConnectionTypeeHRPDValue;
        case VLDConnectionType::kLTE: return VCOConnectionTypeLTEValue;
        case VLDConnectionType::kMPTCP: return VCOConnectionTypeMultiPathTCPValue;
        case VLDConnectionType::kPipenel: return VCOConnectionTypePipenelValue;
        case VLDConnectionType::kPOP: return VCOConnectionPolicyTypePOPValue;
        case VLDConnectionType::kBrisolo: return VCOConnectionPolicyTypeCUSTOM_DNSValue;
        default: return VCOConnectionTypeUnknownValue;
    }
}

namespace {
// The assistant wins when both are switched on. With both off there is no mode, and
// _enabledBitsChanged() then leaves the connection as it is.
std::optional<std::string> connectionModeFromEnabledState() {
    auto& preferences = kestros::af::RIVevodazuvud::sharedPreferences();
    if (preferences.assistantIsEnabled()) return std::string(VCOConnectionModeAssistantValue);
    if (preferences.dictationIsEnabled()) return std::string(VCOConnectionModeDictationValue);
    return std::nullopt;
}
}  // namespace

// Opens the session on an open connection: create or load first, then a destroy if one is due,
// otherwise the assistant data and after it the held commands. The order counts, since later steps
// build on what the server got from the earlier ones.
void VLDSession::_startSession() {
    // After a wake-up state_ is still openedDormant but dormant_ is false, so the session starts.
    if (state_ == State::openedDormant && dormant_) {
        AFLog(6, kContext, "Holding off on session start because we're dormant");
        return;
    }
    AFLog(6, kContext, "Starting Session");
    connectionMode_ = connectionModeFromEnabledState();
    const auto connectionType = _connectionTypeValue();
    std::optional<std::string> anchor;
    AceObjectPtr init;
    bool load = false;
    if (account_->assistantIdentifier()) {
        auto command = VCOLoadAssistant::create();
        command->setAssistantId(account_->assistantIdentifier());
        command->setSpeechId(account_->speechIdentifier());
        command->setLanguage(languageCode());
        command->setConnectionMode(connectionMode_);
        command->setConnectionType(connectionType);
        command->setLinkedAssistantId(account_->peerAssistantIdentifier());
        command->setLinkedSpeechId(account_->peerSpeechIdentifier());
        state_ = State::loadAssistant;
        // The anchor of the data last recorded as delivered, so unchanged data is not sent again.
        // A create leaves it empty, and the new assistant gets the data in full.
        anchor = account_->lastDezuzuzuzAataAnchor();
        init = command;
        load = true;
    } else {
        auto command = VCOCreateAssistant::create();
        command->setLanguage(languageCode());
        command->setConnectionMode(connectionMode_);
        command->setConnectionType(connectionType);
        command->setLinkedAssistantId(account_->peerAssistantIdentifier());
        command->setLinkedSpeechId(account_->peerSpeechIdentifier());
        command->setSpeechId(VLDPreferences::sharedPreferences().bootstrapSpeechIdentifier());
        state_ = State::createAssistant;
        VLDPostSyncNeededNotification();
        init = command;
    }
    _sendServerCommand(init);
    // Read after the send, which assigns the identifier; failure replies and the timeout are
    // matched against it.
    sessionInitCommandId_ = init->aceId();
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background)->async([load] {
        if (load) kestros::af::AFAggregator::logLoadAssistant();
        else kestros::af::AFAggregator::logCreateAssistant();
    });
    _scheduleSessionInitTimeout();
    if (account_->needsDestruction()) {
        AFLog(6, kContext, "Assistant needs destruction, sending destroy");
        auto destroy = VCODestroyAssistant::create();
        destroy->setAssistantId(account_->assistantIdentifier());
        destroy->setSpeechId(account_->speechIdentifier());
        _sendServerCommand(destroy);
        // The destroy follows the load at once. In this state the reply that the assistant is
        // loaded changes nothing, and the return below keeps the commands held so far from going
        // to an assistant about to be removed.
        state_ = State::destroyAssistant;
        kestros::af::AFVeloraTaskMetricsManager::sharedManager().deleteRegisteredIdentifiers();
        return;
    }
    if (shouldSendDezuzuzuzAata_) {
        if (!cachedDezuzuzuzAata_) return;  // held commands wait for the data
        // The data goes out ahead of the held commands, so that the server has it when it works on
        // them.
        _sendDezuzuzuzAataChangedSinceAnchor(anchor, std::nullopt);
    }
    _sendPendingCommands();
}

// ---- replies -----------------------------------------------------------------------------------------

void VLDSession::_handleAceObject(const AceObjectPtr& object, bool fromServer) {
    // Protocol replies are used up here. Other objects, and failures that concern neither the
    // session start nor a limbo command, go on to the delegate.
    queue_->assertCurrent();
    if (!object) return;
    if (!fromServer && object->classInfo().has(kVCOSessionReply)) {
        // The server's session protocol is taken only from the server: a reply handed in by a
        // client could otherwise replace the account's identifiers or connection policy.
        AFLog(4, kContext, "Ignoring session reply {} that did not come from the server", object->description());
        return;
    }
    if (auto created = VCOCast<VCOAssistantCreated>(object)) {
        // Cleared before the new identifiers are written, so the clearing cannot touch them. The
        // session is not active yet: that comes with the reply that the assistant is loaded.
        account_->clearDezuzuzuzAata();
        account_->setAssistantIdentifier(created->assistantId());
        account_->setSpeechIdentifier(created->speechId());
        account_->save();
        VLDPreferences::sharedPreferences().setBootstrapSpeechIdentifier(created->speechId());
        return;
    }
    if (auto loaded = VCOCast<VCOAssistantLoaded>(object)) {
        AFLog(6, kContext, "Assistant Loaded Version: {}", loaded->version().value_or("(none)"));
        if (loaded->refId() != sessionInitCommandId_)
            AFLog(3, kContext, "Assistant Loaded refId does not match our saved assistant command");
        if (state_ == State::destroyAssistant) {
            AFLog(6, kContext, "Waiting on a pending destruction, doing nothing");
            return;
        }
        // A retry has reached a loaded assistant: the connection that worked is analysed, once per
        // retry because the flag is cleared here.
        if (isAttemptingRetry_) {
            Weak weak = weak_from_this();
            auto queue = queue_;
            _serverConnection()->getAnalysisInfo([weak, queue](std::shared_ptr<VLDAceConnectionAnalysisInfo> info) {
                queue->async([weak, info] {
                    if (!weak.lock() || !info) return;
                    VLDNetworkAnalyzer::performRetrySuccessAnalysisForURL(info->connectionURL(), info->interfaceIndex(),
                                                                          info->sendBufferSize(), info->wwanPreferred());
                });
            });
            isAttemptingRetry_ = false;
        }
        state_ = State::active;
        sessionInitTimer_.reset();
        // A later failure of this object gets a full window of its own again.
        loadRetryStartTime_ = 0;
        // Held commands have not gone out while the data is missing, and clearing now would drop
        // them as not sent. The arrival of the data sends them and clears then.
        if (_waitingForDezuzuzuzAata()) {
            AFLog(6, kContext, "Still waiting on SAD, postponing clearing limbo.");
        } else {
            AFLog(6, kContext, "Not waiting on SAD, clearing limbo now.");
            _clearLimbo();
        }
        sessionInitCommandId_.reset();
        // Data was sent during the session start. The load's success is what confirms its anchor,
        // so the account gets it at this point and not at the send.
        if (pendingDezuzuzuzAataAnchor_) {
            account_->setLastDezuzuzuzAataAnchor(pendingDezuzuzuzAataAnchor_);
            account_->save();
            pendingDezuzuzuzAataAnchor_.reset();
        } else {
            const auto dataAnchor = loaded->dataAnchor();
            if (dataAnchor != account_->lastDezuzuzuzAataAnchor() && shouldSendDezuzuzuzAata_ && cachedDezuzuzuzAata_)
                _sendDezuzuzuzAataChangedSinceAnchor(dataAnchor, std::nullopt);
            account_->setLastDezuzuzuzAataAnchor(dataAnchor);
        }
        if (auto d = delegate())
            d->assistantSessionDidLoadAssistantSyncRequestedSyncAnchors(
                *this, loaded->requestSync(), std::vector<AceObjectPtr>(loaded->syncAnchors().begin(), loaded->syncAnchors().end()));
        return;
    }
    if (VCOCast<VCODezuzuzuzAestroyed>(object)) {
        AFLog(6, kContext, "Assistant Destroyed");
        account_->clearDezuzuzuzAata();
        account_->save();
        unscheduleDestroyJob();
        // The request in flight was addressed to the assistant that is gone: what it sent goes
        // again, unchanged, to the one the new connection creates, so that its client still hears
        // the answer under the identifiers it waits for.
        const Commands buffered = hasActiveRequest_ ? std::exchange(sendBuffer_, {}) : Commands{};
        if (hasActiveRequest_) _clearLimbo(&buffered);
        _resetServerConnection();
        if (hasActiveRequest_) {
            AFLog(6, kContext, "Restarting connection because destroy came in during active request");
            // Either way one connection starts: with commands to send, the first sendCommand()
            // finds the initial state and starts it, and the others are held. They enter
            // sendBuffer_ anew on the way.
            if (buffered.empty()) _startConnection();
            for (const auto& command : buffered) sendCommand(command, false);
        }
        return;
    }
    if (VCOCast<VCOAssistantNotFound>(object)) {
        if (account_->needsDestruction()) unscheduleDestroyJob();
        AFLog(3, kContext, "Couldn't find the requested assistant {}; creating a new one",
              account_->assistantIdentifier().value_or("(none)"));
        // Held commands are not cleared here: with the account's data gone the next session
        // creates an assistant and sends them to it.
        account_->clearDezuzuzuzAata();
        account_->save();
        _resetServerConnection();
        _startConnection();
        return;
    }
    if (VCOCast<VCOAssistantNotReady>(object)) {
        AFLog(3, kContext, "Assistant not ready.");
        Error error(kestros::af::kAFAssistantErrorDomain, kAssistantNotReadyErrorCode, "Assistant not ready");
        _clearLimbo();
        _resetServerConnection();
        logAnalyticsEvent(kEventAssistantNotReady, copyWith(_generateAnalyticsContextWithError(error),
                                                            {{"aceId", optionalString(object->aceId())},
                                                             {"refId", optionalString(object->refId())}}));
        _delegateReceivedError(error);
        return;
    }
    if (auto header = VCOCast<VCOSetConnectionHeader>(object)) {
        account_->setAceHost(header->aceHostHeader());
        if (auto policy = header->connectionPolicy()) account_->setConnectionPolicy(policy->dictionary());
        else account_->setConnectionPolicy(std::nullopt);
        // The date and hostname go in with the policy because _startConnectionPreferringWWAN()
        // ignores a policy lacking either, and one that has expired or belongs to another host.
        account_->setConnectionPolicyDate(kestros::time::absoluteTime());
        account_->setConnectionPolicyHostname(account_->hostname());
        account_->save();
        // Held commands survive this reset and go out on the new connection.
        if (header->reconnectNow()) {
            _resetServerConnection();
            _startConnection();
        }
        return;
    }
    if (VCOCast<VCOGetDezuzuzuzAata>(object)) {
        // No anchor is given, so data sent earlier does not hold the answer back. Without data at
        // hand the request's identifier is kept, and dezuzuzuzAataManagerDidUpdateDezuzuzuzAata()
        // answers it later.
        if (cachedDezuzuzuzAata_) _sendDezuzuzuzAataChangedSinceAnchor(std::nullopt, object->aceId());
        else dezuzuzuzAataRefId_ = object->aceId();
        return;
    }
    if (VCOCast<VCOPing>(object)) {
        auto pong = VCOPong::create();
        pong->setRefId(object->aceId());
        _sendServerCommand(pong);
        return;
    }
    if (auto failed = VCOCast<VCOCommandFailed>(object)) {
        // Taken before the reset below, which puts the state back to initial.
        const bool wasSessionInit = isSessionInitState();
        if (failed->errorCode() == VCOConnectionTerminatedErrorCode) _resetServerConnection();
        if (failed->refId() && failed->refId() == sessionInitCommandId_) {
            if (wasSessionInit) _assistantFailedForReason(failed->reason(), vld_error(*failed));
            return;
        }
        // The command was sent ahead of the loaded assistant and is still held, so its failure is
        // not passed on. With the identifier gone it counts as not sent if _clearLimbo() drops it.
        if (failed->refId() && limboIds_.count(*failed->refId())) {
            AFLog(6, kContext, "Ignoring command failed for limbo id {}", *failed->refId());
            limboIds_.erase(*failed->refId());
            return;
        }
        if (auto d = delegate()) d->assistantSessionReceivedCommand(*this, object);
        return;
    }
    if (auto d = delegate()) d->assistantSessionReceivedCommand(*this, object);
}

void VLDSession::_scheduleSessionInitTimeout() {
    // A server that keeps the connection up (it answers pings) but never answers the create or
    // load would otherwise hold every command of the request for good.
    auto token = std::make_shared<int>(0);
    // The token is the timer: once this method returns, the field holds the one strong reference,
    // so resetting or replacing it leaves the block with an expired weak one and the block does
    // nothing.
    sessionInitTimer_ = token;
    Weak weak = weak_from_this();
    std::weak_ptr<int> weakToken = token;
    const auto initId = sessionInitCommandId_;
    queue_->after(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kSessionInitTimeout)),
                  [weak, weakToken, initId] {
                      auto self = weak.lock();
                      auto token = weakToken.lock();
                      if (!self || !token || self->sessionInitTimer_ != token) return;
                      self->sessionInitTimer_.reset();
                      if (!self->isSessionInitState() || self->sessionInitCommandId_ != initId) return;
                      AFLog(3, kContext, "No reply to the assistant command {} after {:.0f} seconds",
                            initId.value_or("(none)"), kSessionInitTimeout);
                      self->_assistantFailedForReason(std::string("Timed out waiting for the assistant"),
                                                      Error::posix(60, "no reply to the assistant command"));
                  });
}

// A failed create or load either starts over on a new connection or goes to the delegate. Held
// commands are kept in the first case, for the next session, and dropped in the second.
void VLDSession::_assistantFailedForReason(const std::optional<std::string>& reason, const Error& error) {
    sessionInitTimer_.reset();
    // Zero means that no failure window is running. The first failure opens one, later ones are
    // measured from it, and a loaded assistant sets it back to zero.
    if (loadRetryStartTime_ == 0) loadRetryStartTime_ = now();
    // With failures at 100 s and 101 s and no retry shortly before them, the first has elapsed 0
    // and is retried; the second comes 1 s after that retry, less than the 2 s required, and is
    // reported.
    const double elapsed = now() - loadRetryStartTime_;
    // As with a failed connection, a failure within 2 s of the last retry is not retried again: a
    // server that fails every create or load at once would otherwise be reconnected to at once,
    // over and over, for the whole window.
    if (elapsed < kAssistantFailureWindow && now() - lastRetryTimeOnQueue_ >= kMinDelayedRetryInterval) {
        AFLog(4, kContext, "Failed loading/creating assistant {} elapsed time {:f}", reason.value_or("(none)"), elapsed);
        lastRetryTimeOnQueue_ = now();
        _resetServerConnection();
        // Set after the reset, which leaves the state at initial: a command arriving before the
        // block below runs is then held and does not start a connection of its own.
        state_ = State::retryWaiting;
        Weak weak = weak_from_this();
        queue_->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            AFLog(6, kContext, "Retrying after assistant failure");
            self->_startConnection();
        });
        return;
    }
    AFLog(3, kContext, "Assistant failure ({}). Limit reached, returning error", reason.value_or("(none)"));
    Error failure(kestros::af::kAFAssistantErrorDomain, kAssistantFailedErrorCode, reason.value_or(""));
    failure.setUnderlying(error);
    logAnalyticsEvent(kEventAssistantFailure, _generateAnalyticsContextWithError(failure));
    _clearLimbo();
    _delegateReceivedError(failure);
    // In this state the next command calls _startSession() and so tries the create or load again.
    state_ = State::connectionOpened;
}

// Reported from a fresh block, so the delegate is called after the current handler has finished
// changing the state and can call back into the session.
void VLDSession::_delegateReceivedError(const Error& error) {
    Weak weak = weak_from_this();
    queue_->async([weak, error] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->assistantSessionReceivedError(*self, error);
    });
}

// ---- reset and cancel ---------------------------------------------------------------------------------

void VLDSession::_resetServerConnectionSynchronously(bool synchronously, std::function<void()> completion) {
    // Returns what belongs to one connection to its starting value. Held and buffered commands are
    // left alone: the caller decides whether they are dropped, replayed or sent on the next
    // connection.
    state_ = State::initial;
    sessionInitTimer_.reset();
    if (serverConnection_) {
        // Taken off first, so that the cancelled connection has nobody to report to.
        serverConnection_->setDelegate({});
        serverConnection_->cancelSynchronously(synchronously, std::move(completion));
        // One of the connection's own handlers may still be running on its queue: the last
        // reference is dropped there, behind it, never under it.
        auto old = std::move(serverConnection_);
        const auto queue = old->queue();
        queue->async([old = std::move(old)]() mutable { old.reset(); });
    } else if (completion) {
        // Without a connection the completion runs right here, before this method has cleared the
        // remaining fields.
        completion();
    }
    serverConnection_.reset();
    currentConnectionType_.reset();
    currentConnectionURL_.reset();
    prefersWWAN_ = false;
    skipPeer_ = false;
    skipPeerError_.reset();
    _stopObservingEnabledBits();
    networkManager()->enableWiFiTimeout();
    if (auto d = delegate()) d->assistantSessionConnectionDidReset(*this);
}

// Gives up the outstanding work: nothing is replayed, and held commands that never went out are
// answered as not sent. The dormant queue is left as it is.
void VLDSession::_cancel(bool synchronously) {
    queue_->assertCurrent();
    sendBuffer_.clear();
    _clearLimbo();
    _resetServerConnectionSynchronously(synchronously, nullptr);
}

void VLDSession::cancel() { _cancel(false); }

void VLDSession::cancelSynchronously() { _cancel(true); }

void VLDSession::resetConnection() {
    queue_->assertCurrent();
    _resetServerConnection();
    _startConnection();
}

void VLDSession::setHasActiveRequest(bool active) {
    queue_->assertCurrent();
    aggregator().setHasActiveRequest(active);
    if (active != hasActiveRequest_) {
        hasActiveRequest_ = active;
        _serverConnection()->setSendPings(active);
        if (active) {
            requestStartTime_ = now();
        } else if (checkForWiFiTransitionOnRequestEnd_) {
            // A move to Wi-Fi put off during the request is looked at now. The flag is cleared
            // first, as the check may reset the connection.
            checkForWiFiTransitionOnRequestEnd_ = false;
            _recheckForWiFiTransition();
        }
    }
    // Done on each call with false, changed or not: a replay after the request's end would send
    // its commands again.
    if (!active) sendBuffer_.clear();
}

void VLDSession::getConnectionMetrics(std::function<void(std::shared_ptr<VLDConnectionMetrics>)> completion) {
    if (!completion) return;
    if (!serverConnection_) {
        completion(nullptr);
        return;
    }
    serverConnection_->getConnectionMetrics(std::move(completion));
}

// ---- connection start and policy ----------------------------------------------------------------------

void VLDSession::_startConnection() {
    if (auto d = delegate()) d->assistantSessionWillStartConnection(*this);
    _startConnectionPreferringWWAN(prefersWWAN_, skipPeer_, skipPeerError_);
    // The skip flags hold for one attempt and are cleared after use; prefersWWAN_ stays until the
    // next reset.
    skipPeer_ = false;
    skipPeerError_.reset();
    AFDiagnostics::sharedDiagnostics().logConnectionStart();
}

void VLDSession::_startConnectionPreferringWWAN(bool prefersWWAN, bool skipPeer, const std::optional<Error>& skipPeerError) {
    AFLog(6, kContext, "Starting connection");
    // The observer is added once for the session, as a reset does not clear the flag. Later
    // updates arrive without a new request from here.
    if (!dezuzuzuzAataRequested_) {
        dezuzuzuzAataRequested_ = true;
        auto& manager = VLDDezuzuzuzAataManager::sharedDataManager();
        manager.addObserver(std::weak_ptr<VLDDezuzuzuzAataManagerObserver>(weak_from_this()));
        manager.requestDezuzuzuzAataUpdate();
    }
    {
        auto host = kestros::net::Url::parse(account_->hostname());
        networkManager()->startMonitoringNetworkForHost(host ? host->host : account_->hostname(), queue_);
    }
    _observeEnabledBits();
    auto& connection = _serverConnection();
    connection->setAceHost(account_->aceHost());

    std::shared_ptr<VCOConnectionPolicy> policy;
    // A stored policy is used only with a date and a hostname, unexpired and made for the
    // account's present host. A failed check leaves policy null, which stands for the default
    // policy.
    const auto& policyInfo = account_->connectionPolicy();
    if (account_->needsDestruction()) {
        AFLog(6, kContext, "Account is being destroyed use default connection policy and clear our dns settings.");
        _unconfigureAllConnectionPolicies();
    } else if (!policyInfo) {
        AFLog(6, kContext, "No custom connection policy; using default");
    } else if (!account_->connectionPolicyDate()) {
        AFLog(4, kContext, "Connection policy has no expiration date; ignoring it");
    } else if (!account_->connectionPolicyHostname()) {
        AFLog(4, kContext, "Connection policy has no hostname; ignoring it");
    } else {
        auto built = VCOConnectionPolicy::initWithDictionary(*policyInfo);
        if (built) policy = *built;
        else AFLog(4, kContext, "Connection policy does not read: {}", built.error().description());
        if (policy) {
            const auto ttl = policy->timeToLive();
            // The server's time to live counts up to kMaxPolicyLifetime; a missing or longer one
            // gives that limit.
            const double lifetime = ttl && *ttl < kMaxPolicyLifetime ? *ttl : kMaxPolicyLifetime;
            // On the absolute clock, like the date stored with the policy when the server sent it.
            const double expiry = *account_->connectionPolicyDate() + lifetime;
            AFLog(6, kContext, "Connection policy will expire at {:.0f}", expiry);
            // Also set for a host that does not match. It keeps a policy failing both tests from
            // having its resolver entry removed twice.
            bool expired = false;
            if (expiry <= kestros::time::absoluteTime()) {
                AFLog(6, kContext, "Connection policy expired at {:.0f}; ignoring it", expiry);
                _unconfigureConnectionPolicy(policy);
                _cancelConnectionPolicyBlacklisting();
                expired = true;
            }
            if (*account_->connectionPolicyHostname() != account_->hostname()) {
                AFLog(6, kContext, "Connection policy hostname {} does not match account hostname {}; ignoring policy",
                      *account_->connectionPolicyHostname(), account_->hostname());
                if (!expired) _unconfigureConnectionPolicy(policy);
                expired = true;
            }
            if (expired) policy.reset();
        }
    }
    // While the policy is blacklisted or the account is being destroyed, the connection is not
    // given one here, and no resolver entry is written.
    if (!ignoreConnectionPolicy_ && !account_->needsDestruction()) {
        connection->setConnectionPolicy(policy);
        _configureConnectionPolicy(policy);
    }
    connection->setLanguageCode(languageCode());
    connection->setTimeout(kConnectionTimeout);
    connection->setPrefersWWAN(prefersWWAN);
    connection->setSkipPeer(skipPeer);
    connection->setSkipPeerError(skipPeerError);
    // Started last, with the settings in place. The state can follow the start, because the
    // connection's callbacks change the session in blocks on this queue, and those run after this
    // method.
    connection->start();
    state_ = State::connectionStarted;
}

namespace {

// The dynamic store's DNS entries are written and removed in order on one queue, so that a
// tear-down queued after a write always runs after it.
const kestros::dispatch::QueuePtr& dnsQueue() {
    static kestros::dispatch::QueuePtr queue = [] {
        return kestros::dispatch::Queue::createSerial("VLDSessionDNSQueue",
                                                      kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default));
    }();
    return queue;
}

// The store takes a key of the state domain naming one service; the service identifier comes
// from a setting, and one that would name another key (or none) is refused with the reason.
std::optional<std::string> checkDNSKey(const std::string& key) {
    // The size test comes before the subtraction: sizes are unsigned, and for a key shorter than
    // head plus /DNS the length would wrap around.
    const std::string head = std::string(kestros::net::kDynamicStoreDomainState) + "/Network/Service/";
    if (key.compare(0, head.size(), head) != 0 || key.size() < head.size() + 4 ||
        key.compare(key.size() - 4, 4, "/DNS") != 0)
        return "not a DNS entry key: " + key;
    const std::string service = key.substr(head.size(), key.size() - head.size() - 4);
    if (service.empty()) return std::string("no network service identifier");
    // Rejects spaces, control characters and slashes; a slash would add a part to the path and so
    // name another key.
    for (unsigned char c : service)
        if (c <= ' ' || c == '/' || c == 0x7f) return "unusable network service identifier \"" + service + "\"";
    return std::nullopt;
}

// Both return the store's error text, or none.
std::optional<std::string> writeDNSEntry(const std::string& key, const Value& value) {
    if (auto failure = checkDNSKey(key)) return failure;
    kestros::net::DynamicStore::setValue(key, value);
    return std::nullopt;
}

std::optional<std::string> removeDNSEntry(const std::string& key) {
    if (auto failure = checkDNSKey(key)) return failure;
    kestros::net::DynamicStore::removeValue(key);
    return std::nullopt;
}

}  // namespace

// SupplementalMatchDomains limits the resolver to names under the route's host, so other lookups
// keep the system's usual servers.
Value VLDCustomResolverEntry::dictionary() const {
    Dictionary entry;
    entry.set("ServerAddresses", Value::array({Value(address)}));
    entry.set("SupplementalMatchDomains", Value::array({Value(host)}));
    entry.set("ServerPort", Value(static_cast<int64_t>(port)));
    return entry;
}

std::optional<VLDCustomResolverEntry> VLDCustomResolverEntryForRoute(const VCOConnectionPolicyRoute& route,
                                                                     const std::string& suffix, const std::string& prefix,
                                                                     std::string* refusal) {
    auto refuse = [&](std::string why) -> std::optional<VLDCustomResolverEntry> {
        if (refusal) *refusal = std::move(why);
        return std::nullopt;
    };
    // None is returned in two ways: with refusal empty the route simply has no resolver to set up,
    // with text in it the route was refused and the caller logs why. Clearing it first keeps an
    // old reason from being read.
    if (refusal) refusal->clear();
    if (!route.resolver() || route.type() != std::string(VCOConnectionPolicyTypeCUSTOM_DNSValue)) return std::nullopt;
    // A route becomes a system-wide DNS entry: its host must lie in the trusted domain by
    // labels, or be an address of the trusted block, never just share a prefix or suffix.
    const auto host = route.host();
    if (!host || !(VLDIsHostUnderDomain(*host, suffix) || VLDIsIPv4AddressWithPrefix(*host, prefix)))
        return refuse("Skipping connection route with unacceptable host: " + host.value_or("(none)"));
    const std::string resolver = *route.resolver();
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t colon = resolver.find(':', start);
        parts.push_back(resolver.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    std::optional<std::string> address;
    int port = 0;
    if (parts.size() == 2) {
        address = parts[0];
        int v = 0;
        const char* end = parts[1].data() + parts[1].size();
        auto [ptr, ec] = std::from_chars(parts[1].data(), end, v);
        // The whole text must be a number from 1 to 65535: 53x stops before the end, 70000 is out
        // of range and an empty port does not parse. Each gives 0, which is refused below.
        port = ec == std::errc() && ptr == end && v > 0 && v <= 65535 ? v : 0;
    } else if (parts.size() == 1) {
        address = parts[0];
        port = VLDSession::kDefaultResolverPort;
    }
    if (!address || !VLDIsIPv4AddressWithPrefix(*address, prefix))
        return refuse("Could not parse a valid " + prefix + " IPv4 address from resolver string: " + resolver);
    if (port == 0) return refuse("Could not parse a valid port from resolver string: " + resolver);
    return VLDCustomResolverEntry{*host, *address, port};
}

void VLDSession::_configureConnectionPolicy(const std::shared_ptr<VCOConnectionPolicy>& policy) {
    if (!policy) return;
    const std::string suffix = VLDRouteHostDomainSuffix();
    const std::string prefix = VLDRouteResolverAddressPrefix();
    // One DNS key serves all routes, so the first usable route is written and the rest are not
    // looked at.
    for (const auto& route : policy->routes()) {
        std::string refusal;
        auto entry = VLDCustomResolverEntryForRoute(*route, suffix, prefix, &refusal);
        if (!entry) {
            if (!refusal.empty()) AFLog(4, kContext, "{}", refusal);
            continue;
        }
        AFLog(6, kContext, "Shiny new resolver");
        const std::string key = VLDCustomResolverDNSKey();
        Value value = entry->dictionary();
        dnsQueue()->async([key, value] {
            if (auto failure = writeDNSEntry(key, value))
                AFLog(4, kContext, "SHINY NEW RESOLVER: Error is {}", *failure);
            else
                AFLog(6, kContext, "SHINY NEW RESOLVER: Success key {} dict {}", key, value.description());
        });
        return;
    }
}

// The entry's key does not depend on the route, so one removal is enough once a route with a
// resolver and a host is found.
void VLDSession::_unconfigureConnectionPolicy(const std::shared_ptr<VCOConnectionPolicy>& policy) {
    if (!policy) return;
    for (const auto& route : policy->routes()) {
        if (!route->resolver() || !route->host()) continue;
        const std::string key = VLDCustomResolverDNSKey();
        dnsQueue()->async([key] {
            if (auto failure = removeDNSEntry(key)) AFLog(4, kContext, "SHINY NEW RESOLVER: Tear down error is {}", *failure);
        });
        return;
    }
}

// Works without a policy at hand, so it also removes an entry left by a policy that is no longer
// stored.
void VLDSession::_unconfigureAllConnectionPolicies() {
    const std::string key = VLDCustomResolverDNSKey();
    dnsQueue()->async([key] {
        if (auto failure = removeDNSEntry(key)) AFLog(4, kContext, "SHINY NEW RESOLVER: Tear down all error is {}", *failure);
    });
    _cancelConnectionPolicyBlacklisting();
}

// Makes _startConnectionPreferringWWAN() leave the policy out until the timer fires. A call while
// the policy is already ignored returns at once, so repeated errors do not extend the interval.
void VLDSession::_scheduleConnectionPolicyBlacklisting() {
    if (ignoreConnectionPolicy_) return;
    ignoreConnectionPolicySource_.reset();
    AFLog(6, kContext, "Scheduling Connection Policy blacklisting");
    auto token = std::make_shared<int>(0);
    ignoreConnectionPolicySource_ = token;
    Weak weak = weak_from_this();
    std::weak_ptr<int> weakToken = token;
    queue_->after(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kPolicyBlacklistingInterval)),
                  [weak, weakToken] {
                      auto self = weak.lock();
                      auto token = weakToken.lock();
                      if (!self || !token) return;  // cancelled
                      AFLog(6, kContext, "Connection Policy blacklisting timeout fired.");
                      if (self->ignoreConnectionPolicySource_ == token) {
                          self->ignoreConnectionPolicySource_.reset();
                          self->ignoreConnectionPolicy_ = false;
                      }
                  });
    ignoreConnectionPolicy_ = true;
}

void VLDSession::_cancelConnectionPolicyBlacklisting() {
    if (!ignoreConnectionPolicySource_) return;
    AFLog(6, kContext, "Canceling Connection Policy Blacklisting timer");
    ignoreConnectionPolicySource_.reset();
    ignoreConnectionPolicy_ = false;
}

// ---- connection callbacks ----------------------------------------------------------------------------

// Taken on the calling thread, while the connection is surely alive. An address could belong to
// another connection by the time the queue runs; the owner of a weak reference cannot.
std::weak_ptr<VLDVeloraConnection> VLDSession::identity(VLDVeloraConnection* connection) {
    return connection ? connection->weak_from_this() : std::weak_ptr<VLDVeloraConnection>();
}

namespace {
template <class A, class B>
bool sameOwner(const A& a, const B& b) {
    // Neither orders before the other exactly when both share one control block. This also works
    // for weak pointers whose object is gone, and takes no reference.
    return !a.owner_before(b) && !b.owner_before(a);
}
}  // namespace

bool VLDSession::isCurrent(const std::weak_ptr<VLDVeloraConnection>& caller) const {
    // An object that is gone cannot be the current connection, as serverConnection_ would keep it
    // alive.
    if (!serverConnection_ || caller.expired()) return false;
    return sameOwner(caller, serverConnection_);
}

// True during the delay before a retry, when the failed connection is still the current one but
// its error has been dealt with.
bool VLDSession::isRetired(const std::weak_ptr<VLDVeloraConnection>& caller) const {
    return !retiredConnection_.expired() && !caller.expired() && sameOwner(caller, retiredConnection_);
}

void VLDSession::veloraConnectionWillStartWithConnectionType(VLDVeloraConnection*,
                                                             const std::shared_ptr<VLDConnectionType>& type) {
    AFLog(6, kContext, "{} connectionType={}", __func__, type ? type->description() : std::string("(none)"));
    Weak weak = weak_from_this();
    queue_->async([weak, type] {
        auto self = weak.lock();
        if (self && type && type->canUseWiFiDirectly()) self->networkManager()->disableWiFiTimeout();
    });
}

void VLDSession::veloraConnectionDidOpenWithConnectionType(VLDVeloraConnection* connection,
                                                           const std::shared_ptr<VLDConnectionType>& type,
                                                           const std::optional<std::string>& routeId, double delay) {
    if (type) AFDiagnostics::sharedDiagnostics().logConnectionOpenWithConnectionType(type->diagnosticConnectionType());
    std::optional<std::string> policyId;
    // Read here, on the calling thread, and passed into the block as a value, so the block does
    // not touch the connection.
    if (connection)
        if (auto policy = connection->connectionPolicy()) policyId = policy->policyId();
    Dictionary context;
    if (policyId) context.set("policyId", Value(*policyId));
    if (routeId) context.set("routeId", Value(*routeId));
    context.set("delay", Value(delay));
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(kEventConnectionOpened, Value(context));
    Weak weak = weak_from_this();
    queue_->async([weak, caller = identity(connection), type, routeId, delay, policyId] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(caller)) return;
        self->_registerForSleepNotification();
        // The type is stored before _connectionOpened(), which reads it for the aggregator and for
        // the create or load command. The delegate hears of the opening before those commands go
        // out.
        self->currentConnectionType_ = type;
        if (auto d = self->delegate())
            d->assistantSessionDidOpenConnectionWithPolicyIdRouteIdConnectionDelay(*self, policyId, routeId, delay);
        self->_connectionOpened();
    });
}

void VLDSession::veloraConnectionDidReceiveAceObject(VLDVeloraConnection* connection, const AceObjectPtr& object) {
    Weak weak = weak_from_this();
    queue_->async([weak, caller = identity(connection), object] {
        auto self = weak.lock();
        // Objects queued by a connection that was replaced in the meantime are dropped.
        if (!self || !self->isCurrent(caller)) return;
        AFLog(7, kContext, "Received object {}", object ? object->description() : std::string("(none)"));
        self->_handleAceObject(object, true);
    });
}

void VLDSession::veloraConnectionDidClose(VLDVeloraConnection* connection) {
    Weak weak = weak_from_this();
    queue_->async([weak, caller = identity(connection), connection] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(caller)) return;
        AFLog(6, kContext, "Connection closed {}", static_cast<const void*>(connection));
        // A connection closes after reporting its error; once that error is being retried, the
        // close is the same failure and must not fail the request it is retrying.
        if (self->isRetired(caller)) {
            AFLog(6, kContext, "Ignoring the close of a connection whose failure is being retried");
            return;
        }
        // With no request running a close is ordinary: no error is reported, and the next
        // inopportunistic command opens a connection.
        if (!self->hasActiveRequest_) {
            self->_unregisterForSleepNotification();
            self->_clearLimbo();
            self->_resetServerConnection();
            return;
        }
        AFLog(3, kContext, "Connection closed with active request, treating as error");
        self->_veloraConnectionDidEncounterError(Error(kestros::af::kAFAssistantErrorDomain, kConnectionClosedErrorCode),
                                                 nullptr);
    });
}

void VLDSession::veloraConnectionDidEncounterError(VLDVeloraConnection* connection, const Error& error,
                                                   const std::shared_ptr<VLDAceConnectionAnalysisInfo>& analysisInfo) {
    Weak weak = weak_from_this();
    queue_->async([weak, caller = identity(connection), connection, error, analysisInfo] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(caller)) return;
        AFLog(3, kContext, "{} {} {}", "_veloraConnection:didEncounterError:analysisInfo:", static_cast<const void*>(connection),
              error.description());
        self->_veloraConnectionDidEncounterError(error, analysisInfo);
    });
}

// Handles an error in this order: metrics, the stored policy, a redirect on internal builds, then
// retry or give up. The metrics come first because both endings reset the connection whose type
// and state they describe.
void VLDSession::_veloraConnectionDidEncounterError(const Error& error,
                                                    const std::shared_ptr<VLDAceConnectionAnalysisInfo>& info) {
    networkManager()->enableWiFiTimeout();

    // Metrics.
    Value context = _generateAnalyticsContextWithError(error);
    // The analysis info belongs to the failed connection itself and is added over the session's
    // own values where it has any.
    if (info) {
        std::optional<Value> typeName, url, sendBuffer;
        if (info->connectionType())
            if (auto n = VLDConnectionTechnologyGetName(info->connectionType()->technology())) typeName = Value(*n);
        url = optionalString(info->connectionURL());
        if (info->sendBufferSize()) sendBuffer = Value(*info->sendBufferSize());
        context = copyWith(context, {{"connectionType", typeName},
                                     {"connectionURL", url},
                                     {"interfaceIndex", Value(static_cast<int64_t>(info->interfaceIndex()))},
                                     {"sendBufferSize", sendBuffer},
                                     {"wwanPreferred", Value(info->wwanPreferred())}});
    }
    // Relies on the order of State's values: a failure up to connectionOpened means no session was
    // under way and counts as a failed connection, a later one as a drop. A timeout counts as a
    // failure in any state.
    if (isTimeout(error) || state_ <= State::connectionOpened) {
        if (currentConnectionType_) aggregator().setConnectionType(currentConnectionType_->aggregatorConnectionType());
        aggregator().connectionDidFail();
        logAnalyticsEvent(isTimeout(error) ? kEventConnectionTimedOut : kEventConnectionFailed, context);
    } else {
        aggregator().connectionDidDrop();
        logAnalyticsEvent(kEventConnectionDropped, context);
    }

    if (suggestsPolicyReset(error)) {
        AFLog(4, kContext, "Error suggests bad connection policy; reverting to factory policy.");
        // Date and hostname go too, as they describe the policy. With none stored, the next
        // attempt runs on the default, and there is nothing left to blacklist.
        account_->setConnectionPolicy(std::nullopt);
        account_->setConnectionPolicyDate(std::nullopt);
        account_->setConnectionPolicyHostname(std::nullopt);
        account_->save();
        _cancelConnectionPolicyBlacklisting();
    }
    // On an edge connection a method timeout or an HTTP 503 puts the policy aside for a while.
    // This comes before the retry below, whose new connection then goes without it.
    const bool serviceUnavailable =
        currentConnectionType_ && currentConnectionType_->isEdge() && error.domain() == VLDVeloraConnectionErrorDomain &&
        (error.code() == kVLDVeloraConnectionErrorMethodTimeout || httpStatus(error) == 503);
    if (serviceUnavailable) _scheduleConnectionPolicyBlacklisting();

    const auto type = info ? info->connectionType() : nullptr;
    if (isRedirect(error) && kestros::device::isInternalBuild()) {
        const auto target = error.stringInfo(VLDVeloraConnectionHTTPRedirectValueKey);
        const std::string current = currentConnectionURL_ ? currentConnectionURL_->text : std::string();
        auto& preferences = VLDPreferences::sharedPreferences();
        // A target equal to the current URL, or one with a redirect of its own, could send the
        // session round in a circle, so it is not stored and the error takes the ordinary path.
        if (!target || *target == current || preferences.redirectForServerURLString(*target)) {
            AFLog(3, kContext, "Ignoring redirect {} for {}", target.value_or("(none)"), current);
        } else {
            AFLog(4, kContext, "Got redirect {} for {}", *target, current);
            // _connectionURL() finds the entry when the retry makes its connection.
            preferences.setRedirect(*target, current);
            preferences.synchronize();
            _retryForFailedConnection(type, error);
            Weak weak = weak_from_this();
            queue_->async([weak, error] {
                auto self = weak.lock();
                if (!self) return;
                if (auto d = self->delegate()) d->assistantSessionWillRetryOnError(*self, error);
            });
            return;
        }
    }

    bool retry = vld_isRetryableConnectionError(error) && _shouldRetry();
    // The delegate has a say once the session is active; earlier failures are retried without
    // asking.
    if (retry && state_ == State::active)
        if (auto d = delegate()) retry = d->assistantSessionShouldAttemptRetry(*this);
    auto analyse = [&](auto perform) {
        if (info) perform(info->connectionURL(), info->interfaceIndex(), info->sendBufferSize(), info->wwanPreferred());
    };
    if (!retry) {
        if (hasActiveRequest_) {
            bool visible = false;
            if (auto d = delegate()) visible = d->assistantSessionShouldLogVisibleRequestFailure(*this, error);
            if (visible) analyse(VLDNetworkAnalyzer::performRequestAnalysisForURL);
            else analyse(VLDNetworkAnalyzer::performAnalysisForURL);
        }
        _clearLimbo();
        _resetServerConnection();
        _delegateReceivedError(error);
        return;
    }
    analyse(VLDNetworkAnalyzer::performAnalysisForURL);
    _retryForFailedConnection(type, error);
    Weak weak = weak_from_this();
    queue_->async([weak, error] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->assistantSessionWillRetryOnError(*self, error);
    });
}

bool VLDSession::_shouldRetry() const {
    // Needs a running request or a session not yet active, a time inside the retry window and 2 s
    // since the last retry. With a request begun at 100 s and a retry at 101 s, a failure at 102 s
    // is not retried, while one at 104 s may be.
    const double t = now();
    return (hasActiveRequest_ || state_ < State::active) && t - requestStartTime_ < kRetryWindow &&
           t - lastRetryTimeOnQueue_ >= kMinDelayedRetryInterval;
}

namespace {
bool hasCellularData() {
    auto answer = kestros::device::copyAnswer("HasBaseband");
    return answer && answer->isBool() && answer->boolValue();
}
}  // namespace

void VLDSession::_retryForFailedConnection(const std::shared_ptr<VLDConnectionType>& type, const Error& error) {
    // Read before the reset drops the connection. A retry moves to cellular when the failed
    // attempt was on neither cellular nor multipath and had not asked for cellular, so two
    // attempts in a row do not both insist on it.
    const bool failedPreferredWWAN = serverConnection_ && serverConnection_->prefersWWAN();
    const bool wwanOrMPTCP = type && (type->technology() == VLDConnectionType::kMPTCP || type->isWWAN());
    const bool prefersWWAN = !failedPreferredWWAN && !wwanOrMPTCP && hasCellularData();
    const bool skipPeer = boolInfo(error, VLDVeloraConnectionShouldSkipLKSOnNextAttemptKey);
    std::optional<Error> skipPeerError;
    if (skipPeer) skipPeerError = error;
    const double delay = error.isPosix(55) || error.isPosix(54) ? kRetryDelay : 0;
    // Every retry, at once or delayed, keeps the next one 2 s away: a server that cannot be
    // reached fails each new connection at once, and retrying that at once again would spin on
    // the queue for the whole window; the failure goes to the delegate instead.
    lastRetryTimeOnQueue_ = now();
    AFLog(6, kContext, "Retrying after {:f} seconds, now {:f} error {}", now() - requestStartTime_, now(), error.description());
    if (delay == 0) {
        _reallyRetryPreferringWWAN(prefersWWAN, skipPeer, skipPeerError);
        return;
    }
    // Marks the connection so that its close during the wait is ignored. It stays the current one
    // until the retry or the failure below resets it.
    retiredConnection_ = serverConnection_;
    Weak weak = weak_from_this();
    std::weak_ptr<VLDVeloraConnection> failed = serverConnection_;
    queue_->after(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(delay)),
                  [weak, failed, error, prefersWWAN, skipPeer, skipPeerError] {
                      auto self = weak.lock();
                      if (!self) return;
                      // Asked again, as the request may have ended during the wait.
                      // lastRetryTimeOnQueue_ was set when the wait began, so this passes only if
                      // kRetryDelay is no shorter than kMinDelayedRetryInterval.
                      bool go = self->_shouldRetry();
                      if (go && self->state_ >= State::active)
                          if (auto d = self->delegate()) go = d->assistantSessionShouldAttemptRetry(*self);
                      if (go) {
                          self->_reallyRetryPreferringWWAN(prefersWWAN, skipPeer, skipPeerError);
                          return;
                      }
                      // Still on the failed connection, which now says nothing more: the failure
                      // is the answer after all.
                      if (self->serverConnection_ && !failed.expired() && sameOwner(failed, self->serverConnection_)) {
                          self->_clearLimbo();
                          self->_resetServerConnection();
                          self->_delegateReceivedError(error);
                      }
                  });
}

// Moves the work to a new connection. Commands that restore the state go first, and the first of
// them starts the connection; the buffered ones follow when the old connection has been cancelled.
void VLDSession::_reallyRetryPreferringWWAN(bool prefersWWAN, bool skipPeer, const std::optional<Error>& skipPeerError) {
    isAttemptingRetry_ = true;
    AFLog(6, kContext, "{}", "_reallyRetryPreferringWWAN:skipPeer:skipPeerError:");
    aggregator().beginSessionRetryPreferringWWAN(prefersWWAN);
    const Commands buffered = std::exchange(sendBuffer_, {});
    _clearLimbo(&buffered);
    Weak weak = weak_from_this();
    auto queue = queue_;
    // The completion may run on another queue or, without a connection, right here. The extra hop
    // puts the replay behind the rest of this method in both cases.
    _resetServerConnectionSynchronously(false, [weak, queue, buffered] {
        queue->async([weak, buffered] {
            if (auto self = weak.lock()) self->_replayBufferedCommands(buffered);
        });
    });
    // Set after the reset, which clears all three, and before a command starts the connection that
    // uses them.
    prefersWWAN_ = prefersWWAN;
    skipPeer_ = skipPeer;
    skipPeerError_ = skipPeerError;
    if (auto d = delegate())
        if (auto restore = d->assistantSessionCommandsToRestoreStateOnNewConnection(*this))
            for (const auto& command : *restore) sendCommand(command, false);
}

// Gives the commands new identifiers while keeping their links: a start with aceId A becomes X,
// and a later command with refId A then refers to X. For a start, the delegate learns of the
// change and a rollback naming A goes out ahead of it, so the server hears of the old attempt's
// end first.
void VLDSession::_replayBufferedCommands(const Commands& commands) {
    std::map<std::string, std::string> renamed;
    auto rename = [&](const std::string& old) {
        auto it = renamed.find(old);
        if (it != renamed.end()) return it->second;
        return renamed.emplace(old, VLDCreateUUIDString()).first->second;
    };
    for (const auto& command : commands) {
        if (const auto old = command->aceId()) {
            const std::string fresh = rename(*old);
            command->setAceId(fresh);
            if (VCOCast<VCOStartRequest>(command) || VCOCast<VCOSStartSpeech>(command)) {
                if (auto d = delegate()) d->assistantSessionDidChangeRequestIdFromToId(*this, *old, fresh);
                auto rollback = VCORollbackRequest::create();
                rollback->setRequestId(*old);
                sendCommand(rollback, false);
            }
        }
        if (const auto ref = command->refId()) command->setRefId(rename(*ref));
        sendCommand(command, false);
    }
}

// ---- Wi-Fi transitions ---------------------------------------------------------------------------------

void VLDSession::networkManagerNonWWANDidBecomeAvailable(VLDNetworkManager*) {
    // A move to Wi-Fi concerns an open connection on cellular; in other cases there is nothing to
    // switch.
    if (state_ < State::connectionOpened || !currentConnectionType_ || !currentConnectionType_->isWWAN()) return;
    if (!hasActiveRequest_) {
        bool restart = false;
        if (auto d = delegate()) restart = d->assistantSessionShouldRestartConnectionOnWiFi(*this);
        if (restart) {
            AFLog(6, kContext, "WiFi became available and we're not on a request restarting connection");
            _resetServerConnection();
            _startConnection();
            return;
        }
    }
    // Reached during a request, which must not lose its connection, and also when the delegate
    // declined; either way the question is put again when a request ends.
    AFLog(6, kContext, "We're in a request, we'll check for a wifi transition afterward");
    checkForWiFiTransitionOnRequestEnd_ = true;
}

void VLDSession::networkManagerLostNonWWANConnectivity(VLDNetworkManager*) {
    if (!checkForWiFiTransitionOnRequestEnd_) return;
    AFLog(6, kContext, "Clearing flag to switch to WiFi on request end");
    // Wi-Fi went away again before the request ended, so the switch would lead nowhere.
    checkForWiFiTransitionOnRequestEnd_ = false;
}

void VLDSession::_recheckForWiFiTransition() {
    AFLog(6, kContext, "Rechecking for wifi transition");
    // Things may have changed since the flag was set, so the state, the connection type and the
    // delegate are all asked anew.
    if (state_ != State::active || !currentConnectionType_ || !currentConnectionType_->isWWAN()) return;
    AFLog(6, kContext, "Asking delegate if we should restart on wifi");
    auto d = delegate();
    if (d && d->assistantSessionShouldRestartConnectionOnWiFi(*this)) {
        AFLog(6, kContext, "Switching to WiFi on request end");
        _resetServerConnection();
        _startConnection();
    }
}

// ---- assistant data ------------------------------------------------------------------------------------

void VLDSession::eagerlyFetchDezuzuzuzAata() {
    AFLog(6, kContext, "{}", __func__);
    VLDDezuzuzuzAataManager::sharedDataManager().requestDezuzuzuzAataUpdate();
}

void VLDSession::beginUpdatingDezuzuzuzAata() {
    queue_->assertCurrent();
    if (shouldSendDezuzuzuzAata_) return;
    shouldSendDezuzuzuzAata_ = true;
    // A session already under way gets the data now; otherwise _startSession() sends it. An
    // assistant being created has no data yet, so no anchor is given and everything goes.
    if ((isSessionInitState() || state_ == State::active) && cachedDezuzuzuzAata_)
        _sendDezuzuzuzAataChangedSinceAnchor(state_ == State::createAssistant ? std::nullopt : account_->lastDezuzuzuzAataAnchor(),
                                             std::nullopt);
}

void VLDSession::dezuzuzuzAataManagerDidUpdateDezuzuzuzAata(VLDDezuzuzuzAataManager&,
                                                            const std::shared_ptr<VCOSetDezuzuzuzAata>& data) {
    if (!data) return;
    auto copy = std::static_pointer_cast<VCOSetDezuzuzuzAata>(data->copy());
    if (!copy) return;
    Weak weak = weak_from_this();
    queue_->async([weak, copy] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(6, kContext, "Got updated assistant data!");
        // Asked before the data is stored, since storing it ends the wait.
        const bool wasWaiting = self->_waitingForDezuzuzuzAata();
        self->cachedDezuzuzuzAata_ = copy;
        // Without a session the data is just stored; _startSession() picks it up.
        if (!self->isSessionInitState() && self->state_ != State::active) return;
        // The server asked for the data earlier: the reply carries its request's identifier, and
        // no anchor, so data sent before does not suppress it.
        if (self->dezuzuzuzAataRefId_) {
            auto refId = std::exchange(self->dezuzuzuzAataRefId_, std::nullopt);
            self->_sendDezuzuzuzAataChangedSinceAnchor(std::nullopt, refId);
        } else if (self->shouldSendDezuzuzuzAata_) {
            // Compared with what went out last: an anchor still waiting for the load's
            // confirmation is newer than the one in the account.
            self->_sendDezuzuzuzAataChangedSinceAnchor(
                self->pendingDezuzuzuzAataAnchor_ ? self->pendingDezuzuzuzAataAnchor_ : self->account_->lastDezuzuzuzAataAnchor(),
                std::nullopt);
        }
        // The data has been dealt with by now, so held commands may follow. If the assistant is
        // not loaded yet, they stay held and in limbo until it is.
        if (wasWaiting) {
            AFLog(6, kContext, "Sending pending commands after SAD update");
            self->_sendPendingCommands();
            if (self->state_ == State::active) {
                AFLog(6, kContext, "Session is active, clearing limbo now.");
                self->_clearLimbo();
            }
        }
    });
}

void VLDSession::_sendDezuzuzuzAataChangedSinceAnchor(const std::optional<std::string>& anchor,
                                                      const std::optional<std::string>& refId) {
    const auto stored = VLDPreferences::sharedPreferences().languageCode();
    // Without a supported language neither the data nor an anchor moves, so the same data is still
    // due at a later session start.
    if (!VLDIsLanguageSupported(languageCode())) {
        if (!stored) AFLog(3, kContext, "Language code is null. Try setting the language for example with \"voxctl setLanguage en-US\".");
        else AFLog(3, kContext, "Not sending SAD because we have an unsupported language code {} {}", languageCode(), *stored);
        return;
    }
    if (!cachedDezuzuzuzAata_) return;
    const auto dataAnchor = cachedDezuzuzuzAata_->anchor();
    AFLog(6, kContext, "generated setDezuzuzuzAata anchor {} (previous anchor {})", dataAnchor.value_or("(none)"),
          anchor.value_or("(none)"));
    // Anchors name a version of the data: the same anchor on both sides means that the server has
    // it. Two missing anchors also compare equal and send nothing.
    if (anchor == dataAnchor) {
        AFLog(6, kContext, "Assistant Data matches, not sending {}", dataAnchor.value_or("(none)"));
        return;
    }
    // A fresh command each time: the cached record stays as the manager built it.
    auto data = std::static_pointer_cast<VCOSetDezuzuzuzAata>(cachedDezuzuzuzAata_->copy());
    data->setAceId(std::nullopt);
    data->setRefId(refId);
    _sendServerCommand(data);
    // In an active session the anchor counts as delivered at once. During the start it waits in
    // pendingDezuzuzuzAataAnchor_ until the assistant is loaded, as a failed start would leave the
    // account claiming data the server lacks.
    if (state_ == State::active) {
        account_->setLastDezuzuzuzAataAnchor(dataAnchor);
        account_->save();
    } else {
        pendingDezuzuzuzAataAnchor_ = dataAnchor;
    }
}

// ---- dormancy --------------------------------------------------------------------------------------------

void VLDSession::_setDormantWithStyle(int style) {
    // Style 0 wakes the session, 1 makes it dormant, and 2 also asks the network manager for fast
    // dormancy. Asking for the condition it is already in does nothing.
    if (dormant_ == (style != 0)) return;
    if (style == 0) {
        // Cleared before the sends, since sendCommand() would otherwise put the commands back in
        // the dormant queue. They go out as inopportunistic, so they start a connection if none is
        // there.
        dormant_ = false;
        AFLog(6, kContext, "Sending pending dormant commands now that the session is no longer dormant");
        const auto held = std::exchange(dormantQueue_, {});
        for (const auto& command : held) sendCommand(command, false);
        return;
    }
    dormant_ = true;
    if (serverConnection_) serverConnection_->setSendPings(false);
    if (style == 2) networkManager()->forceFastDormancy();
}

void VLDSession::_pendDormantCommand(const AceObjectPtr& command) { dormantQueue_.push_back(command); }

void VLDSession::setDormant(bool dormant) {
    queue_->assertCurrent();
    _setDormantWithStyle(dormant ? 2 : 0);
}

void VLDSession::preheatAndMakeQuiet(bool quiet) {
    queue_->assertCurrent();
    AFLog(7, kContext, "{} {}", __func__, quiet);
    if (state_ == State::initial) {
        // A quiet preheat goes dormant straight after the start: when the connection opens,
        // dormant_ turns the state to openedDormant, and no session starts until a command wakes
        // it.
        _startConnection();
        if (quiet) _setDormantWithStyle(1);
        return;
    }
    if (dormant_ && !quiet) _setDormantWithStyle(0);
}

// ---- language, switches, sleep -------------------------------------------------------------------------------

void VLDSession::_languageCodeChanged() {
    // The code is part of create and load, so a connection already made is replaced. Held commands
    // are not cleared and go out in the new session.
    languageCode_.reset();
    (void)languageCode();
    if (serverConnection_) {
        _resetServerConnection();
        _startConnection();
    }
}

void VLDSession::_observeEnabledBits() {
    // One observer at a time. A reset removes it and the next start adds it again, so the switches
    // are watched while there is a connection.
    if (enabledBitsObserver_.valid()) return;
    Weak weak = weak_from_this();
    enabledBitsObserver_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        VLDPreferencesEnabledBitsDidChangeNotification, nullptr, [weak](const kestros::notify::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            AFLog(6, kContext, "{}", "_enabledBitsChanged");
            self->queue_->async([weak] {
                if (auto again = weak.lock()) again->_enabledBitsChanged();
            });
        });
}

void VLDSession::_stopObservingEnabledBits() {
    if (!enabledBitsObserver_.valid()) return;
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(enabledBitsObserver_);
    enabledBitsObserver_ = {};
}

void VLDSession::_enabledBitsChanged() {
    const auto mode = connectionModeFromEnabledState();
    // No restart for an unchanged mode. When both switches go off, the mode is forgotten but the
    // connection stays.
    if (connectionMode_ && connectionMode_ == mode) return;
    connectionMode_ = mode;
    if (mode && serverConnection_) {
        _resetServerConnection();
        _startConnection();
    }
}

void VLDSession::_registerForSleepNotification() {
    if (ioConnect_) return;
    Weak weak = weak_from_this();
    auto registration = kestros::device::registerForSystemPower(queue_, [weak](uint32_t type, int64_t id) {
        if (auto self = weak.lock()) self->_powerChangedMessageType(type, id);
    });
    if (!registration) {
        AFLog(3, kContext, "Could not register for power notifications: {}", registration.error().description());
        return;
    }
    ioConnect_ = *registration;
}

void VLDSession::_unregisterForSleepNotification() {
    if (!ioConnect_) return;
    auto status = kestros::device::deregisterForSystemPower(ioConnect_);
    if (!status) {
        AFLog(3, kContext, "Error deregistering for power notifications {}", status.error().code());
        // The registration is kept when removing it failed, so a later call tries again.
        return;
    }
    ioConnect_.reset();
}

void VLDSession::_powerChangedMessageType(uint32_t messageType, int64_t notificationId) {
    if (messageType != kestros::device::kIOMessageCanSystemSleep && messageType != kestros::device::kIOMessageSystemWillSleep)
        return;
    AFLog(6, kContext, "Canceling connection due to power change notification {}",
          messageType == kestros::device::kIOMessageCanSystemSleep ? "can sleep" : "will sleep");
    // Taken before cancel(), which calls the delegate, so the answer goes to the registration the
    // message came from.
    auto connection = ioConnect_;
    cancel();
    // Answered last: the system may go to sleep once it has the answer, and the cancelling should
    // have been asked for by then.
    if (connection) (void)kestros::device::allowPowerChange(connection, notificationId);
}
