#include "Telvane/Source/Entitlements/tests/EntitlementTestJson.h"

#include <ostream>

namespace entitlements::testing {

Json parseJson(const std::vector<uint8_t>& bytes) { return Json::parse(bytes.begin(), bytes.end(), nullptr, false); }

std::string dumpJson(const Json& value) { return value.dump(); }

}  // namespace entitlements::testing

namespace nlohmann {
void PrintTo(const ordered_json& value, std::ostream* out) { *out << value.dump(); }
}  // namespace nlohmann
