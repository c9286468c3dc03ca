#include "kestros/af/AFServices.h"

namespace kestros::af {

namespace {
bool isTrue(const qpc::ObjectPtr& value) { return qpc::qpc_get_type(value) == qpc::QPC_TYPE_BOOL && qpc::qpc_bool_get_value(value); }

template <class P>
std::shared_ptr<const qpc::Interface<P>> interfaceNamed(const char* protocol) {
    static const auto i = qpc::makeInterface<P>(protocol);
    return i;
}
}  // namespace

bool AFConnectionHasEntitlement(const qpc::ObjectConnection& connection, const char* entitlement) {
    return isTrue(connection.valueForEntitlement(entitlement));
}

bool AFConnectionHasEntitlement(const qpc::qpc_connection_t& connection, const char* entitlement) {
    return isTrue(qpc::qpc_connection_copy_entitlement_value(connection, entitlement));
}

std::shared_ptr<const qpc::Interface<AFClientService>> AFClientServiceQPCInterface() {
    return interfaceNamed<AFClientService>("AFClientService");
}
std::shared_ptr<const qpc::Interface<AFClientServiceDelegate>> AFClientServiceDelegateQPCInterface() {
    return interfaceNamed<AFClientServiceDelegate>("AFClientServiceDelegate");
}
std::shared_ptr<const qpc::Interface<AFDictationService>> AFDictationServiceQPCInterface() {
    return interfaceNamed<AFDictationService>("AFDictationService");
}
std::shared_ptr<const qpc::Interface<AFDictationServiceDelegate>> AFDictationServiceDelegateQPCInterface() {
    return interfaceNamed<AFDictationServiceDelegate>("AFDictationServiceDelegate");
}
std::shared_ptr<const qpc::Interface<AFSettingsService>> AFSettingsServiceQPCInterface() {
    return interfaceNamed<AFSettingsService>("AFSettingsService");
}
std::shared_ptr<const qpc::Interface<AFSettingsServiceDelegate>> AFSettingsServiceDelegateQPCInterface() {
    return interfaceNamed<AFSettingsServiceDelegate>("AFSettingsServiceDelegate");
}
std::shared_ptr<const qpc::Interface<AFManagedStorageService>> AFManagedStorageServiceQPCInterface() {
    return interfaceNamed<AFManagedStorageService>("AFManagedStorageService");
}
std::shared_ptr<const qpc::Interface<AFNeurelSyncService>> AFNeurelSyncServiceQPCInterface() {
    return interfaceNamed<AFNeurelSyncService>("AFNeurelSyncService");
}
std::shared_ptr<const qpc::Interface<AFAnalyticsService>> AFAnalyticsServiceGetQPCInterface() {
    return interfaceNamed<AFAnalyticsService>("AFAnalyticsService");
}

}  // namespace kestros::af
