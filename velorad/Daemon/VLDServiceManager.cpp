#include "velorad/Daemon/VLDServiceManager.h"

#include <algorithm>

#include "velorad/Daemon/VLDService.h"
#include "velorad/Domains/VLDNeurelService.h"

void VLDServiceManager::addService(const std::shared_ptr<VLDService>& service) {
    if (!service) return;
    services_.push_back(service);
    for (const auto& domain : service->domains()) {
        // A service that declares the domain's own name as a command serves the whole domain.
        for (const auto& command : service->commandsForDomain(domain)) byCommand_.try_emplace({domain, command}, service);
    }
}

void VLDServiceManager::removeService(const std::shared_ptr<VLDService>& service) {
    std::erase(services_, service);
    std::erase_if(byCommand_, [&](const auto& entry) { return entry.second == service; });
}

std::shared_ptr<VLDService> VLDServiceManager::serviceForDomain(const std::string& domain, const std::string& command) const {
    if (auto found = byCommand_.find({domain, command}); found != byCommand_.end()) return found->second;
    if (auto found = byCommand_.find({domain, domain}); found != byCommand_.end()) return found->second;
    return nullptr;
}

std::shared_ptr<VLDService> VLDServiceManager::serviceForIdentifier(const std::string& identifier) const {
    auto found = std::find_if(services_.begin(), services_.end(), [&](const auto& s) { return s->identifier() == identifier; });
    return found == services_.end() ? nullptr : *found;
}

void VLDServiceManager::preheat() {
    if (preheated_) return;
    preheated_ = true;
    for (const auto& service : services_) service->preheat();
}

void VLDServiceManager::preheatServicesForDomain(const std::string& domain) {
    for (const auto& service : services_) {
        const auto domains = service->domains();
        if (std::find(domains.begin(), domains.end(), domain) != domains.end()) service->preheatDomain(domain);
    }
}

std::vector<std::string> VLDServiceManager::lockRestrictedCommands() const {
    std::vector<std::string> out;
    for (const auto& service : services_)
        for (auto& entry : service->lockRestrictedCommands()) out.push_back(std::move(entry));
    return out;
}

std::vector<std::string> VLDServiceManager::firstUnlockRestrictedCommands() const {
    std::vector<std::string> out;
    for (const auto& service : services_)
        for (auto& entry : service->firstUnlockRestrictedCommands()) out.push_back(std::move(entry));
    return out;
}

std::shared_ptr<VLDService> VLDServiceManager::serviceForSyncAnchorKey(const std::string& key) const {
    for (const auto& service : services_) {
        const auto keys = service->syncAnchorKeys();
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return service;
    }
    return nullptr;
}

std::shared_ptr<VLDService> VLDServiceManager::serviceForSyncAppBundleId(const std::string& appBundleId,
                                                                         const std::string& intentSlotName) const {
    for (const auto& service : services_)
        if (service->syncsAppBundleId(appBundleId, intentSlotName)) return service;
    return nullptr;
}

std::map<std::string, std::vector<std::string>> VLDServiceManager::allVocabSyncInfo() const {
    auto service = serviceForIdentifier(kVLDNeurelSyncPluginIdentifier);
    return service ? service->customVocabSyncInfo() : std::map<std::string, std::vector<std::string>>{};
}

std::vector<std::string> VLDServiceManager::allSyncAnchorKeys() const {
    std::vector<std::string> out;
    for (const auto& service : services_)
        for (auto& key : service->syncAnchorKeys())
            if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
    return out;
}
