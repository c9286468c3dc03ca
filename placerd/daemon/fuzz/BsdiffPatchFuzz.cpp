// A BSDIFF40 patch from a package, applied to a fixed old file: any bytes end in success or a
// refusal, never a read of old bytes outside the file and never a write past the new size.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "placerd/daemon/DeltaUpdate.h"

using namespace delta_update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    static const std::string old = "The old file of a fuzzed patch: some text to add to and seek in.";
    constexpr uint64_t kCap = 4 << 20;
    std::string out;
    StreamReader oldReader = [](void* buffer, size_t count, uint64_t offset) -> ssize_t {
        if (offset >= old.size()) return 0;
        size_t n = std::min<size_t>(count, old.size() - size_t(offset));
        std::memcpy(buffer, old.data() + offset, n);
        return ssize_t(n);
    };
    StreamReader patchReader = [data, size](void* buffer, size_t count, uint64_t offset) -> ssize_t {
        if (offset >= size) return 0;
        size_t n = std::min<size_t>(count, size - size_t(offset));
        std::memcpy(buffer, data + offset, n);
        return ssize_t(n);
    };
    uint64_t newSize = 0;
    if (size >= 32)
        for (int i = 7; i >= 0; --i) newSize = (newSize << 8) | data[24 + i];
    StreamWriter writer = [&out, newSize](const void* buffer, size_t count, uint64_t offset) -> ssize_t {
        if (offset + count > newSize) kestros::fuzz::fail("a write past the new size");
        if (offset + count > kCap) return -1;
        if (out.size() < offset + count) out.resize(size_t(offset + count));
        std::memcpy(out.data() + offset, buffer, count);
        return ssize_t(count);
    };
    patchFile(oldReader, old.size(), patchReader, size, writer);
    return 0;
}
