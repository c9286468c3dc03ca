#pragma once

// The registry of domain services: which service performs a command of a domain.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class VLDService;

class VLDServiceManager {
public:
    // Registered under every domain and command it declares.
    void addService(const std::shared_ptr<VLDService>& service);
    void removeService(const std::shared_ptr<VLDService>& service);
    // The service of that command within the domain, else the domain-wide one; none otherwise.
    std::shared_ptr<VLDService> serviceForDomain(const std::string& domain, const std::string& command) const;
    std::shared_ptr<VLDService> serviceForIdentifier(const std::string& identifier) const;
    const std::vector<std::shared_ptr<VLDService>>& allServices() const { return services_; }
    // Gets the services ready for their first command, once.
    void preheat();
    bool isPreheated() const { return preheated_; }
    // Each service of the domain prepares for a command of it.
    void preheatServicesForDomain(const std::string& domain);
    // Every service's entries, in registration order.
    std::vector<std::string> lockRestrictedCommands() const;
    std::vector<std::string> firstUnlockRestrictedCommands() const;
    // The service that keeps a sync key's collection (the first registered), none otherwise.
    std::shared_ptr<VLDService> serviceForSyncAnchorKey(const std::string& key) const;
    std::shared_ptr<VLDService> serviceForSyncAppBundleId(const std::string& appBundleId, const std::string& intentSlotName) const;
    // Every service's sync keys, each once, in registration order.
    std::vector<std::string> allSyncAnchorKeys() const;
    // The custom vocabulary the sync plug-in's service offers; empty without that service.
    std::map<std::string, std::vector<std::string>> allVocabSyncInfo() const;

private:
    std::vector<std::shared_ptr<VLDService>> services_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<VLDService>> byCommand_;
    bool preheated_ = false;
};
