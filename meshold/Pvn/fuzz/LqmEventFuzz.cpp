// Whatever the kernel's data-link socket delivers, reading it as a link-quality or delegate event
// never crashes and never touches more than the bytes received.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "meshold/Pvn/pvn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    // An exact-size copy, so that the sanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    pvn_lqm_handle_event(bytes.data(), bytes.size());
    return 0;
}
