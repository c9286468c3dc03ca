// App state records come from another device (the hand-over payload, compressed) and from the
// saved state: any bytes read or are refused, and what reads writes bytes that read back to an
// equal record. The same bytes are also tried as a compressed payload.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "PeltoMaps/State/MapsActivityExtras.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    const std::span<const uint8_t> bytes(data, size);
    (void)peltomaps::MapsActivityExtras::initWithBzip2CompressedData(bytes);

    auto record = peltomaps::MapsActivity::initWithData(bytes);
    if (!record) return 0;
    const auto written = record->data();
    auto again = peltomaps::MapsActivity::initWithData(written);
    if (!again) kestros::fuzz::fail("a written record does not read");
    if (!again->isEqual(*record) || again->data() != written) kestros::fuzz::fail("record does not read back");
    (void)record->selectedSearchPlace();
    (void)record->description();
    (void)record->hash();
    (void)peltomaps::MapsActivityExtras::shouldIndex(*record);
    if (record->displayOptions() && record->displayOptions()->camera)
        (void)peltomaps::MapsActivityExtras::mapCamera(*record->displayOptions()->camera);
    return 0;
}
