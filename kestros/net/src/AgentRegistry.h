#pragma once
#include <string>

namespace kestros::net::detail {
// A registered agent of that domain and type is on the interface.
bool agentPublishedOn(const std::string& interface, const std::string& domain, const std::string& type);
}  // namespace kestros::net::detail
