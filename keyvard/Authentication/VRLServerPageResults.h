#pragma once
// What a server-provided page handed back through the client: the credentials that the page
// established, read once from the client's results dictionary. Values of another type count as
// absent, so a client that sends a number for the account name gets the missing-name error, not a
// crash or a number turned into text.
#include <optional>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"

namespace keyvard {

struct VRLServerPageResults {
    std::optional<std::string> username;  // non-empty when present
    std::optional<std::string> password;  // non-empty when present

    static VRLServerPageResults from(const kestros::plist::Value& results);
};

// The URL with the account name added as the query parameter "prs_account_nm". The name is
// encoded as one query value ("&", "=", "#", "+", "%" and everything outside the query's safe
// characters escaped), so it can never add parameters of its own; the parameter joins an existing
// query with "&" and goes before a fragment. An empty name leaves the URL as it is.
std::string vrl_urlByAddingAccountName(std::string_view url, std::string_view accountName);

// The percent-encoded form of a query value.
std::string vrl_percentEncodedQueryValue(std::string_view value);

}  // namespace keyvard
