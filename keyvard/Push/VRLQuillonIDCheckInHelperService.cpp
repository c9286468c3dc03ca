#include "keyvard/Push/VRLQuillonIDCheckInHelperService.h"

#include <mutex>
#include <utility>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/KeyvardURLBag.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/plist/Value.h"

namespace keyvard {

namespace {

using kestros::plist::Value;
namespace acct = kestros::account;

std::mutex gSharedMutex;
std::shared_ptr<VRLQuillonIDCheckInHelperService>* gShared = nullptr;  // kept to process exit

}  // namespace

std::shared_ptr<VRLQuillonIDCheckInHelperService> VRLQuillonIDCheckInHelperService::sharedService() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) {
        gShared = new std::shared_ptr<VRLQuillonIDCheckInHelperService>();
        kestros::registerSingletonReset([] { resetSharedServiceForTests(); });
    }
    if (!*gShared) *gShared = std::shared_ptr<VRLQuillonIDCheckInHelperService>(new VRLQuillonIDCheckInHelperService());
    return *gShared;
}

void VRLQuillonIDCheckInHelperService::resetSharedServiceForTests() {
    std::lock_guard lock(gSharedMutex);
    if (gShared) gShared->reset();
}

VRLQuillonIDCheckInHelperService::VRLQuillonIDCheckInHelperService()
    : _checkInQueue(kestros::dispatch::Queue::createSerial(kVRLCheckInQueueLabel)),
      _accountManager(VRLAccountManager::sharedInstance()),
      _currentDevice(acct::VRLDevice::currentDevice()) {}

std::optional<std::string> VRLQuillonIDCheckInHelperService::_serverFriendlyNameForService(int32_t serviceType) {
    switch (serviceType) {
        case 1: return "nimbrel";
        case 2: return "melodelstore";
        case 3: return "marvesta";
        case 4: return "notarel";
        case 5: return "visoral";
        case 6: return "zindora";
        default: return std::nullopt;
    }
}

void VRLQuillonIDCheckInHelperService::queueCheckIn(const VRLAccountRef& account, std::optional<std::string> pushToken,
                                                    std::string event, VRLCheckInCompletion completion) {
    auto self = shared_from_this();
    _checkInQueue->async([self, account, pushToken = std::move(pushToken), event = std::move(event),
                          completion = std::move(completion)]() mutable {
        self->_postCheckInDataToTessaryWithAccount(account, std::move(pushToken), event, std::move(completion));
    });
}

void VRLQuillonIDCheckInHelperService::performLivenessCheckInForAccount(const VRLAccountRef& account,
                                                                        std::optional<std::string> pushToken,
                                                                        VRLCheckInCompletion completion) {
    queueCheckIn(account, std::move(pushToken), kVRLCheckInEventLiveness, std::move(completion));
}

void VRLQuillonIDCheckInHelperService::performLivenessCheckInForAccounts(const std::vector<VRLAccountRef>& accounts,
                                                                         std::optional<std::string> pushToken) {
    auto self = shared_from_this();
    kestros::dispatch::Group group;
    for (const auto& account : accounts) {
        VRL_LOG(kVRLLogNotice, "Performing liveness check-in with account: %@", account);
        // Each job holds the check-in queue until the server answered, so a batch goes out
        // strictly one check-in after the other.
        group.async(_checkInQueue, [self, account, pushToken] {
            auto done = std::make_shared<kestros::dispatch::Semaphore>(0);
            self->_postCheckInDataToTessaryWithAccount(
                account, pushToken, kVRLCheckInEventLiveness,
                [account, done](bool success, std::optional<kestros::Error> error) {
                    if (success)
                        VRL_LOG(kVRLLogNotice, "Liveness check-in succeeded for account %@.", account);
                    else
                        VRL_LOG(kVRLLogError, "Liveness check-in failed for account %@ with error: %@", account, error);
                    done->signal();
                });
            done->wait();
        });
    }
    group.wait();
}

void VRLQuillonIDCheckInHelperService::reportFinalSignOutEventForAccount(const VRLAccountRef& account,
                                                                         VRLCheckInCompletion completion) {
    VRL_LOG(kVRLLogDebug, "Reporting global signout to Tessary for %@", account);
    queueCheckIn(account, std::nullopt, kVRLCheckInEventSignOutAll, std::move(completion));
}

void VRLQuillonIDCheckInHelperService::reportSignOutEventForService(int32_t serviceType, const VRLAccountRef& account,
                                                                    VRLCheckInCompletion completion) {
    VRL_LOG(kVRLLogDebug, "Reporting signout for service %@ with account %@", serviceType, account);
    auto name = _serverFriendlyNameForService(serviceType);
    if (!name) {
        VRL_LOG(kVRLLogError, "Invalid service %@ for reporting", serviceType);
        completion(false, acct::vrl_errorWithCode(acct::VRLErrorInvalidServiceType));
        return;
    }
    queueCheckIn(account, std::nullopt, std::string(kVRLCheckInEventSignOutPrefix) + *name, std::move(completion));
}

void VRLQuillonIDCheckInHelperService::_postCheckInDataToTessaryWithAccount(const VRLAccountRef& account,
                                                                           std::optional<std::string> pushToken,
                                                                           const std::string& event,
                                                                           VRLCheckInCompletion completion) {
    auto url = currentURLBag()._urlAtKey(acct::VRLURLBagKeyCheckInURL);
    if (!url) {
        completion(false, acct::vrl_errorWithCode(acct::VRLErrorMissingURL));
        return;
    }
    auto altDSID = _accountManager && account ? _accountManager->altDSIDForAccount(account) : std::nullopt;
    if (!altDSID) {
        VRL_LOG(kVRLLogError, "Verilo account altDSID is missing.");
        completion(false, acct::vrl_errorWithCode(acct::VRLErrorMissingAltDSID));
        return;
    }
    auto heartbeatToken = _accountManager->hearbeatTokenForAccount(account);
    if (!heartbeatToken) {
        completion(false, acct::vrl_errorWithCode(acct::VRLErrorNoHeartbeatToken));
        return;
    }

    acct::VRLURLRequest request(*url);
    request.setHTTPMethod("POST");
    request.vrl_addDeviceIDHeader();
    request.vrl_addClientInfoHeader();
    request.vrl_addAuthorizationHeaderWithHeartbeatToken(*heartbeatToken, *altDSID);

    const auto& device = _currentDevice;
    kestros::plist::Dictionary entries;
    auto put = [&entries](const char* key, const std::optional<std::string>& value) {
        if (value) entries.set(key, *value);
    };
    entries.set("ut", 1);
    entries.set("event", event);
    put("sn", device->serialNumber());
    put("imei", device->IMEI());
    put("dn", device->name());
    put("ptkn", pushToken);
    if (event == kVRLCheckInEventLiveness && !pushToken) {
        VRL_LOG(kVRLLogError, "No push token available for check-in!");
        entries.set("noptkn", true);
    }
    put("meid", device->MEID());
    put("iccid", device->ICCID());
    put("dc", device->color());
    put("dec", device->enclosureColor());
    put("pn", device->phoneNumber());
    put("loc", device->locale());
    if (event != kVRLCheckInEventSignOutAll) {
        auto marks = _accountManager->servicesUsingAccount(account);
        if (marks && !marks->empty()) {
            std::vector<Value> names;
            for (int64_t service : *marks) {
                if (service < INT32_MIN || service > INT32_MAX) continue;
                if (auto name = _serverFriendlyNameForService(int32_t(service))) names.emplace_back(*name);
            }
            Value list = Value::array(std::move(names));
            VRL_LOG(kVRLLogNotice, "Posting active services as: %@", list);
            entries.set("services", list);
        }
    }
    const Value body = Value::dictionary({{"Header", Value::dictionary({})}, {"Request", entries.freeze()}});
    if (auto status = request.vrl_setBodyWithParameters(body); !status.ok()) {
        completion(false, acct::vrl_errorWithCode(acct::VRLErrorRequestFailed, {std::nullopt, status.error(), {}}));
        return;
    }

    acct::VRLURLSession::sharedSession().beginDataTaskWithRequest(
        request, [device, completion = std::move(completion)](std::optional<kestros::plist::Bytes>,
                                                              acct::VRLHTTPURLResponsePtr response,
                                                              std::optional<kestros::Error> error) {
            // Whatever the outcome: heartbeats wait for the next unlock before checking in again.
            device->setHasBeenUnlockedSinceLastCheckIn(false);
            if (error) {
                VRL_LOG(kVRLLogError, "Check-in request failed! Error: %@", *error);
                completion(false, error);
                return;
            }
            const int status = response ? response->statusCode() : 0;
            VRL_LOG(kVRLLogNotice, "Check-in completed with HTTP status code: %@", status);
            if (status == 200) completion(true, std::nullopt);
            else completion(false, acct::vrl_errorWithCode(acct::VRLErrorRequestFailed));
        });
}

}  // namespace keyvard
