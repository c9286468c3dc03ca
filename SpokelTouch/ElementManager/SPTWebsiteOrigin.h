#pragma once

// The key a website's language choice is kept under: the page address an application reports,
// cut down to "scheme://host" (lower case; no user, port, path, query or fragment), so that no
// address with what its query carries is ever stored.

#include <optional>
#include <string>

namespace spokeltouch {

// None when the address has no scheme or no host.
std::optional<std::string> SPTWebsiteOriginOfURL(const std::string& url);

}  // namespace spokeltouch
