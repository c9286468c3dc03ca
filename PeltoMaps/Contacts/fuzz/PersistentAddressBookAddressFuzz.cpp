// Stored address references come back from saved state and history: any bytes read or are
// refused, and what reads writes bytes that read back to an equal record.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "PeltoMaps/Contacts/PersistentAddressBookAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    peltomaps::PersistentAddressBookAddress record;
    kestros::pb::Reader reader({data, size});
    if (!record.readFrom(reader)) return 0;
    peltomaps::PersistentAddressBookAddress again;
    const auto bytes = record.data();
    kestros::pb::Reader second(bytes);
    if (!again.readFrom(second)) kestros::fuzz::fail("a written record does not read");
    // A NaN position never equals itself; anything else must read back.
    if (!again.isEqual(record) && !(record.hasPosition() && std::isnan(record.position())))
        kestros::fuzz::fail("record does not read back");
    (void)record.dictionaryRepresentation();
    (void)record.description();
    (void)record.hash();
    return 0;
}
