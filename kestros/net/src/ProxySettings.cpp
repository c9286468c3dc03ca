#include "kestros/net/ProxySettings.h"

#include <strings.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "kestros/net/SystemProxies.h"
#include "kestros/root/Root.h"

namespace kestros::net {

namespace {

// "corp.lan" holds "corp.lan" and "mail.corp.lan", not "xcorp.lan"; an empty domain holds nothing.
bool hostInDomain(const std::string& host, std::string domain) {
    if (!domain.empty() && domain.back() == '.') domain.pop_back();
    if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    if (domain.empty() || host.size() < domain.size()) return false;
    if (strcasecmp(host.c_str() + host.size() - domain.size(), domain.c_str()) != 0) return false;
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

const plist::Value& proxySettingsSource(const plist::Value& proxies, const plist::Value& options) {
    const plist::Value* source = &proxies;
    if (!proxies.isDictionary()) return proxies;
    // A connection made for an app (its UUID) follows that app's own settings, when it has them.
    if (auto uuid = options.getString(kProxiesOptionUUID)) {
        if (auto services = proxies.get(kProxiesServices); services && services->isDictionary()) {
            for (auto& [key, value] : services->entries()) {
                if (value.isDictionary() && strcasecmp(key.c_str(), uuid->c_str()) == 0) {
                    source = &value;
                    break;
                }
            }
        }
    }
    if (auto name = options.getString(kProxiesOptionInterface); name && source == &proxies) {
        if (auto scoped = proxies.get(kProxiesScoped); scoped && scoped->isDictionary()) {
            if (auto own = scoped->get(*name); own && own->isDictionary()) source = own;
        }
    }
    return *source;
}

std::optional<plist::Value> copyMatchingProxySettings(const plist::Value& proxies, const plist::Value& options) {
    if (!proxies.isDictionary()) return std::nullopt;
    const plist::Value* source = &proxySettingsSource(proxies, options);
    std::vector<plist::Value> out;
    // The domains' own settings come before the general ones.
    if (source == &proxies) {
        const std::string host = options.getString(kProxiesOptionServer).value_or("");
        if (auto supplemental = proxies.get(kProxiesSupplemental); supplemental && supplemental->isArray() && !host.empty()) {
            for (auto& entry : supplemental->elements()) {
                if (!entry.isDictionary()) continue;
                auto domains = entry.get(kProxiesSupplementalMatchDomains);
                if (!domains || !domains->isArray()) continue;
                for (auto& d : domains->elements()) {
                    if (d.isString() && hostInDomain(host, d.stringValue())) {
                        out.push_back(entry);
                        break;
                    }
                }
            }
        }
    }
    out.push_back(*source);
    return plist::Value::array(std::move(out));
}

namespace {

const std::map<uint16_t, std::string>& builtinServices() {
    static const std::map<uint16_t, std::string> table{
        {7, "echo"},      {20, "ftp-data"}, {21, "ftp"},     {22, "ssh"},      {23, "telnet"},  {25, "smtp"},
        {53, "domain"},   {70, "gopher"},   {79, "finger"},  {80, "http"},     {110, "pop3"},   {119, "nntp"},
        {123, "ntp"},     {143, "imap"},    {389, "ldap"},   {443, "https"},   {465, "submissions"},
        {554, "rtsp"},    {587, "submission"}, {636, "ldaps"}, {853, "domain-s"}, {990, "ftps"}, {993, "imaps"},
        {995, "pop3s"},   {1080, "socks"},  {5060, "sip"},   {5222, "xmpp-client"}};
    return table;
}

// "name port/proto aliases... # comment": the first tcp name of each port.
std::map<uint16_t, std::string> readServicesFile(const std::filesystem::path& file) {
    std::map<uint16_t, std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string name, portProto;
        if (!(words >> name >> portProto)) continue;
        auto slash = portProto.find('/');
        if (slash == std::string::npos || portProto.substr(slash + 1) != "tcp") continue;
        const std::string digits = portProto.substr(0, slash);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const unsigned long port = std::stoul(digits);
        if (port == 0 || port > 65535) continue;
        out.emplace(uint16_t(port), name);
    }
    return out;
}

}  // namespace

std::optional<std::string> serviceNameForPort(uint16_t port) {
    const auto file = root::path("/etc/services");
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        auto table = readServicesFile(file);
        if (auto it = table.find(port); it != table.end()) return it->second;
        return std::nullopt;
    }
    const auto& table = builtinServices();
    if (auto it = table.find(port); it != table.end()) return it->second;
    return std::nullopt;
}

}  // namespace kestros::net
