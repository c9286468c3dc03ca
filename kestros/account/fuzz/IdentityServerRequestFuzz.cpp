// Requests as the identity server reads them off a connection: whatever the bytes, a request is
// incomplete, refused, or complete with exactly its announced body inside the input; never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/account/testing/IdentityServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    if (size > fuzz::kMaxInput) return 0;
    const std::vector<uint8_t> in(data, data + size);
    auto r = account::testing::parseIdentityServerRequest(in);
    if (!r || !*r) return 0;
    const auto& parsed = **r;
    if (parsed.consumed > in.size()) fuzz::fail("consumed more than was received");
    if (parsed.request.body.size() > account::testing::kIdentityServerMaxBody) fuzz::fail("a body over the limit");
    if (parsed.request.target.rfind(parsed.request.path, 0) != 0) fuzz::fail("the path is not the target's start");
    if (!std::equal(parsed.request.body.begin(), parsed.request.body.end(),
                    in.begin() + static_cast<std::ptrdiff_t>(parsed.consumed - parsed.request.body.size())))
        fuzz::fail("the body is not the bytes before the end of the request");
    return 0;
}
