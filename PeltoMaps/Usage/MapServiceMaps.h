#pragma once

// The app's own additions to the map service (category "Maps"): the table from a user-action
// number to the event key of a usage report, the submission of such a report, and the largest
// number of results a category search asks for.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/maps/MapService.h"

namespace peltomaps::Maps {

inline constexpr char kSearchMaxResultsKey[] = "SearchMaxResults";
inline constexpr uint32_t kDefaultSearchMaxResults = 20;

// The event key of an action number: the table's entry (0 "UNKNOWN_ACTION" to 373
// "RAP_ENTRY_PLACE"), or "(unknown: N)" for a number without one.
std::string userActionEventKey(int32_t action);

// Read once per process from the "SearchMaxResults" default (20 when it is not set); later
// changes of the default are seen at the next start.
uint32_t searchMaxResults();

// One usage report through the geo services: the service's default traits, the action's event
// key, the value as given (absent stays absent), no place-action details and provider 0. Main
// queue.
void submitUserAction(const kestros::maps::MapService& service, int32_t action, std::optional<std::string> eventValue);

}  // namespace peltomaps::Maps
