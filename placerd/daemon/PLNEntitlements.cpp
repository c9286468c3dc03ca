#include "placerd/daemon/PLNEntitlements.h"

#include <sys/stat.h>

#include <set>

#include "kestros/log/Log.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"

using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::plist::Type;

bool PLNGetBooleanEntitlement(const std::optional<PLNValue>& e, const std::string& key, bool def) {
    if (!e || !e->isDictionary()) return false;
    const PLNValue* v = e->get(key);
    if (!v) return false;
    if (v->isBool() || v->isNumber()) return v->truthValue();
    PLNLog(kDebug, "PLNGetBooleanEntitlement",
           fmt::format("Found non-boolean value for boolean entitlement {}: {} ; assuming {}.", key, v->description(),
                       def ? "true" : "false"));
    return def;
}

bool PLNHasUpgradeEnabledEntitlement(const std::optional<PLNValue>& e) {
    return PLNGetBooleanEntitlement(e, "com.quillon.private.placerix.upgrade-enabled", false);
}
bool PLNHasContainerRequiredEntitlement(const std::optional<PLNValue>& e) {
    return PLNGetBooleanEntitlement(e, "com.quillon.private.security.container-required", true);
}
bool PLNHasNoContainerEntitlement(const std::optional<PLNValue>& e) {
    return PLNGetBooleanEntitlement(e, "com.quillon.private.security.no-container", false);
}
bool PLNHasPlatformApplicationEntitlement(const std::optional<PLNValue>& e) {
    return PLNGetBooleanEntitlement(e, "platform-application", false);
}
bool PLNHasSystemContainerEntitlement(const std::optional<PLNValue>& e) {
    return PLNGetBooleanEntitlement(e, "com.quillon.security.system-container", false);
}
bool PLNHasQPCServicesEnabledEntitlement(const std::optional<PLNValue>& e) {
    return PLNGetBooleanEntitlement(e, "com.quillon.private.placerix.qpc-services-enabled", false);
}
bool PLNHasBetaReportsActiveEntitlement(const std::optional<PLNValue>& e) {
    return PLNGetBooleanEntitlement(e, "beta-reports-active", false);
}

std::optional<std::vector<std::string>> PLNCommonCopyGroupEntitlement(const std::optional<PLNValue>& e, const std::string& key) {
    if (!e || !e->isDictionary()) return std::nullopt;
    const PLNValue* v = e->get(key);
    if (!v) return std::nullopt;
    if (v->isString()) return std::vector<std::string>{v->stringValue()};
    if (v->isArray()) {
        std::set<std::string> unique;
        for (const auto& m : v->elements()) {
            if (!m.isString()) {
                PLNLog(kErr, "_PLNCommonCopyGroupEntitlement", fmt::format("Entitlement {} contains non-string values; ignoring.", key));
                return std::nullopt;
            }
            unique.insert(m.stringValue());
        }
        return std::vector<std::string>(unique.begin(), unique.end());
    }
    PLNLog(kErr, "_PLNCommonCopyGroupEntitlement", fmt::format("Entitlement {} does not contain supported types; ignoring.", key));
    return std::nullopt;
}

std::optional<std::vector<std::string>> PLNCopyApplicationGroupsEntitlement(const std::optional<PLNValue>& e) {
    return PLNCommonCopyGroupEntitlement(e, "com.quillon.security.application-groups");
}
bool PLNHasApplicationGroupsEntitlement(const std::optional<PLNValue>& e) { return PLNCopyApplicationGroupsEntitlement(e).has_value(); }
std::optional<std::vector<std::string>> PLNCopySystemGroupContainersEntitlement(const std::optional<PLNValue>& e) {
    return PLNCommonCopyGroupEntitlement(e, "com.quillon.security.system-group-containers");
}
bool PLNHasSystemGroupContainersEntitlement(const std::optional<PLNValue>& e) {
    return PLNCopySystemGroupContainersEntitlement(e).has_value();
}

std::optional<std::string> PLNCopyApplicationIdentifierEntitlement(const std::optional<PLNValue>& e) {
    if (!e || !e->isDictionary()) return std::nullopt;
    return e->getString("application-identifier");
}

std::optional<PLNValue> PLNCopyPreviousApplicationIdentifiersEntitlement(const std::optional<PLNValue>& e) {
    if (!e || !e->isDictionary()) return std::nullopt;
    return PLNArrayOfClass(e->get("previous-application-identifiers"), Type::String);
}

bool PLNHasVPNEntitlement(const std::optional<PLNValue>& e) {
    if (!e || !e->isDictionary()) return false;
    return e->contains("com.quillon.networking.vpn.configuration") || e->contains("com.quillon.networking.filtering.configuration");
}

std::optional<PLNValue> PLNCopyPlaceholderEntitlements(const fs::path& bundleURL) {
    const fs::path file = bundleURL / "PlaceholderEntitlements.plist";
    // Only a plain file of the bundle itself: a link could name any file of the device and a pipe
    // would block the reader for good.
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto v = PLN_dictionaryWithContentsOfURL(file);
    if (!v) return std::nullopt;
    return *v;
}
