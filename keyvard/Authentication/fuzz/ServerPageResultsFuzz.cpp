// The results a client hands back from a server-provided page (any property list it likes): they
// give credentials or none, never a crash; an account name taken from them, put into a recovery
// URL, adds exactly one parameter and none of its own.
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "keyvard/Authentication/VRLServerPageResults.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

namespace {
// Percent-decoding as the server reads a query value; a malformed escape gives a marker that no
// name equals.
std::string decoded(const std::string& s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        int hi = i + 1 < s.size() ? hex(s[i + 1]) : -1, lo = i + 2 < s.size() ? hex(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::string("\0malformed", 10);
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto value = plist::decode(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    keyvard::VRLServerPageResults page = keyvard::VRLServerPageResults::from(*value);
    if (page.username && page.username->empty()) fuzz::fail("empty account name kept");
    if (page.password && page.password->empty()) fuzz::fail("empty password kept");
    if (!page.username) return 0;
    const std::string encoded = keyvard::vrl_percentEncodedQueryValue(*page.username);
    if (encoded.find_first_of("&=#+ ") != std::string::npos) fuzz::fail("query value not escaped:", encoded);
    if (decoded(encoded) != *page.username) fuzz::fail("query value does not decode to the name:", encoded);
    const std::string url = keyvard::vrl_urlByAddingAccountName("https://id.example.test/recover?lang=en", *page.username);
    if (url != "https://id.example.test/recover?lang=en&prs_account_nm=" + encoded) fuzz::fail("parameter not appended:", url);
    return 0;
}
