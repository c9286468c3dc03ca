// The categories file in the caches folder is read back at start-up: any bytes give a list (maybe
// empty), never a crash, and the list written again reads back to the same categories.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "PeltoMaps/Nearby/BrowseManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    const auto categories =
        peltomaps::decodeCategoriesFile(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto again = peltomaps::decodeCategoriesFile(peltomaps::encodeCategoriesFile(categories));
    if (again.size() != categories.size()) kestros::fuzz::fail("a written list does not read back whole");
    for (size_t i = 0; i < again.size(); ++i)
        if (!again[i]->isEqual(*categories[i])) kestros::fuzz::fail("a written category reads back different");
    for (const auto& c : categories) (void)peltomaps::browseCategoriesForSearchCategories({c});
    return 0;
}
