#include "velorad/Daemon/VLDServiceManager.h"

#include <algorithm>
#include <fmt/format.h>
#include <functional>

#include "kestros/af/AFLog.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Domains/VLDBundleService.h"
#include "velorad/Domains/VLDNeurelService.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
namespace vco = kestros::vco;

// ---- command types ---------------------------------------------------------------------------------

size_t VLDServiceCommandType::hash() const {
    return std::hash<std::string>{}(domainName_) ^ std::hash<std::string>{}(className_);
}

std::string VLDServiceCommandType::description() const {
    return fmt::format("<VLDServiceCommandType: {} {}>", static_cast<const void*>(this), qualifiedCommandName());
}

VLDServiceCommandType VLDServiceCommandType::domainObjectCreateTypeForDomainNamed(const std::string& domain) {
    return {domain, vco::VCODomainObjectCreateClassIdentifier};
}
VLDServiceCommandType VLDServiceCommandType::domainObjectRetrieveTypeForDomainNamed(const std::string& domain) {
    return {domain, vco::VCODomainObjectRetrieveClassIdentifier};
}
VLDServiceCommandType VLDServiceCommandType::domainObjectUpdateTypeForDomainNamed(const std::string& domain) {
    return {domain, vco::VCODomainObjectUpdateClassIdentifier};
}
VLDServiceCommandType VLDServiceCommandType::domainObjectDeleteTypeForDomainNamed(const std::string& domain) {
    return {domain, vco::VCODomainObjectDeleteClassIdentifier};
}
VLDServiceCommandType VLDServiceCommandType::domainObjectCancelTypeForDomainNamed(const std::string& domain) {
    return {domain, vco::VCODomainObjectCancelClassIdentifier};
}
VLDServiceCommandType VLDServiceCommandType::domainObjectCommitTypeForDomainNamed(const std::string& domain) {
    return {domain, vco::VCODomainObjectCommitClassIdentifier};
}

// ---- the registry ----------------------------------------------------------------------------------

VLDServiceManager::VLDServiceManager() = default;
VLDServiceManager::~VLDServiceManager() = default;

void VLDServiceManager::setPlugInEnvironment(std::shared_ptr<const VLDPlugInEnvironment> environment) {
    environment_ = std::move(environment);
}

void VLDServiceManager::addService(const std::shared_ptr<VLDService>& service) { _addService(service, 0); }

void VLDServiceManager::_addService(const std::shared_ptr<VLDService>& service, int32_t precedence) {
    if (!service) return;
    _addServiceWithRecord(VLDServiceRecord{service, precedence});
}

void VLDServiceManager::_addServiceWithRecord(const VLDServiceRecord& record) {
    const auto& service = record.service;
    const std::string identifier = service->identifier();
    if (identifier.empty()) return;
    if (auto existing = serviceMap_.find(identifier); existing != serviceMap_.end()) {
        AFLog(3, AFLogContext::Service, "Shouldn't already have a service with identifier {}", identifier);
        // The newer one takes the identifier; the older one keeps only what it still owns.
        existing->second = service;
    } else {
        serviceMap_.emplace(identifier, service);
        order_.push_back(identifier);
    }
    for (const auto& domain : service->domains()) {
        auto& commands = commandMap_[domain];
        for (const auto& command : service->commandsForDomain(domain)) {
            auto current = commands.find(command);
            const VLDServiceRecord* other = current == commands.end() ? nullptr : &current->second;
            if (record.hasEqualOrHigherPrecedenceThanServiceRecord(other)) commands[command] = record;
        }
        if (commands.empty()) commandMap_.erase(domain);
    }
    for (const auto& key : service->syncAnchorKeys()) syncKeyMap_[key] = service;
}

void VLDServiceManager::removeService(const std::shared_ptr<VLDService>& service) { _removeService(service); }

void VLDServiceManager::_removeService(const std::shared_ptr<VLDService>& service) {
    if (!service) return;
    const std::string identifier = service->identifier();
    if (auto found = serviceMap_.find(identifier); found != serviceMap_.end() && found->second == service) {
        serviceMap_.erase(found);
        std::erase(order_, identifier);
    }
    for (const auto& domain : service->domains()) {
        auto commands = commandMap_.find(domain);
        if (commands == commandMap_.end()) continue;
        // Whichever record holds them: what another service had taken over goes too.
        for (const auto& command : service->commandsForDomain(domain)) commands->second.erase(command);
        if (commands->second.empty()) commandMap_.erase(commands);
    }
    for (const auto& key : service->syncAnchorKeys()) syncKeyMap_.erase(key);
}

const Value& VLDServiceManager::_bundleServicesCache() const {
    if (!cache_) cache_ = VLDReadBundleServicesCache();
    return *cache_;
}

Value VLDServiceManager::_generatedBundleServicesCache() { return VLDGenerateBundleServicesCache(); }

void VLDServiceManager::_loadServicesIfNeeded() const {
    if (bundleServicesLoaded_ || loading_) return;
    loading_ = true;
    auto* self = const_cast<VLDServiceManager*>(this);
    for (const auto& [path, info] : _bundleServicesCache().entries()) {
        // The vocabulary sync plug-in is a bundle service too, with its own registry of apps.
        std::shared_ptr<VLDBundleService> service;
        if (info.getString("CFBundleIdentifier") == kVLDNeurelSyncPluginIdentifier)
            service = VLDNeurelService::initWithBundlePath(path, info, environment_);
        else
            service = VLDBundleService::initWithBundlePath(path, info, environment_);
        self->_addService(service, 1);
    }
    bundleServicesLoaded_ = true;
    loading_ = false;
}

std::vector<std::shared_ptr<VLDService>> VLDServiceManager::allServices() const {
    _loadServicesIfNeeded();
    std::vector<std::shared_ptr<VLDService>> out;
    out.reserve(order_.size());
    for (const auto& identifier : order_)
        if (auto found = serviceMap_.find(identifier); found != serviceMap_.end()) out.push_back(found->second);
    return out;
}

std::shared_ptr<VLDService> VLDServiceManager::serviceForIdentifier(const std::string& identifier) const {
    _loadServicesIfNeeded();
    auto found = serviceMap_.find(identifier);
    return found == serviceMap_.end() ? nullptr : found->second;
}

std::shared_ptr<VLDService> VLDServiceManager::serviceForDomain(const std::string& domain, const std::string& command) const {
    _loadServicesIfNeeded();
    auto commands = commandMap_.find(domain);
    if (commands == commandMap_.end()) return nullptr;
    auto record = commands->second.find(command);
    if (record == commands->second.end()) record = commands->second.find(domain);
    return record == commands->second.end() ? nullptr : record->second.service;
}

std::shared_ptr<VLDService> VLDServiceManager::serviceForSyncAnchorKey(const std::string& key) const {
    _loadServicesIfNeeded();
    auto found = syncKeyMap_.find(key);
    return found == syncKeyMap_.end() ? nullptr : found->second;
}

std::shared_ptr<VLDService> VLDServiceManager::serviceForSyncAppBundleId(const std::string& appBundleId,
                                                                         const std::string& intentSlotName) const {
    if (appBundleId.empty()) return nullptr;
    if (auto plugin = serviceForIdentifier(kVLDNeurelSyncPluginIdentifier)) return plugin;
    for (const auto& service : allServices())
        if (service->syncsAppBundleId(appBundleId, intentSlotName)) return service;
    return nullptr;
}

std::shared_ptr<VLDBundleService> VLDServiceManager::newServiceForSyncAnchorKey(const std::string& key) const {
    for (const auto& [path, info] : _bundleServicesCache().entries()) {
        auto anchors = info.getDictionary(kVLDBundleSyncAnchorKeysKey);
        if (anchors && anchors->contains(key)) return VLDBundleService::initWithBundlePath(path, info, environment_);
    }
    return nullptr;
}

std::vector<std::string> VLDServiceManager::allSyncAnchorKeys() const {
    _loadServicesIfNeeded();
    std::vector<std::string> out;
    for (const auto& [key, service] : syncKeyMap_) out.push_back(key);
    return out;
}

std::map<std::string, std::vector<std::string>> VLDServiceManager::allVocabSyncInfo() const {
    auto plugin = serviceForIdentifier(kVLDNeurelSyncPluginIdentifier);
    return plugin ? plugin->customVocabSyncInfo() : std::map<std::string, std::vector<std::string>>{};
}

std::vector<std::string> VLDServiceManager::lockRestrictedCommands() const {
    std::vector<std::string> out;
    for (const auto& service : allServices())
        for (auto& entry : service->lockRestrictedCommands()) out.push_back(std::move(entry));
    return out;
}

std::vector<std::string> VLDServiceManager::firstUnlockRestrictedCommands() const {
    std::vector<std::string> out;
    for (const auto& service : allServices())
        for (auto& entry : service->firstUnlockRestrictedCommands()) out.push_back(std::move(entry));
    return out;
}

bool VLDServiceManager::isCommandRestricted(const std::string& domain, const std::string& command, bool locked,
                                            bool unlockedSinceBoot) const {
    if (!locked) return false;
    const std::string key = domain + "#" + command;
    auto has = [&](const std::vector<std::string>& keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    return has(lockRestrictedCommands()) || (!unlockedSinceBoot && has(firstUnlockRestrictedCommands()));
}

void VLDServiceManager::preheatServicesForDomain(const std::string& domain) {
    _loadServicesIfNeeded();
    auto commands = commandMap_.find(domain);
    if (commands == commandMap_.end()) return;
    // Copied: a preheat may register nothing, but the records must not move under the loop.
    std::vector<std::shared_ptr<VLDService>> services;
    for (const auto& [command, record] : commands->second) services.push_back(record.service);
    for (const auto& service : services) {
        service->preheat();
    }
}

void VLDServiceManager::preheat() { _loadServicesIfNeeded(); }
