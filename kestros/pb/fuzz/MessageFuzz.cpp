// Messages come from the paired device: any bytes decode or are refused, and what decodes
// encodes to bytes that decode to an equal message.
#include <cstddef>
#include <cmath>
#include <cstdint>

#include "../tests/SampleMessage.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    using kestros::pb::testing::SampleMessage;
    auto m = SampleMessage::cls().initWithData({data, size});
    if (!m) return 0;
    auto again = SampleMessage::cls().initWithData(m->data());
    if (!again || !again->isEqual(*m)) {
        // A double NaN never equals itself; anything else must read back.
        if (!again || !std::isnan(static_cast<SampleMessage&>(*m).getDouble(6)))
            kestros::fuzz::fail("message does not read back");
    }
    (void)m->dictionaryRepresentation();
    (void)m->hash();
    return 0;
}
