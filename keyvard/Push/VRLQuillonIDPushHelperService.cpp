#include "keyvard/Push/VRLQuillonIDPushHelperService.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/KeyvardURLBag.h"
#include "keyvard/UI/VRLAuthenticationUILiaison.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/base/Singleton.h"
#include "kestros/location/Geocoder.h"
#include "kestros/qpc/Activity.h"
#include "kestros/qpc/Api.h"
#include "kestros/time/Clock.h"

namespace keyvard {

namespace {

using kestros::plist::Value;
namespace acct = kestros::account;
namespace net = kestros::net;
namespace qpc = kestros::qpc;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;

std::mutex gSharedMutex;
std::shared_ptr<VRLQuillonIDPushHelperService>* gShared = nullptr;  // kept to process exit

std::string hexText(const net::PushToken& token) {
    std::string out;
    out.reserve(token.size() * 2);
    char byte[3];
    for (uint8_t b : token) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        out += byte;
    }
    return out;
}

// A connection as the log shows it: its environment, never its token.
std::string connectionText(const std::shared_ptr<net::PushConnection>& c) {
    return c ? "<QPNConnection env=" + c->environment() + ">" : std::string("(null)");
}

bool runningInRecovery() {
    return std::getenv("__OSINSTALL_ENVIRONMENT") != nullptr || std::getenv("__VRLSYNCBUBBLE") != nullptr;
}

}  // namespace

VRLPushNotificationAnswer VRLPushNotificationAnswerFromResponse(uint32_t responseFlags) {
    switch (responseFlags & 3) {
        case 0: return VRLPushNotificationAnswer::Accepted;
        case 3: return VRLPushNotificationAnswer::Removed;
        default: return VRLPushNotificationAnswer::Declined;
    }
}

std::shared_ptr<VRLQuillonIDPushHelperService> VRLQuillonIDPushHelperService::sharedService() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) {
        gShared = new std::shared_ptr<VRLQuillonIDPushHelperService>();
        kestros::registerSingletonReset([] { resetSharedServiceForTests(); });
    }
    if (!*gShared) *gShared = std::shared_ptr<VRLQuillonIDPushHelperService>(new VRLQuillonIDPushHelperService());
    return *gShared;
}

void VRLQuillonIDPushHelperService::resetSharedServiceForTests() {
    std::shared_ptr<VRLQuillonIDPushHelperService> old;
    {
        std::lock_guard lock(gSharedMutex);
        if (gShared) old = std::exchange(*gShared, nullptr);
    }
    if (!old) return;
    qpc::qpc_activity_unregister(kVRLHeartbeatActivity);
    std::lock_guard lock(old->_apsConnectionLock);
    if (old->_apsConnection) old->_apsConnection->shutdown();
}

VRLQuillonIDPushHelperService::VRLQuillonIDPushHelperService()
    : _accountManager(VRLAccountManager::sharedInstance()),
      _heartbeatQueue(Queue::createSerial("com.quillon.vrl.heartbeat", Queue::global(Priority::Utility))),
      // The settings app opened at the page, through the platform's application launcher, as the
      // UI liaison opens it.
      _settingsURLOpener(VRLAuthenticationUILiaison::defaultURLOpener()) {}

VRLQuillonIDPushHelperService::~VRLQuillonIDPushHelperService() {
    std::lock_guard lock(_apsConnectionLock);
    if (_apsConnection) {
        _apsConnection->setDelegate({});
        _apsConnection->shutdown();
    }
}

std::shared_ptr<net::PushConnection> VRLQuillonIDPushHelperService::makeConnectionLocked(const std::string& environment) {
    auto connection = net::PushConnection::create(environment, kVRLPushDelegatePort, Queue::main());
    connection->setDelegate(std::weak_ptr<net::PushConnectionDelegate>(shared_from_this()));
    connection->setEnabledTopics({kVRLPushTopic});
    return connection;
}

std::shared_ptr<net::PushConnection> VRLQuillonIDPushHelperService::connection() const {
    std::lock_guard lock(_apsConnectionLock);
    return _apsConnection;
}

std::string VRLQuillonIDPushHelperService::activeEnvironment() const {
    std::lock_guard lock(_apsConnectionLock);
    return _activeQPNEnvironment;
}

void VRLQuillonIDPushHelperService::start() {
    if (runningInRecovery()) {
        VRL_LOG(kVRLLogNotice, "We are running in recovery. Leaving QPN alone.");
        return;
    }
    {
        std::lock_guard lock(_apsConnectionLock);
        if (_apsConnection) {
            VRL_LOG(kVRLLogError, "VRLQuillonIDPushHelperService has already established a connection to QPN!");
        } else {
            std::string environment = net::kPushEnvironmentProduction;
            auto wanted = currentURLBag().stringAtKey(acct::VRLURLBagKeyQPNEnvironment);
            if (wanted && net::isValidPushEnvironment(*wanted)) environment = *wanted;
            else VRL_LOG(kVRLLogNotice, "Server did not provide a valid QPN environment. Falling back to prod.");
            _activeQPNEnvironment = environment;
            _apsConnection = makeConnectionLocked(environment);
        }
    }
    VRL_LOG(kVRLLogNotice, "Registering for QPC activity: %s...", kVRLHeartbeatActivity);
    std::weak_ptr<VRLQuillonIDPushHelperService> weak = weak_from_this();
    qpc::qpc_activity_register(kVRLHeartbeatActivity, qpc::qpc_activity_check_in_criteria(),
                               [weak](qpc::qpc_activity_t activity) {
                                   auto self = weak.lock();
                                   if (!self) return;
                                   const auto state = qpc::qpc_activity_get_state(activity);
                                   if (state == qpc::QPC_ACTIVITY_STATE_RUN) {
                                       VRL_LOG(kVRLLogNotice,
                                               "QPC activity says that it's time run the liveness check-ins!");
                                       self->_performHeartbeatCheckInIfNecessary();
                                   } else {
                                       VRL_LOG(kVRLLogNotice, "QPC activity registration complete. State: %@.", state);
                                   }
                               });
}

void VRLQuillonIDPushHelperService::_performHeartbeatCheckInIfNecessary() {
    // The flag lives in memory only and starts false; only an unlock (lock state 0) sets it. A
    // restarted daemon thus waits for the wearer's next unlock before it checks in again: a device
    // lying unused does not tell the server it is in use.
    if (!acct::VRLDevice::currentDevice()->hasBeenUnlockedSinceLastCheckIn()) {
        VRL_LOG(kVRLLogNotice, "Current device has not been unlocked since last check-in. Skipping!");
        return;
    }
    auto accounts = _accountManager ? _accountManager->allVeriloAccounts() : std::vector<VRLAccountRef>{};
    if (accounts.empty()) {
        VRL_LOG(kVRLLogError, "We do not have any Tessary accounts to check in with.");
        return;
    }
    _ensureDesiredQPNEnvironmentIsInUse();
    auto token = _publicQPNToken();
    VRLQuillonIDCheckInHelperService::sharedService()->performLivenessCheckInForAccounts(
        accounts, token ? std::optional<std::string>(hexText(*token)) : std::nullopt);
}

void VRLQuillonIDPushHelperService::_ensureDesiredQPNEnvironmentIsInUse() {
    auto wanted = currentURLBag().stringAtKey(acct::VRLURLBagKeyQPNEnvironment);
    if (!wanted) {
        VRL_LOG(kVRLLogDebug, "Server is not providing an QPN env override.");
        return;
    }
    std::lock_guard lock(_apsConnectionLock);
    if (*wanted == _activeQPNEnvironment) {
        VRL_LOG(kVRLLogDebug, "Current QPN env matches server preference. %@", *wanted);
        return;
    }
    VRL_LOG(kVRLLogNotice, "Active QPN env (%@) does not match server-requested env (%@).", _activeQPNEnvironment,
            *wanted);
    if (!net::isValidPushEnvironment(*wanted)) {
        VRL_LOG(kVRLLogError, "The server requested env (%@) is not valid!", *wanted);
        return;
    }
    // Where start never made a connection (the installer, the sync bubble) none is made here.
    if (!_apsConnection) return;
    VRL_LOG(kVRLLogNotice, "Shutting down QPN connection with env %@...", _activeQPNEnvironment);
    _apsConnection->setDelegate({});
    _apsConnection->shutdown();
    VRL_LOG(kVRLLogNotice, "Starting new QPN connection with env %@...", *wanted);
    _apsConnection = makeConnectionLocked(*wanted);
    _activeQPNEnvironment = *wanted;
}

std::optional<net::PushToken> VRLQuillonIDPushHelperService::_publicQPNToken() {
    auto current = connection();
    if (!current) return std::nullopt;
    if (auto token = current->publicToken()) return token;
    // A new token is told on the main queue: waiting there would only ever time out.
    if (Queue::main()->isCurrent()) {
        VRL_LOG(kVRLLogNotice, "No QPN public token at the moment for connection %@. Not waiting on the main queue.",
                connectionText(current));
        return std::nullopt;
    }
    VRL_LOG(kVRLLogNotice, "No QPN public token at the moment for connection %@. Waiting for a new one...",
            connectionText(current));
    // A signal left from an earlier token (or from the connection this one replaced) ends a wait
    // without a token; such a wait goes on until the 30 seconds are over.
    const int64_t deadline =
        kestros::time::monotonicNanoseconds() +
        std::chrono::duration_cast<std::chrono::nanoseconds>(kVRLPushTokenWait).count();
    std::optional<net::PushToken> token;
    while (true) {
        const int64_t left = deadline - kestros::time::monotonicNanoseconds();
        if (left <= 0 || !_apsTokenSemaphore.wait(std::chrono::nanoseconds(left))) break;
        current = connection();
        token = current ? current->publicToken() : std::nullopt;
        if (token) break;
    }
    VRL_LOG(kVRLLogNotice, "Wait for QPN public token is over!");
    current = connection();
    if (!token) token = current ? current->publicToken() : std::nullopt;
    if (!token)
        VRL_LOG(kVRLLogError, "QPN connection %@ still returned nil for -publicToken!", connectionText(current));
    return token;
}

void VRLQuillonIDPushHelperService::didReceivePublicToken(const net::PushToken&) {
    _apsTokenSemaphore.signal();
    // The heartbeat may wait for the token of a connection it replaces; it does so on its own
    // queue so that the main queue, which delivers that token, stays free.
    std::weak_ptr<VRLQuillonIDPushHelperService> weak = weak_from_this();
    _heartbeatQueue->async([weak] {
        if (auto self = weak.lock()) self->_performHeartbeatCheckInIfNecessary();
    });
}

void VRLQuillonIDPushHelperService::registerForPushesWithAccount(const VRLAccountRef& account,
                                                                 VRLCheckInCompletion completion) {
    qpc::qpc_transaction_begin();
    _ensureDesiredQPNEnvironmentIsInUse();
    auto self = shared_from_this();
    Queue::global(Priority::Utility)->async([self, account, completion = std::move(completion)]() mutable {
        auto token = self->_publicQPNToken();
        VRLQuillonIDCheckInHelperService::sharedService()->performLivenessCheckInForAccount(
            account, token ? std::optional<std::string>(hexText(*token)) : std::nullopt,
            [completion = std::move(completion)](bool success, std::optional<kestros::Error> error) {
                if (completion) completion(success, std::move(error));
                qpc::qpc_transaction_end();
            });
    });
}

void VRLQuillonIDPushHelperService::didReceiveIncomingMessage(const net::PushMessage& message) {
    auto manager = _accountManager;
    VRLPushMessageFacts facts;
    facts.hasTessaryAccount = [manager](const std::string& altDSID) {
        return manager && manager->veriloAccountWithAltDSID(altDSID) != nullptr;
    };
    facts.hasNimbrelAccount = [manager](const std::string& altDSID) {
        return manager && manager->NimbrelAccountForAltDSID(altDSID) != nullptr;
    };
    facts.isProtectedWithPasscode = [] { return acct::VRLDevice::currentDevice()->isProtectedWithPasscode(); };
    auto verdict = VRLCheckIncomingPushMessage(message, facts);
    for (const auto& line : verdict.log) VRL_LOG(line.level, "%@", line.text);

    switch (verdict.action) {
        case VRLPushMessageVerdict::Action::Drop:
            return;
        case VRLPushMessageVerdict::Action::TearDownNotification:
            _tearDownNotificationWithID(verdict.message->previousTransactionID);
            return;
        case VRLPushMessageVerdict::Action::ShowNotification:
            break;
    }
    auto account = manager->veriloAccountWithAltDSID(verdict.message->altDSID);
    auto self = shared_from_this();
    const uint64_t sequence = verdict.message->command == kVRLPushCommandLoginCode ? ++_loginCodeArrivals : 0;
    // Shown off the main queue: showing waits for the place name and the shell.
    Queue::global(Priority::UserInteractive)->async([self, m = std::move(*verdict.message), account, sequence] {
        const VRLPushAlert& a = *m.alert;
        self->_showNotificationWithID(m.transactionID, a.title, a.body, a.secondaryTitle, a.secondaryBody,
                                      a.defaultButtonTitle, a.alternateButtonTitle, a.silent, m.command, m.eventDetails,
                                      account, [self, m, account](VRLPushNotificationAnswer answer) {
                                          self->handleAnswer(answer, m, account);
                                      },
                                      sequence);
    });
}

void VRLQuillonIDPushHelperService::handleAnswer(VRLPushNotificationAnswer answer, const VRLPushMessage& message,
                                                 const VRLAccountRef& account) {
    if (answer == VRLPushNotificationAnswer::Removed) {
        VRL_LOG(kVRLLogNotice, "Notification torn down by server!");
        return;
    }
    _notifyServerAboutUserResponseToPushMessageWithID(message.transactionID, message.command, account);
    if (answer == VRLPushNotificationAnswer::Accepted) {
        _performCommand(message.command, account, message);
    } else if (message.command == kVRLPushCommandLoginCode) {
        _promptForChangePasswordForAccount(account);
    } else {
        VRL_LOG(kVRLLogNotice, "User dimissed notification. Nothing further to do.");
    }
}

void VRLQuillonIDPushHelperService::_performCommand(uint64_t command, const VRLAccountRef& account,
                                                    const VRLPushMessage& message) {
    switch (command) {
        case kVRLPushCommandLoginCode:
            _generateLoginCodeForAccount(account, message);
            break;
        case kVRLPushCommandTrustedDevices:
        case kVRLPushCommandTrustedDevicesAgain:
            _showTrustedDevicesForAccount(account);
            break;
        case kVRLPushCommandPasswordReset:
        case kVRLPushCommandPasswordResetWithoutNimbrel:
            _startPasswordResetFlowForAccount(account);
            break;
        case kVRLPushCommandRepairAccount:
            _startRepairFlowForAccount(account);
            break;
        default:
            VRL_LOG(kVRLLogNotice, "No action to be done for push command %@.", command);
            break;
    }
}

void VRLQuillonIDPushHelperService::_notifyServerAboutUserResponseToPushMessageWithID(const std::string& transactionID,
                                                                                     uint64_t command,
                                                                                     const VRLAccountRef& account) {
    VRL_LOG(kVRLLogNotice, "Will notify Tessary about notification response...");
    auto url = currentURLBag()._urlAtKey(acct::VRLURLBagKeyNotificationAckURL);
    if (!url) {
        VRL_LOG(kVRLLogError, "No URL to notify Tessary of user response!");
        return;
    }
    acct::VRLURLRequest request(*url);
    request.setHTTPMethod("POST");
    request.vrl_addDeviceIDHeader();
    request.vrl_addClientInfoHeader();
    auto altDSID = _accountManager && account ? _accountManager->altDSIDForAccount(account) : std::nullopt;
    auto heartbeatToken = altDSID ? _accountManager->hearbeatTokenForAccount(account) : std::nullopt;
    if (altDSID && heartbeatToken) request.vrl_addAuthorizationHeaderWithHeartbeatToken(*heartbeatToken, *altDSID);
    const Value body = Value::dictionary(
        {{"Header", Value::dictionary({})},
         {"Request", Value::dictionary({{"txnid", Value(transactionID)}, {"cmd", Value::integer(command)}})}});
    if (auto status = request.vrl_setBodyWithParameters(body); !status.ok()) {
        VRL_LOG(kVRLLogError, "Failed to notify server about notification response. Error: %@", status.error());
        return;
    }
    qpc::qpc_transaction_begin();
    acct::VRLURLSession::sharedSession().beginDataTaskWithRequest(
        request, [](std::optional<kestros::plist::Bytes>, acct::VRLHTTPURLResponsePtr response,
                    std::optional<kestros::Error> error) {
            if (error)
                VRL_LOG(kVRLLogError, "Failed to notify server about notification response. Error: %@", *error);
            else
                VRL_LOG(kVRLLogNotice, "HTTP status code of server response to notification of user response: %@",
                        response ? response->statusCode() : 0);
            qpc::qpc_transaction_end();
        });
}

}  // namespace keyvard
