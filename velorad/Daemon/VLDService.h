#pragma once

// A domain service: performs the commands of the domains it declares. The base service declares
// none and answers every command with an error of domain "VLDServiceError".

#include <functional>
#include <map>
#include <memory>
#include <optional>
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

    virtual std::string identifier() const { return {}; }
    virtual std::vector<std::string> domains() const { return {}; }
    virtual std::vector<std::string> commandsForDomain(const std::string&) const { return {}; }
    virtual bool isSystemService() const { return false; }
    virtual void handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply);
    virtual void resetExternalResources() {}
    virtual void preheat() {}
    virtual void preheatDomain(const std::string&) {}
    // What the service tells clients about itself; none leaves it out of the installed list.
    virtual std::optional<kestros::plist::Value> info() const { return std::nullopt; }
    // Forgets the domain objects of the context that was cleared.
    virtual void clearDomainObjects() {}
    // Command keys ("<domain>#<class>") the server must not run while the device is locked, and
    // those it must not run until the first unlock since boot.
    virtual std::vector<std::string> lockRestrictedCommands() const { return {}; }
    virtual std::vector<std::string> firstUnlockRestrictedCommands() const { return {}; }

    // ---- sync ----------------------------------------------------------------------------------
    // The sync keys whose collections this service keeps.
    virtual std::vector<std::string> syncAnchorKeys() const { return {}; }
    // Whether it syncs the vocabulary of that app's intent slot.
    virtual bool syncsAppBundleId(const std::string&, const std::string&) const { return false; }
    // Bundle identifier -> the intent slots whose custom vocabulary the service syncs.
    virtual std::map<std::string, std::vector<std::string>> customVocabSyncInfo() const { return {}; }
    // Produces the changes since the request's anchor. The base service has none: it is done at once.
    virtual void beginSyncForInfo(const kestros::af::AFSyncInfo& info, SyncChunkHandler handler);
    void setDelegate(std::weak_ptr<VLDServiceDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VLDServiceDelegate> delegate() const { return delegate_.lock(); }

private:
    std::weak_ptr<VLDServiceDelegate> delegate_;
};
