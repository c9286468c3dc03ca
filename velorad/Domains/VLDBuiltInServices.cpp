#include "velorad/Domains/VLDBuiltInServices.h"

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/vco/VCOClasses.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

namespace {

constexpr const char* kViewServiceBundleIdentifier = "com.quillon.VeloraViewService";

kestros::Error assistantError(int64_t code, std::string description) {
    return kestros::Error(kestros::af::kAFAssistantErrorDomain, code, std::move(description));
}

// This system has no account store: no accounts and no permission entry.
class NoMicroblogAccounts : public VLDMicroblogAccountStore {
public:
    size_t accountCount() override { return 0; }
    std::optional<bool> permissionForBundle(const std::string&) override { return std::nullopt; }
    void fetchCredential(std::function<void(std::optional<kestros::plist::Value>, std::optional<kestros::Error>)> done) override {
        if (done) done(std::nullopt, assistantError(kVLDCredentialUnavailableErrorCode, "Credentials cannot be fetched"));
    }
};

}  // namespace

// ---- microblog ----------------------------------------------------------------------------------------

VLDTwitterService::VLDTwitterService() : store_(std::make_shared<NoMicroblogAccounts>()) {}

std::vector<std::string> VLDTwitterService::domains() const { return {VCOMicroblogGroupIdentifier}; }

std::vector<std::string> VLDTwitterService::commandsForDomain(const std::string& domain) const {
    if (domain != VCOMicroblogGroupIdentifier) return {};
    return {VCOMicroblogGetTwitterCredentialClassIdentifier};
}

void VLDTwitterService::setAccountStore(std::shared_ptr<VLDMicroblogAccountStore> store) {
    std::lock_guard l(m_);
    store_ = store ? std::move(store) : std::make_shared<NoMicroblogAccounts>();
}

void VLDTwitterService::handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) {
    auto request = command ? VCOCast<VCOMicroblogGetTwitterCredential>(command) : nullptr;
    if (!request) {
        if (reply) reply(nullptr, std::nullopt);
        return;
    }
    std::shared_ptr<VLDMicroblogAccountStore> store;
    {
        std::lock_guard l(m_);
        store = store_;
    }
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default)->async([request, store, reply] {
        AFLog(6, AFLogContext::Service, "Got credential request {}", request->description());
        AFLog(6, AFLogContext::Service, "effective bundle id {}", kViewServiceBundleIdentifier);
        // A permission in a server command is only read: the server may not grant the daemon's
        // bundle access to the user's accounts.
        if (auto permission = request->userPermission(); permission && !permission->empty())
            AFLog(4, AFLogContext::Service, "Setting permission {} is not taken from the server; the user's own choice stands",
                  *permission);
        const size_t accounts = store->accountCount();
        const auto entry = store->permissionForBundle(kViewServiceBundleIdentifier);
        AFLog(6, AFLogContext::Service, "Got Permission Info {}", entry ? (*entry ? "YES" : "NO") : "(null)");
        const auto refId = request->aceId();
        auto answer = [refId](const char* permission, std::shared_ptr<VCOMicroblogTwitterCredential> credential = nullptr) {
            if (!credential) credential = VCOMicroblogTwitterCredential::create();
            credential->setPersonalizationPermission(permission);
            auto result = VCOMicroblogSocialCredentialResult::create();
            result->setCredential(credential);
            result->setRefId(refId);
            return result;
        };
        if (accounts > 0 && entry.value_or(false)) {
            store->fetchCredential([reply, answer](std::optional<kestros::plist::Value> credential, std::optional<kestros::Error> error) {
                if (!reply) return;
                if (credential && !error) {
                    // The fetched credential itself goes to the server, marked allowed.
                    std::shared_ptr<VCOMicroblogTwitterCredential> fetched;
                    if (auto made = AceObject::newAceObjectWithDictionary(*credential))
                        fetched = VCOCast<VCOMicroblogTwitterCredential>(*made);
                    if (fetched) {
                        reply(answer(VCOMicroblogPersonalizationPermissionAllowedValue, fetched), std::nullopt);
                        return;
                    }
                    AFLog(4, AFLogContext::Service, "Dropping a fetched credential that is no microblog credential");
                    reply(nullptr, assistantError(kVLDCredentialUnavailableErrorCode, "No credential"));
                    return;
                }
                reply(nullptr, error ? error : assistantError(kVLDCredentialUnavailableErrorCode, "No credential"));
            });
            return;
        }
        const char* permission = accounts == 0 ? VCOMicroblogPersonalizationPermissionNoLoginValue
                                 : entry       ? VCOMicroblogPersonalizationPermissionDeniedValue
                                               : VCOMicroblogPersonalizationPermissionNotDeterminedValue;
        if (reply) reply(answer(permission), std::nullopt);
    });
}

// ---- home automation -------------------------------------------------------------------------------------

std::vector<std::string> VLDDomiloService::domains() const { return {VCOHAGroupIdentifier}; }

std::vector<std::string> VLDDomiloService::commandsForDomain(const std::string& domain) const {
    if (domain != VCOHAGroupIdentifier) return {};
    return {VCOHACommandClassIdentifier};
}

void VLDDomiloService::setClientFactory(ClientFactory factory) {
    std::lock_guard l(m_);
    factory_ = std::move(factory);
}

std::shared_ptr<VLDHomeAutomationClient> VLDDomiloService::_client() {
    std::lock_guard l(m_);
    if (!client_ && factory_) client_ = factory_();
    return client_;
}

bool VLDDomiloService::hasClient() {
    std::lock_guard l(m_);
    return client_ != nullptr;
}

void VLDDomiloService::preheat() { (void)_client(); }

void VLDDomiloService::resetExternalResources() {
    std::lock_guard l(m_);
    client_.reset();
}

void VLDDomiloService::handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) {
    auto client = _client();
    auto haCommand = command ? VCOCast<VCOHACommand>(command) : nullptr;
    if (!client || !haCommand) {
        if (reply) reply(nullptr, assistantError(kVLDHomeAutomationUnavailableErrorCode, "No home-automation service"));
        return;
    }
    client->performCommand(haCommand->dictionary(),
                           [reply](std::optional<kestros::plist::Value> response, std::optional<kestros::Error> error) {
                               AceObjectPtr answer;
                               // The home-automation service's answer is outside input: one that is no
                               // ACE object is left out of the reply.
                               if (response)
                                   if (auto made = AceObject::newAceObjectWithDictionary(*response)) answer = *made;
                               if (reply) reply(std::move(answer), std::move(error));
                           });
}

// ---- managed storage ---------------------------------------------------------------------------------------

std::shared_ptr<VLDManagedObjectService> VLDManagedObjectService::initWithDomainName(std::string domain) {
    auto service = std::make_shared<VLDManagedObjectService>();
    service->domain_ = std::move(domain);
    service->setManagedStorageDomains({service->domain_});
    return service;
}
