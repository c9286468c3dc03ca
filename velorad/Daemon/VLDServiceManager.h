#pragma once

// The registry of domain services: which service performs a command of a domain, which commands
// are restricted while locked or before the first unlock, and which service owns a sync key.
// Built-in services are added by the command centre; the plug-in services are loaded from the
// bundle-service cache on the first lookup. Used on the command-centre queue only (no lock).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

class VLDService;
class VLDBundleService;
struct VLDPlugInEnvironment;

// The registry's entry for one service: who owns a command. Added services have precedence 0,
// plug-in services 1.
struct VLDServiceRecord {
    std::shared_ptr<VLDService> service;
    int32_t precedence = 0;

    // Whether this record may take a command over from the other: a plug-in never displaces a
    // built-in service; between equals the later registration wins.
    bool hasEqualOrHigherPrecedenceThanServiceRecord(const VLDServiceRecord* other) const {
        if (!other) return true;
        return !(precedence == 1 && other->precedence == 0);
    }
};

// One command a service serves: a domain and a class name.
class VLDServiceCommandType {
public:
    VLDServiceCommandType(std::string domainName, std::string className)
        : domainName_(std::move(domainName)), className_(std::move(className)) {}
    const std::string& domainName() const { return domainName_; }
    const std::string& className() const { return className_; }
    // "<domain>#<class>"
    std::string qualifiedCommandName() const { return domainName_ + "#" + className_; }
    static VLDServiceCommandType initWithDomainName(std::string domain, std::string className) {
        return VLDServiceCommandType(std::move(domain), std::move(className));
    }
    bool operator==(const VLDServiceCommandType& other) const {
        return domainName_ == other.domainName_ && className_ == other.className_;
    }
    size_t hash() const;
    std::string description() const;

    // The domain-object commands of a domain.
    static VLDServiceCommandType domainObjectCreateTypeForDomainNamed(const std::string& domain);
    static VLDServiceCommandType domainObjectRetrieveTypeForDomainNamed(const std::string& domain);
    static VLDServiceCommandType domainObjectUpdateTypeForDomainNamed(const std::string& domain);
    static VLDServiceCommandType domainObjectDeleteTypeForDomainNamed(const std::string& domain);
    static VLDServiceCommandType domainObjectCancelTypeForDomainNamed(const std::string& domain);
    static VLDServiceCommandType domainObjectCommitTypeForDomainNamed(const std::string& domain);

private:
    std::string domainName_;
    std::string className_;
};

// The custom-vocabulary sync plug-in, and the sync key of every application slot's vocabulary.
inline constexpr const char* kVLDNeurelSyncPluginIdentifier = "com.quillon.velora.NeurelSyncPlugin";
inline constexpr const char* kVLDVocabularyUpdatesSyncKey = "com.quillon.velora.vocabularyupdates";

class VLDServiceManager {
public:
    VLDServiceManager();
    ~VLDServiceManager();

    // Where plug-in services send their commands and their plug-ins' requests (the command
    // centre's queue and operations); set before the first lookup.
    void setPlugInEnvironment(std::shared_ptr<const VLDPlugInEnvironment> environment);

    // Registered with precedence 0 under every domain and command it declares.
    void addService(const std::shared_ptr<VLDService>& service);
    // Also drops the entries of its commands and sync keys that another service had taken over.
    void removeService(const std::shared_ptr<VLDService>& service);
    // In registration order.
    std::vector<std::shared_ptr<VLDService>> allServices() const;
    std::shared_ptr<VLDService> serviceForIdentifier(const std::string& identifier) const;
    // The owner of the command, else the domain's catch-all; none otherwise.
    std::shared_ptr<VLDService> serviceForDomain(const std::string& domain, const std::string& command) const;
    // The last registered service that named the key.
    std::shared_ptr<VLDService> serviceForSyncAnchorKey(const std::string& key) const;
    // None for an empty app; else the vocabulary sync plug-in (the slot name is not used), else a
    // registered service that says it syncs that app's slot.
    std::shared_ptr<VLDService> serviceForSyncAppBundleId(const std::string& appBundleId, const std::string& intentSlotName) const;
    // A new, unregistered plug-in service for the first cached bundle that syncs the key; the
    // caller owns it.
    std::shared_ptr<VLDBundleService> newServiceForSyncAnchorKey(const std::string& key) const;
    std::vector<std::string> allSyncAnchorKeys() const;
    // A copy of the vocabulary sync plug-in's custom vocabulary: app bundle identifier to the
    // names of its files; empty without that plug-in.
    std::map<std::string, std::vector<std::string>> allVocabSyncInfo() const;
    // Every service's entries, in allServices order, duplicates kept; asked at each call.
    std::vector<std::string> lockRestrictedCommands() const;
    std::vector<std::string> firstUnlockRestrictedCommands() const;
    // Whether some service restricts the command while the device is locked (or, before the
    // first unlock since boot, until then).
    bool isCommandRestricted(const std::string& domain, const std::string& command, bool locked, bool unlockedSinceBoot) const;
    // Preheats the service of every record of the domain (once per command it owns).
    void preheatServicesForDomain(const std::string& domain);
    // Loads the plug-in services when not yet done; preheats no service.
    void preheat();
    bool isPreheated() const { return bundleServicesLoaded_; }

    // The bundle-service cache without its "Build" entry: bundle path to declarations. Read (and
    // rebuilt when the build differs or it is missing) once per registry.
    const kestros::plist::Value& _bundleServicesCache() const;
    // A fresh cache from the plug-in folder, with "Build".
    static kestros::plist::Value _generatedBundleServicesCache();

private:
    void _addService(const std::shared_ptr<VLDService>& service, int32_t precedence);
    void _addServiceWithRecord(const VLDServiceRecord& record);
    void _removeService(const std::shared_ptr<VLDService>& service);
    void _loadServicesIfNeeded() const;

    mutable bool bundleServicesLoaded_ = false;
    mutable bool loading_ = false;
    mutable std::optional<kestros::plist::Value> cache_;
    std::shared_ptr<const VLDPlugInEnvironment> environment_;
    // Identifier to service, and the identifiers in registration order.
    std::map<std::string, std::shared_ptr<VLDService>> serviceMap_;
    std::vector<std::string> order_;
    // Domain to (command name to the record that owns it).
    std::map<std::string, std::map<std::string, VLDServiceRecord>> commandMap_;
    std::map<std::string, std::shared_ptr<VLDService>> syncKeyMap_;
};
