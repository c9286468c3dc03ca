#pragma once
// What a collocation asks of the host interface of its PDP index (no-ops while the index has no
// host PDP manager). Kept apart so the collocation does not pull in the manager's headers.
#include <cstdint>

// Offers or withdraws the index's interface while its activation is throttled.
void setCollocationThrottlingAvailability(int32_t pdpId, bool available);
// Default rank, or never rank, for the index's interface.
void setCollocationInterfaceRank(int32_t pdpId, bool rankDefault);
// The index's host PDP manager writes its own state dump.
void dumpCollocationHostInterface(int32_t pdpId);
