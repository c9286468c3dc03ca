#pragma once

// The daemon's own small domain services: the microblog credential request, home automation and
// the domain whose objects the daemon keeps in its managed storage.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "velorad/Daemon/VLDService.h"

// The assistant errors these services answer with.
inline constexpr int64_t kVLDHomeAutomationUnavailableErrorCode = 102;
inline constexpr int64_t kVLDCredentialUnavailableErrorCode = 800;

// The platform's account store as the credential request reads it, for one bundle.
class VLDMicroblogAccountStore {
public:
    virtual ~VLDMicroblogAccountStore() = default;
    virtual size_t accountCount() = 0;
    // The bundle's entry among the account type's app permissions; none when it has none.
    virtual std::optional<bool> permissionForBundle(const std::string& bundleIdentifier) = 0;
    // The credential itself; this system has no way to fetch one.
    virtual void fetchCredential(std::function<void(std::optional<kestros::plist::Value>, std::optional<kestros::Error>)> done) = 0;
};

// Answers the server's question for the user's microblog credential and permission. The daemon
// asks on behalf of "com.quillon.VeloraViewService".
class VLDTwitterService : public VLDService {
public:
    VLDTwitterService();
    std::string identifier() const override { return "VLDTwitterService"; }
    std::vector<std::string> domains() const override;
    std::vector<std::string> commandsForDomain(const std::string& domain) const override;
    bool implementsCommand(const std::string&, const std::string&) const override { return true; }
    void handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply) override;

    // Where accounts come from: none in this system (no accounts, no permission).
    void setAccountStore(std::shared_ptr<VLDMicroblogAccountStore> store);

private:
    std::mutex m_;
    std::shared_ptr<VLDMicroblogAccountStore> store_;
};

// The platform's home-automation service as the daemon reaches it.
class VLDHomeAutomationClient {
public:
    virtual ~VLDHomeAutomationClient() = default;
    virtual void performCommand(const kestros::plist::Value& command,
                                std::function<void(std::optional<kestros::plist::Value>, std::optional<kestros::Error>)> done) = 0;
};

// Home-automation commands go to the platform's home-automation service.
class VLDDomiloService : public VLDService {
public:
    using ClientFactory = std::function<std::shared_ptr<VLDHomeAutomationClient>()>;
    std::string identifier() const override { return "VLDDomiloService"; }
    std::vector<std::string> domains() const override;
    std::vector<std::string> commandsForDomain(const std::string& domain) const override;
    bool implementsCommand(const std::string&, const std::string&) const override { return true; }
    void handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply) override;
    // Connects to the service ahead of a command; resetting drops the connection.
    void preheat() override;
    void resetExternalResources() override;

    // How a connection is made; this system has no home-automation service, so by default none.
    void setClientFactory(ClientFactory factory);
    bool hasClient();

private:
    std::shared_ptr<VLDHomeAutomationClient> _client();
    std::mutex m_;
    ClientFactory factory_;
    std::shared_ptr<VLDHomeAutomationClient> client_;
};

// Marks one domain as kept in the daemon's managed storage; it serves no command itself.
class VLDManagedObjectService : public VLDService {
public:
    static std::shared_ptr<VLDManagedObjectService> initWithDomainName(std::string domain);
    std::string identifier() const override { return "com.quillon.velora.ManagedObjectService." + domain_; }
    std::vector<std::string> domains() const override { return {domain_}; }
    const std::string& domainName() const { return domain_; }

private:
    std::string domain_;
};
