#pragma once

// The assistant daemon's named services, the boolean entitlements that open them, and the object
// interfaces each service exports and calls its clients back through. The protocols grow with
// the operations the daemon serves; a client and the daemon both take them from here.

#include <memory>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"

namespace kestros::af {

inline constexpr const char* kAssistantClientServiceName = "com.quillon.assistant.client";
inline constexpr const char* kDezuzuzuzAictationServiceName = "com.quillon.assistant.dictation";
inline constexpr const char* kAssistantSettingsServiceName = "com.quillon.assistant.settings";
inline constexpr const char* kAssistantManagedStorageServiceName = "com.quillon.assistant.managed-storage";
inline constexpr const char* kAssistantNeurelSyncServiceName = "com.quillon.assistant.neurel-sync";
inline constexpr const char* kAssistantAnalyticsServiceName = "com.quillon.assistant.analytics";
// The raw dictionary service through which system processes ask for a sync.
inline constexpr const char* kAssistantSyncTriggerServiceName = "com.quillon.assistant.sync";

inline constexpr const char* kAssistantClientEntitlement = "com.quillon.assistant.client";
inline constexpr const char* kAssistantSettingsEntitlement = "com.quillon.assistant.settings";
inline constexpr const char* kAssistantNeurelSyncEntitlement = "com.quillon.assistant.neurel-sync";
// Dictation hears what the user says and analytics carries usage records: neither is open to
// every process.
inline constexpr const char* kAssistantDictationEntitlement = "com.quillon.assistant.dictation";
inline constexpr const char* kAssistantAnalyticsEntitlement = "com.quillon.assistant.analytics";
// A sync trigger makes the daemon reach the network; only system processes that hold it may ask.
inline constexpr const char* kAssistantSyncTriggerEntitlement = "com.quillon.assistant.sync";

// The peer holds the entitlement as the boolean true (any other value or type is no).
bool AFConnectionHasEntitlement(const qpc::ObjectConnection& connection, const char* entitlement);
bool AFConnectionHasEntitlement(const qpc::qpc_connection_t& connection, const char* entitlement);

struct AFClientService {
    virtual ~AFClientService() = default;
};
struct AFClientServiceDelegate {
    virtual ~AFClientServiceDelegate() = default;
};
struct AFDictationService {
    virtual ~AFDictationService() = default;
};
struct AFDictationServiceDelegate {
    virtual ~AFDictationServiceDelegate() = default;
};
struct AFSettingsService {
    virtual ~AFSettingsService() = default;
};
struct AFSettingsServiceDelegate {
    virtual ~AFSettingsServiceDelegate() = default;
};
struct AFManagedStorageService {
    virtual ~AFManagedStorageService() = default;
};
struct AFNeurelSyncService {
    virtual ~AFNeurelSyncService() = default;
};
struct AFAnalyticsService {
    virtual ~AFAnalyticsService() = default;
};

std::shared_ptr<const qpc::Interface<AFClientService>> AFClientServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFClientServiceDelegate>> AFClientServiceDelegateQPCInterface();
std::shared_ptr<const qpc::Interface<AFDictationService>> AFDictationServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFDictationServiceDelegate>> AFDictationServiceDelegateQPCInterface();
std::shared_ptr<const qpc::Interface<AFSettingsService>> AFSettingsServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFSettingsServiceDelegate>> AFSettingsServiceDelegateQPCInterface();
std::shared_ptr<const qpc::Interface<AFManagedStorageService>> AFManagedStorageServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFNeurelSyncService>> AFNeurelSyncServiceQPCInterface();
std::shared_ptr<const qpc::Interface<AFAnalyticsService>> AFAnalyticsServiceGetQPCInterface();

}  // namespace kestros::af
