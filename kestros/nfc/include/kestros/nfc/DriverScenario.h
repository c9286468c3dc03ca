#pragma once

// What the simulated controller is: its version records, its booster, its secure element's
// answers. Read from a property list (a scenario file, or one sent by `kestrosctl nfc load`).
//
// Top-level keys (all optional): "controller" {the six version numbers by their record names,
// "booster" (bool), "boosterSiliconVersion", "boosterStaticConfig", "boosterDynamicConfig",
// "boosterRegisters" {"0x12": value}, "rfSettings"}; "secureElement" {the record's fields by the
// names of the information record, "platformIdentifier" text, "serialNumber",
// "rsaCertificate", "eccCertificate"}; "rules" [{"request", "prefix" (bool), "responses" [..],
// "when" {key: text}, "set" {key: text}}]; "state" {key: text}; "restrictedMode" (bool);
// "failures" {"open", "load", "configuration": counts}. Byte values are data or hex text
// (blanks ignored).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/nfc/Driver.h"
#include "kestros/plist/Value.h"

namespace kestros::nfc {

using Bytes = std::vector<uint8_t>;

// One answer of the scripted secure element. A rule matches a command equal to `request`, or
// starting with it when `prefix`; its responses answer successive matches in order, the last
// one repeating. `when` must hold in the element's state; `set` changes it (kept across driver
// sessions, as an element keeps its registry).
struct SeRule {
    Bytes request;
    bool prefix = false;
    std::vector<Bytes> responses;
    std::map<std::string, std::string> when;
    std::map<std::string, std::string> set;
};

struct DriverScenario {
    NFDriverControllerInfo controller{};
    bool booster = false;
    uint32_t boosterSiliconVersion = 0;
    Bytes boosterStaticConfig;
    Bytes boosterDynamicConfig;
    std::map<uint8_t, uint8_t> boosterRegisters;
    Bytes rfSettings;
    NFDriverSecureElementInfo secureElement{};
    std::vector<SeRule> rules;
    std::map<std::string, std::string> state;
    bool restrictedMode = false;
    uint32_t failOpen = 0;
    uint32_t failLoad = 0;
    uint32_t failConfiguration = 0;
};

// Largest scenario accepted, file or message.
inline constexpr size_t kMaxScenarioBytes = 128 * 1024;

Result<DriverScenario> parseDriverScenario(const plist::Value& value);
// XML, binary or JSON property list bytes.
Result<DriverScenario> parseDriverScenario(std::span<const uint8_t> bytes);

// The device's own controller: versions, an embedded secure element with its registry and issuer
// domain answering selection, no booster.
plist::Value defaultDriverScenario();
// Writes the default scenario file under the device root when there is none; true when written.
Result<bool> installDefaultDriverScenario();

// Hex text to bytes, blanks ignored; none on an odd count or a non-hex character.
std::optional<Bytes> bytesFromHex(std::string_view text);
std::string hexFromBytes(std::span<const uint8_t> bytes);

}  // namespace kestros::nfc
