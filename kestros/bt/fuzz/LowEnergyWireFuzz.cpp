// What a station hears of Bluetooth LE on the medium (advertisements, GATT messages and answers):
// every input decodes or is refused, and what decodes encodes back to the same bytes. The first
// byte picks the decoder.
#include "FuzzSupport.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/LowEnergyWire.h"

using namespace kestros;
using namespace kestros::bt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > fuzz::kMaxInput) return 0;
    Bytes body(data + 1, data + size);
    switch (data[0] % 4) {
    case 0: {
        auto a = lewire::decodeAdvertisement(body);
        if (a.ok() && lewire::encodeAdvertisement(*a) != body) fuzz::fail("an advertisement changed through decode and encode");
        break;
    }
    case 1: {
        auto m = lewire::decodeMessage(body);
        if (m.ok() && lewire::encode(*m) != body) fuzz::fail("a GATT message changed through decode and encode");
        break;
    }
    case 2: {
        auto a = lewire::decodeAnswer(body);
        if (a.ok() && lewire::encode(*a) != body) fuzz::fail("a GATT answer changed through decode and encode");
        break;
    }
    case 3: {
        auto s = le_settings::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        if (s.ok()) {
            auto again = le_settings::parse(le_settings::format(*s));
            if (!again.ok() || !(*again == *s)) fuzz::fail("settings changed through format and parse");
        }
        break;
    }
    }
    return 0;
}
