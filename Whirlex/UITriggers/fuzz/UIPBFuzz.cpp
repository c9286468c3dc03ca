// UI-trigger messages as the phone sends them: any bytes decode cleanly or fail, and what
// decodes encodes again to bytes that decode to the same encoding.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "Whirlex/UITriggers/WLXUIPBMessages.h"

using namespace whirlex;

namespace {
template <class M>
void roundTrip(std::span<const uint8_t> data) {
    M m;
    if (!WLXUIPBDecode(data, m)) return;
    auto once = WLXUIPBEncode(m);
    M again;
    if (!WLXUIPBDecode(once, again)) kestros::fuzz::fail("re-encoded message does not decode");
    if (WLXUIPBEncode(again) != once) kestros::fuzz::fail("encoding is not stable");
    (void)m.dictionaryRepresentation().description();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    std::span<const uint8_t> d(data, size);
    roundTrip<WLXUIPBUIPluginTriggerRequest>(d);
    roundTrip<WLXUIPBUIPluginListResponse>(d);
    roundTrip<WLXUIPBUIPluginTriggerResponse>(d);
    roundTrip<WLXUIPBUIPluginListRequest>(d);
    return 0;
}
