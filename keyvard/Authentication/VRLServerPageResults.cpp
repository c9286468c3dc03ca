#include "keyvard/Authentication/VRLServerPageResults.h"

#include "kestros/account/VRLAuthenticationResults.h"

namespace keyvard {

namespace {

std::optional<std::string> nonEmptyString(const kestros::plist::Value& results, const char* key) {
    std::optional<std::string> s = results.getString(key);
    if (s && s->empty()) return std::nullopt;
    return s;
}

// Characters a query value may hold as they are: the unreserved ones and the sub-delimiters that
// carry no meaning inside one value.
bool isQueryValueSafe(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':
        case '!': case '$': case '\'': case '(': case ')': case '*': case ',': case ';': case ':': case '@':
        case '/': case '?':
            return true;
        default:
            return false;
    }
}

}  // namespace

VRLServerPageResults VRLServerPageResults::from(const kestros::plist::Value& results) {
    VRLServerPageResults out;
    if (!results.isDictionary()) return out;
    out.username = nonEmptyString(results, kestros::account::VRLAuthenticationUsernameKey);
    out.password = nonEmptyString(results, kestros::account::VRLAuthenticationPasswordKey);
    return out;
}

std::string vrl_percentEncodedQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (isQueryValueSafe(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string vrl_urlByAddingAccountName(std::string_view url, std::string_view accountName) {
    if (accountName.empty()) return std::string(url);
    const size_t fragment = url.find('#');
    const std::string_view head = url.substr(0, fragment);
    const std::string_view tail = fragment == std::string_view::npos ? std::string_view() : url.substr(fragment);
    std::string out(head);
    const bool hasQuery = head.find('?') != std::string_view::npos;
    if (hasQuery && !out.empty() && out.back() != '?' && out.back() != '&') out += '&';
    else if (!hasQuery) out += '?';
    out += "prs_account_nm=";
    out += vrl_percentEncodedQueryValue(accountName);
    out += tail;
    return out;
}

}  // namespace keyvard
