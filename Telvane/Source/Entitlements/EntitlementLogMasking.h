#pragma once
// What the entitlement client may write to a log: secrets (tokens, passwords) never, subscriber
// identifiers (subscriber and unique ids, IMEI, IMSI, ICCID, the NAI, the machine id) only
// masked, so that two lines can still be matched without the identifier being readable.
#include <nlohmann/json.hpp>
#include <string>

namespace entitlements {

// "<n chars, ..ab>": the length and the last two characters.
std::string maskIdentifier(const std::string& identifier);
// A copy of a request or response document for the log: secret members dropped, identifier
// members masked, at any depth.
nlohmann::ordered_json redactForLog(const nlohmann::ordered_json& document);

}  // namespace entitlements
