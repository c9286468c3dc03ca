#pragma once

// The telephony daemon's data service types: the names and bits that the daemon and its clients
// both speak. A service's bit is 1 << its index in the daemon's table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestros::telephony {

inline constexpr size_t kFNKDataServiceTypeCount = 22;

// The name of service type `index`, spellings as the daemon has them; nullptr past the table.
const char* FNKDataServiceTypeName(size_t index);

// Service type name <-> the daemon's bit; none for a name the daemon does not know. Bits past
// the table name nothing.
std::optional<uint64_t> FNKServiceTypeMask(const std::string& serviceType);
std::vector<std::string> FNKServiceTypesFromMask(uint64_t mask);

}  // namespace kestros::telephony
