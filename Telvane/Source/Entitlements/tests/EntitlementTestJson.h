#pragma once
// JSON helpers for the driver and controller tests, compiled once: the JSON parser and printer
// are large templates, and instantiating them in every test file doubled its compile time.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"

namespace entitlements::testing {

// A value that is not JSON parses as discarded, as the parser does without exceptions.
Json parseJson(const std::vector<uint8_t>& bytes);
std::string dumpJson(const Json& value);

}  // namespace entitlements::testing

// Found by argument-dependent lookup, so test failures print JSON through the one copy above.
namespace nlohmann {
void PrintTo(const ordered_json& value, std::ostream* out);
}  // namespace nlohmann
