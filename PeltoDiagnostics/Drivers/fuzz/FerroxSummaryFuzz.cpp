// The heart-rate sensor's input summary: any bytes decode to a record of the fixed layout whose
// values are the summary's little-endian fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Drivers/ZRBFerroxData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An input of size 0 is let through on purpose: it has to decode to a record of zeros.
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    diagnostics::ZRBFerroxData record(std::span<const uint8_t>(data, size));
    const auto& summary = record.summary();
    if (summary.size() != diagnostics::kFerroxInputSummarySize) kestros::fuzz::fail("summary not 424 bytes");
    // The part that input and summary share. An input of 500 bytes is compared over 424, one of 10
    // bytes over 10, and the rest of the summary must then be zero.
    const size_t n = std::min(size, summary.size());
    // The test for n comes first because data may be null when the input is empty, and memcmp must
    // not be given a null pointer.
    if (n > 0 && std::memcmp(summary.data(), data, n) != 0) kestros::fuzz::fail("summary differs from the input");
    for (size_t i = n; i < summary.size(); ++i)
        if (summary[i] != 0) kestros::fuzz::fail("padding not zero");
    // Assembles the bytes as unsigned and converts at the end, so FF FF FF FF becomes -1 without
    // shifting into a sign bit.
    auto s32 = [&](size_t at) {
        return static_cast<int32_t>(static_cast<uint32_t>(summary[at]) | (static_cast<uint32_t>(summary[at + 1]) << 8) |
                                    (static_cast<uint32_t>(summary[at + 2]) << 16) |
                                    (static_cast<uint32_t>(summary[at + 3]) << 24));
    };
    const auto& values = record.values();
    const auto& raw = record.rawvalues();
    // Checked before the loops below index into the arrays.
    if (values.size() != 8 || raw.size() != 8 || record.tuning().size() != 6 || record.valid().size() != 8)
        kestros::fuzz::fail("array shapes wrong");
    // 8 * 2 * 2 words of four bytes fill bytes 52 to 179, so the raw values start right behind
    // them at 180.
    for (size_t a = 0; a < 8; ++a)
        for (size_t b = 0; b < 2; ++b)
            for (size_t c = 0; c < 2; ++c)
                if (values[a][b][c].asInt64() != s32(52 + 16 * a + 8 * b + 4 * c)) kestros::fuzz::fail("values differ");
    // A raw group has three pairs, 24 bytes; the last word is at 180 + 168 + 16 + 4 = 368.
    for (size_t a = 0; a < 8; ++a)
        for (size_t b = 0; b < 3; ++b)
            for (size_t c = 0; c < 2; ++c)
                if (raw[a][b][c].asInt64() != s32(180 + 24 * a + 8 * b + 4 * c)) kestros::fuzz::fail("raw values differ");
    (void)record.description();
    return 0;
}
