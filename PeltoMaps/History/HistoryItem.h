#pragma once

// An entry of the wearer's history of places: its kind and when it was made.

#include <cstdint>

namespace peltomaps {

// The kinds of history entry.
inline constexpr int32_t kHistoryItemTypeAddressBookAddress = 2;

class HistoryItem {
public:
    virtual ~HistoryItem() = default;
    virtual int32_t type() const = 0;
    // Seconds since 1 January 2001 00:00 UTC.
    virtual double timestamp() const = 0;
};

}  // namespace peltomaps
