// An entitlement server's address and the registration signature it sent: the first line of the
// input is the address, the rest the signature. The converted signature must carry both lengths
// exactly, or nothing at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QRM/Modules/Data/DataServiceEntryPoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string address = input.substr(0, newline);
    const std::vector<uint8_t> signature =
        newline == std::string::npos ? std::vector<uint8_t>{} : std::vector<uint8_t>(data + newline + 1, data + size);
    auto out = convertPNRSignature(address, signature);
    if (!out) return 0;
    const std::string host = hostOfURL(address);
    if (out->size() != 5 + host.size() + signature.size()) kestros::fuzz::fail("converted signature has the wrong size");
    if ((*out)[0] != 1 || (((*out)[1] << 8) | (*out)[2]) != static_cast<int>(host.size())) {
        kestros::fuzz::fail("host length does not match");
    }
    return 0;
}
