// A received entry comes from any nearby device. Whatever it holds must decode without a crash or
// a read past its end, and the decoded beacon fields must come from the bytes received.
#include "FuzzSupport.h"
#include "nearbeld/NBLDevice.h"
#include "nearbeld/NBLObject.h"

using namespace kestros;
using namespace nearbeld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    fuzz::temporaryRoot();
    // The first byte picks the registered kinds, the rest is the entry, copied to its exact size.
    const std::set<std::string> all[] = {{kNBRPuckAll}, {kNBRPuckCompany}, {kNBRPuckBeaconNoRanging},
                                         {kNBRPuckQuillonTelvistaSetup}, {kNBRPuckQuillonTelvistaPresence}};
    const auto& devices = all[data[0] % std::size(all)];
    std::vector<uint8_t> entry(data + 1, data + size);
    Object found = Object::dictionary({});
    bool told = NBLDevice::parseEntry(entry, devices, found);
    if (told && entry.size() < 4) fuzz::fail("entry shorter than its header decoded");
    if (const Object* major = found.get("kPuckCompanyMajor"); major && entry.size() >= 22 &&
                                                              major->int64Value() != (entry[20] << 8 | entry[21]))
        fuzz::fail("major differs from the received bytes");
    if (const Object* tx = found.get("kPuckTx"); tx && (tx->int64Value() < -128 || tx->int64Value() > 127))
        fuzz::fail("measured power out of range");
    return 0;
}
