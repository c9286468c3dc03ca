// The web page address of a continued item comes from another device. Its "ids" query item is
// read out of it; whatever the address, the reading ends, stays the same and gives back text the
// address held (decoded), never more than the address is long.
#include <string>

#include "FuzzSupport.h"
#include "trailmand/Server/TRKBestAppSuggestionClientProcess.h"

using namespace kestros;
using namespace trailmand;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::string url(reinterpret_cast<const char*>(data), size);
    auto ids = TRKFirstQueryItemValue(url, "ids");
    if (ids != TRKFirstQueryItemValue(url, "ids")) fuzz::fail("not deterministic");
    if (ids && ids->size() > url.size()) fuzz::fail("a value longer than the address");
    if (ids && url.find('?') == std::string::npos) fuzz::fail("a value without a query");
    return 0;
}
