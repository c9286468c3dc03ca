// Fish-eye tables as files of the installation: any bytes are refused or give a table whose every
// lookup, mirrored and clamped, stays inside the bytes; a file written with them is refused or
// mapped the same way.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "FuzzSupport.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpCache.h"

using namespace whirlex;

namespace {
void probe(const WLXWarpTable& t) {
    const auto& i = t.info();
    for (uint32_t c : {0u, i.w / 2, i.w - 1, i.w, 0xFFFFFFFFu})
        for (uint32_t r : {0u, i.h / 2, i.h - 1, i.h, 0xFFFFFFFFu}) (void)t.entry(c, r);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto root = kestros::fuzz::temporaryRoot();
    std::span<const uint8_t> bytes(data, size);
    auto table = WLXWarpTable::fromBytes(bytes);
    if (table) {
        if (size < WLXWarpTable::requiredSize(table->info().w, table->info().h)) kestros::fuzz::fail("a short table accepted");
        probe(*table);
    }
    auto path = root / "input.warpcache";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    int before = kestros::fuzz::lowestFreeDescriptor();
    auto opened = WLXMappedWarpCache::open(path);
    if (bool(opened.cache) != bool(table)) kestros::fuzz::fail("the file and the bytes were judged differently");
    if (opened.cache) probe(opened.cache->table());
    opened.cache.reset();
    if (kestros::fuzz::lowestFreeDescriptor() != before) kestros::fuzz::fail("a descriptor left open");
    return 0;
}
