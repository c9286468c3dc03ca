// Zip archives from a download: the reader refuses or extracts, never crashes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kestros/install/ArchiveCopier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestros::install::ArchiveOptions options;
    options.maxEntryBytes = 1 << 20;
    options.maxTotalBytes = 4 << 20;
    (void)kestros::install::readZip(std::span<const uint8_t>(data, size), options);
    return 0;
}
