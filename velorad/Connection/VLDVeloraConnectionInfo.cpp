#include "velorad/Connection/VLDVeloraConnectionInfo.h"

#include <fmt/format.h>

#include "kestros/vco/VCOClasses.h"

namespace {

std::string orNil(const std::optional<std::string>& s) { return s ? *s : "(nil)"; }

}  // namespace

std::string VLDVeloraConnectionInfo::description() const {
    std::string route = "(nil)";
    if (connectionPolicyRoute) {
        route = fmt::format("{{type = {}; host = {}; routeId = {}}}", orNil(connectionPolicyRoute->type()),
                            orNil(connectionPolicyRoute->host()), orNil(connectionPolicyRoute->routeId()));
    }
    return fmt::format(
        "<VLDVeloraConnectionInfo: {}\n\tURL: {}\n\tACE Host: {}\n\tLanguage Code: {}\n\tPrefers WWAN: {}\n\tTimeout: "
        "{:.2f}\n\tConnection Policy Route: {}>",
        static_cast<const void*>(this), url.text.empty() ? "(nil)" : url.text, orNil(aceHost), orNil(languageCode),
        prefersWWAN ? "YES" : "NO", timeout, route);
}

kestros::net::Url VLDURLWithHost(const kestros::net::Url& url, const std::string& host) {
    kestros::net::Url out = url;
    out.host = host;
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    // The text is built again so that the stream provider, which takes the text, sees the host.
    std::string port;
    const auto schemeEnd = url.text.find("://");
    if (schemeEnd != std::string::npos) {
        const auto authorityStart = schemeEnd + 3;
        const auto authorityEnd = url.text.find_first_of("/?#", authorityStart);
        const std::string authority = url.text.substr(
            authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
        const auto closing = authority.rfind(']');
        const auto colon = authority.rfind(':');
        if (colon != std::string::npos && (closing == std::string::npos || colon > closing))
            port = authority.substr(colon);
        out.text = url.text.substr(0, authorityStart) + shownHost + port +
                   (authorityEnd == std::string::npos ? "" : url.text.substr(authorityEnd));
    } else {
        out.text = url.scheme + "://" + shownHost + url.path;
    }
    return out;
}
