#include "Telvane/Source/TVNQpcServer/QpcEntitlement.h"

#include <iterator>

#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementChecker.h"

namespace {

struct EntitlementName {
    int32_t id;
    const char* name;
};

// Searched front to back; 2 has no name on purpose so that nothing can ask for it by name.
constexpr EntitlementName kEntitlementNames[] = {
    {kQpcEntitlementNone, "(none)"},
    {kQpcEntitlementPublic, "(public)"},
    {kQpcEntitlementSpi, "spi"},
    {kQpcEntitlementSimAuthentication, "sim-authentication"},
    {kQpcEntitlementDataUsage, "data-usage"},
    {kQpcEntitlementDataAllowed, "data-allowed"},
    {kQpcEntitlementDataAllowedWrite, "data-allowed-write"},
    {kQpcEntitlementIdentity, "identity"},
    {kQpcEntitlementPhone, "phone"},
    {kQpcEntitlementSms, "sms"},
    {kQpcEntitlementPublicSignalStrength, "public-signal-strength"},
    {kQpcEntitlementPublicCellId, "public-cell-id"},
    {kQpcEntitlementBbQpc, "bb-qpc"},
    {kQpcEntitlementInternal, "internal"},
    {kQpcEntitlementBypass, "bypass"},
    {kQpcEntitlementCarrierSettings, "carrier-settings"},
    {kQpcEntitlementPublicSubscriberInfo, "public-subscriber-info"},
    {kQpcEntitlementNotifyAll, "notify-all"},
    {kQpcEntitlementPreferencesWrite, "preferences-write"},
    {kQpcEntitlementPreferencesReset, "preferences-reset"},
    {kQpcEntitlementVoice, "voice"},
    {kQpcEntitlementDm, "dm"},
    {kQpcEntitlementDataAssertion, "data-assertion"},
    {kQpcEntitlementCellularPlan, "cellular-plan"},
};

}  // namespace

const char* getQpcEntitlementName(int32_t id) {
    for (const auto& e : kEntitlementNames) {
        if (e.id == id) return e.name;
    }
    return "???";
}

std::optional<int32_t> lookupQpcEntitlementId(const std::string& name) {
    for (const auto& e : kEntitlementNames) {
        if (name == e.name) return e.id;
    }
    return std::nullopt;
}

bool senderHoldsEntitlement(const kestros::qpc::qpc_object_t& message, int32_t id) {
    using namespace kestros::qpc;
    if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return false;
    qpc_connection_t connection = qpc_dictionary_get_remote_connection(message);
    if (qpc_get_type(connection) != QPC_TYPE_CONNECTION) return false;
    // Made afresh from the connection's own audit token: a cached record could belong to an
    // earlier process that had the same pid.
    std::unique_ptr<TVNQpcServerEntitlementChecker> checker = makeEntitlementChecker(connection);
    return checker && checker->hasEntitlement(id);
}
