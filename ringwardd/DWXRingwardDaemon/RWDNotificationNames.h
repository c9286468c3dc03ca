#pragma once

// Notification names of the frameworks the daemon links weakly, looked up by their symbols.

#include <optional>
#include <string>
#include <string_view>

// The name behind symbol in a framework (lookUp asks the framework), looked up once per process;
// tests start afresh. A name the framework lacks is logged under category when first looked up.
std::optional<std::string> RWDWeakLinkedNotificationName(const char* category, const char* framework,
                                                         const char* symbol,
                                                         std::optional<std::string> (*lookUp)(std::string_view));
