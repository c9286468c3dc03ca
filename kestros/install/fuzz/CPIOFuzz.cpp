// Archives read back by tools: the CPIO and gzip readers refuse or list, never crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kestros/install/CompressedArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    (void)kestros::install::readCPIO(input);
    auto inflated = kestros::install::gunzip(input, 1 << 20);
    if (inflated.ok()) (void)kestros::install::readCPIO(*inflated);
    return 0;
}
