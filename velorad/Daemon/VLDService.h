#pragma once

// A domain service: performs the commands of the domains it declares. The base service declares
// none and answers every command with error -1 of domain "VLDServiceError".

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/af/AFSyncInfo.h"
#include "kestros/base/Error.h"
#include "kestros/vco/VCOClasses.h"

struct VLDSyncChunkInfo;
class VLDService;

// Told by a service of its sync troubles (the sync manager, while it syncs through the service).
class VLDServiceDelegate {
public:
    virtual ~VLDServiceDelegate() = default;
    virtual void serviceTimedoutForSync(VLDService& service) = 0;
};

inline constexpr const char* VLDServiceErrorDomain = "VLDServiceError";

// The answer of a service that cannot carry out a client-bound command: a failure that refers to it.
std::shared_ptr<kestros::vco::VCOCommandFailed> vld_aceResponseCommandRepresentationWithErrorCode(
    const kestros::vco::VCOBaseClientBoundCommand& command, int64_t errorCode, std::optional<std::string> reason);
std::shared_ptr<kestros::vco::VCOCommandFailed> vld_aceResponseCommandGenericErrorRepresentation(
    const kestros::vco::VCOBaseClientBoundCommand& command);

class VLDService {
public:
    // Called with keepGoing true to have the service produce its next chunk, false to stop it.
    using SyncContinue = std::function<void(bool keepGoing)>;
    // Called once per chunk with a continue step, then once more without chunk or continue step
    // when the service is done; that last call carries the error of a sync that failed or timed
    // out, none when it completed.
    using SyncChunkHandler = std::function<void(std::shared_ptr<const VLDSyncChunkInfo> chunk, SyncContinue next,
                                                std::optional<kestros::Error> error)>;

    // A reply with neither object nor error leaves the command to the daemon.
    using Reply = std::function<void(kestros::vco::AceObjectPtr, std::optional<kestros::Error>)>;

    virtual ~VLDService() = default;

    // A service without an identifier is never registered.
    virtual std::string identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    virtual std::vector<std::string> domains() const { return {}; }
    // The domain's own name among them makes the service the domain's catch-all.
    virtual std::vector<std::string> commandsForDomain(const std::string&) const { return {}; }
    virtual bool implementsCommand(const std::string& /*command*/, const std::string& /*domain*/) const { return false; }
    // Whether the domain's objects live in the daemon's managed storage.
    virtual bool usesManagedStorageForDomain(const std::string& domain) const { return managedStorageDomains_.contains(domain); }
    void setManagedStorageDomains(std::set<std::string> domains) { managedStorageDomains_ = std::move(domains); }
    const std::set<std::string>& managedStorageDomains() const { return managedStorageDomains_; }
    virtual bool isSystemService() const { return false; }
    // Answers exactly once; the base service answers with error -1 of "VLDServiceError".
    virtual void handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply);
    virtual void resetExternalResources() {}
    virtual void preheat() {}
    // The diagnostic listing's entry: "Domains", "First Unlock Restricted Commands", "Lock
    // Restricted Commands", "Managed Storage Domains" and "Sync Keys", each only when it has a
    // value; none leaves the service out of the installed list.
    virtual std::optional<kestros::plist::Value> info() const;
    // Forgets the domain objects of the context that was cleared.
    virtual void clearDomainObjects() {}
    // Command keys ("<domain>#<class>") the server must not run while the device is locked, and
    // those it must not run until the first unlock since boot. The base answers the stored lists.
    virtual std::vector<std::string> lockRestrictedCommands() const { return lockRestrictedCommands_; }
    virtual std::vector<std::string> firstUnlockRestrictedCommands() const { return firstUnlockRestrictedCommands_; }
    void setLockRestrictedCommands(std::vector<std::string> keys) { lockRestrictedCommands_ = std::move(keys); }
    void setFirstUnlockRestrictedCommands(std::vector<std::string> keys) { firstUnlockRestrictedCommands_ = std::move(keys); }
    // The object's address followed by a blank and the identifier.
    std::string description() const;

    // ---- sync ----------------------------------------------------------------------------------
    // The sync keys whose collections this service keeps.
    virtual std::vector<std::string> syncAnchorKeys() const { return {}; }
    // Whether it syncs the vocabulary of that app's intent slot.
    virtual bool syncsAppBundleId(const std::string&, const std::string&) const { return false; }
    // Custom vocabulary offered for sync: app bundle identifier to the names of its files (its
    // intent slots). The base offers none.
    virtual std::map<std::string, std::vector<std::string>> customVocabSyncInfo() const { return {}; }
    // Produces the changes since the request's anchor. The base service has none: it is done at once.
    virtual void beginSyncForInfo(const kestros::af::AFSyncInfo& info, SyncChunkHandler handler);
    void setDelegate(std::weak_ptr<VLDServiceDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VLDServiceDelegate> delegate() const { return delegate_.lock(); }

private:
    std::weak_ptr<VLDServiceDelegate> delegate_;
    std::string identifier_;
    std::set<std::string> managedStorageDomains_;
    std::vector<std::string> lockRestrictedCommands_;
    std::vector<std::string> firstUnlockRestrictedCommands_;
};
