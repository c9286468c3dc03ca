/*
 * Cuts the address apart with plain string searches, giving none as soon as a needed piece is
 * missing, and lowers the case of what is left.
 */
#include "SpokelTouch/ElementManager/SPTWebsiteOrigin.h"

#include <cctype>

namespace spokeltouch {

std::optional<std::string> SPTWebsiteOriginOfURL(const std::string& url) {
    const size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return std::nullopt;
    const std::string scheme = url.substr(0, sep);
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    const size_t hostStart = sep + 3;
    // The authority is cut out first, so an @ or a colon in the path or query cannot be taken for
    // a user or a port: "u@Host:80" ends as "host".
    const size_t hostEnd = url.find_first_of("/?#", hostStart);
    std::string authority =
        url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A port goes; the colons of a bracketed address stay.
    if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']') == std::string::npos)
        authority.erase(colon);
    // An address whose scheme is followed directly by a path has no host and ends here.
    if (authority.empty()) return std::nullopt;
    std::string origin = scheme + "://" + authority;
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

}  // namespace spokeltouch
