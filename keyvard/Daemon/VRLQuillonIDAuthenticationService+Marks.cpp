// The service's thin operations on stored accounts: in-use marks (the last service to let go of
// an account signs it out at the server and removes it), check-ins and sign-out reports.

#include <mutex>
#include <string_view>
#include <utility>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "keyvard/Push/VRLQuillonIDCheckInHelperService.h"
#include "keyvard/Push/VRLQuillonIDPushHelperService.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/dispatch/Group.h"

namespace keyvard {

namespace {

Error errorWithCode(int64_t code) { return account::vrl_errorWithCode(code); }

// The stored account an operation for internal clients works on: checks the client's access and
// finds the account by its Quillon ID, logging as the calling operation. On a refusal it completes
// the call and answers null.
AccountPtr internalClientsAccount(const ClientPtr& client, std::string_view caller, const std::string& quillonID,
                                  account::VRLBoolCompletion& completion) {
    if (!client || !client->hasInternalAccess()) {
        VRL_LOG_AS(caller, kVRLLogError, "Internal access entitlement required but missing!");
        completion(false, errorWithCode(account::VRLErrorNotEntitled));
        return nullptr;
    }
    if (quillonID.empty()) {
        completion(false, errorWithCode(account::VRLErrorMissingQuillonID));
        return nullptr;
    }
    auto manager = VRLAccountManager::sharedInstance();
    auto found = manager ? manager->veriloAccountWithQuillonID(quillonID) : nullptr;
    if (!found) {
        VRL_LOG_AS(caller, kVRLLogError, "No Tessary account for Quillon ID: %@", quillonID);
        completion(false, errorWithCode(account::VRLErrorNoUsableAccount));
        return nullptr;
    }
    return found;
}

}  // namespace

void VRLQuillonIDAuthenticationService::setQuillonIDWithAltDSID(std::string altDSID, bool inUse, int32_t service,
                                                                account::VRLBoolCompletion completion) {
    if (altDSID.empty()) {
        VRL_LOG(kVRLLogError, "No altDSID was provided.");
        completion(false, errorWithCode(account::VRLErrorMissingAltDSID));
        return;
    }
    auto manager = VRLAccountManager::sharedInstance();
    auto found = manager ? manager->veriloAccountWithAltDSID(altDSID) : nullptr;
    if (!found) {
        VRL_LOG(kVRLLogError, "No existing Tessary account for altDSID %@", altDSID);
        completion(false, errorWithCode(account::VRLErrorNoUsableAccount));
        return;
    }
    _setVeriloAccount(found, inUse, service, std::move(completion));
}

void VRLQuillonIDAuthenticationService::setQuillonIDWithDSID(int64_t dsid, bool inUse, int32_t service,
                                                             account::VRLBoolCompletion completion) {
    // The interface carries a missing DSID as 0; no account has that DSID.
    if (dsid == 0) {
        VRL_LOG(kVRLLogError, "No DSID was provided.");
        completion(false, errorWithCode(account::VRLErrorMissingDSID));
        return;
    }
    auto manager = VRLAccountManager::sharedInstance();
    auto found = manager ? manager->veriloAccountWithDSID(plist::Value::integer(dsid)) : nullptr;
    if (!found) {
        VRL_LOG(kVRLLogError, "No existing Tessary account for DSID %@", dsid);
        completion(false, errorWithCode(account::VRLErrorNoUsableAccount));
        return;
    }
    _setVeriloAccount(found, inUse, service, std::move(completion));
}

void VRLQuillonIDAuthenticationService::_setVeriloAccount(AccountPtr veriloAccount, bool inUse, int32_t service,
                                                          BoolCompletion completion) {
    if (!_client || !(_client->hasInternalAccess() || _client->hasPrivateAccess() || _client->hasWriteAccess())) {
        VRL_LOG(kVRLLogError, "Internal/Private/Write access entitlement required but missing!");
        completion(false, errorWithCode(account::VRLErrorNotEntitled));
        return;
    }
    if (service == 0) {
        VRL_LOG(kVRLLogError, "Service type %@ is not valid.", service);
        completion(false, errorWithCode(account::VRLErrorInvalidServiceType));
        return;
    }
    VRL_LOG(kVRLLogNotice, "Marking service %@ as %@ using account %@.", service, inUse ? "" : "not", veriloAccount);
    auto manager = VRLAccountManager::sharedInstance();
    if (!manager) {
        completion(false, errorWithCode(account::VRLErrorNoUsableAccount));
        return;
    }
    manager->setAccount(veriloAccount, inUse, service);
    try {
        auto remaining = manager->servicesUsingAccount(veriloAccount);
        auto store = manager->store();
        if (!remaining || remaining->empty()) {
            VRL_LOG(kVRLLogNotice, "Global signout.");
            VRLQuillonIDCheckInHelperService::sharedService()->reportFinalSignOutEventForAccount(
                veriloAccount, [store, veriloAccount, completion](bool, std::optional<Error>) {
                    // The account goes whatever the server made of the report.
                    VRL_LOG(kVRLLogNotice, "Removing unusued Tessary account %@...", veriloAccount);
                    try {
                        store->removeAccount(veriloAccount, [veriloAccount, completion](bool removed,
                                                                                        std::optional<Error> error) {
                            if (removed)
                                VRL_LOG(kVRLLogNotice, "Successfully removed account %@.", veriloAccount);
                            else
                                VRL_LOG(kVRLLogError, "Failed to remove account %@. Error: %@", veriloAccount, error);
                            completion(true, std::nullopt);
                        });
                    } catch (const account::VRLAccountStoreException& e) {
                        // A store that throws has not removed anything: unlike a failed removal,
                        // that is the caller's failure.
                        VRL_LOG(kVRLLogError, "Exception caught: %@", e.error());
                        account::VRLErrorUserInfo info;
                        info.other = e.userInfo();
                        completion(false, account::vrl_errorWithCode(account::VRLErrorAccountStoreException, info));
                    }
                });
            return;
        }
        auto self = shared_from_this();
        store->saveVerifiedAccount(veriloAccount, [self, veriloAccount, inUse, service, completion](
                                                      bool saved, std::optional<Error> error) {
            if (saved)
                VRL_LOG(kVRLLogDebug, "Successfully updated account %@.", veriloAccount);
            else
                VRL_LOG(kVRLLogError, "Failed to update account %@. Error: %@", veriloAccount, error);
            if (inUse) {
                completion(saved, error);
                return;
            }
            VRLQuillonIDCheckInHelperService::sharedService()->reportSignOutEventForService(service, veriloAccount,
                                                                                           completion);
        });
    } catch (const account::VRLAccountStoreException& e) {
        VRL_LOG(kVRLLogError, "Exception caught: %@", e.error());
        account::VRLErrorUserInfo info;
        info.other = e.userInfo();
        completion(false, account::vrl_errorWithCode(account::VRLErrorAccountStoreException, info));
    }
}

void VRLQuillonIDAuthenticationService::checkInWithAuthenticationServerForQuillonID(std::string quillonID,
                                                                                    account::VRLBoolCompletion completion) {
    VRL_LOG(kVRLLogNotice, "Asked for check in with Tessary for Quillon ID: %@", quillonID);
    auto found = internalClientsAccount(_client, __PRETTY_FUNCTION__, quillonID, completion);
    if (!found) return;
    VRLQuillonIDPushHelperService::sharedService()->registerForPushesWithAccount(found, std::move(completion));
}

void VRLQuillonIDAuthenticationService::reportSignOutForQuillonID(std::string quillonID, int32_t service,
                                                                  account::VRLBoolCompletion completion) {
    VRL_LOG(kVRLLogNotice, "Asked to report signout from service %@ for Quillon ID: %@", service, quillonID);
    auto found = internalClientsAccount(_client, __PRETTY_FUNCTION__, quillonID, completion);
    if (!found) return;
    auto checkIn = VRLQuillonIDCheckInHelperService::sharedService();
    if (service != 0) checkIn->reportSignOutEventForService(service, found, std::move(completion));
    else checkIn->reportFinalSignOutEventForAccount(found, std::move(completion));
}

void VRLQuillonIDAuthenticationService::reportSignOutForAllQuillonIDsWithCompletion(account::VRLBoolCompletion completion) {
    VRL_LOG(kVRLLogNotice, "Asked to report signout for all Quillon IDs");
    if (!_client || !_client->hasWriteAccess()) {
        VRL_LOG(kVRLLogError, "Internal write access entitlement required but missing!");
        completion(false, errorWithCode(account::VRLErrorNotEntitled));
        return;
    }
    auto manager = VRLAccountManager::sharedInstance();
    auto accounts = manager ? manager->allVeriloAccounts() : std::vector<AccountPtr>{};
    if (accounts.empty()) {
        VRL_LOG(kVRLLogNotice, "No Tessary accounts to sign out");
        completion(true, std::nullopt);
        return;
    }
    struct Outcome {
        std::mutex m;
        bool failed = false;
        std::optional<Error> lastError;
    };
    auto outcome = std::make_shared<Outcome>();
    kestros::dispatch::Group group;
    auto checkIn = VRLQuillonIDCheckInHelperService::sharedService();
    for (const auto& each : accounts) {
        group.enter();
        checkIn->reportFinalSignOutEventForAccount(each, [each, outcome, group](bool success,
                                                                                std::optional<Error> error) mutable {
            if (success) {
                VRL_LOG(kVRLLogNotice, "Sign out succeeded for account %@", each);
            } else {
                VRL_LOG(kVRLLogError, "Sign out failed for account %@ with error: %@", each, error);
                std::lock_guard lock(outcome->m);
                outcome->failed = true;
                outcome->lastError = error;
            }
            group.leave();
        });
    }
    group.wait();
    std::lock_guard lock(outcome->m);
    completion(!outcome->failed, outcome->failed ? outcome->lastError : std::nullopt);
}

}  // namespace keyvard
