#pragma once
// Readers of the property-bus values the entitlement controller follows besides the active
// subscription and the radio SIM mode: the SIM list and the device IMEI. Other processes can set
// bus values, so a value of the wrong shape is refused as a whole (the caller logs the drop and
// keeps what it had) rather than read in part.
#include <optional>
#include <string>
#include <vector>

#include "Telvane/Source/Entitlements/HttpCommandDriver.h"
#include "kestros/qpc/Api.h"

namespace entitlements {

// One card of "/tvn/props/sims". The slot is the card's 1-based place in the list; the
// identities are empty while the card cannot be read.
struct SimCard {
    int slot = 1;
    int state = 0;  // subscriber::SimState
    std::string imsi;
    std::string iccid;
    bool operator==(const SimCard&) const = default;
};

inline constexpr size_t kMaxSimCards = 8;

struct SimListRead {
    std::optional<std::vector<SimCard>> cards;  // none: dropped, for the reason in problem
    std::string problem;
};
// A list of at most kMaxSimCards dictionaries whose IMSI is empty or 6-15 digits and whose ICCID
// is empty or 11-22 digits (a trailing 'F' filler allowed).
SimListRead readSimList(const kestros::qpc::qpc_object_t& value);

// What the drivers get of the cards.
std::vector<SimRecord> toSimRecords(const std::vector<SimCard>& cards);

struct ImeiRead {
    enum Kind { kAbsent, kPresent, kMalformed };
    Kind kind = kAbsent;
    std::string imei;
};
// Null (nothing published, or a publisher clearing it) is absent; a text of 14-16 digits (with
// or without the check digit, or the software version) is present; anything else is malformed.
ImeiRead readDeviceImei(const kestros::qpc::qpc_object_t& value);

}  // namespace entitlements
