// An error object as a peer sends it in a reply: any QPC body gives an error or none, and a
// decoded error encodes to an object that decodes to the same domain, code and depth.
#include <vector>

#include "FuzzSupport.h"
#include "kestros/qpc/OptionalCodecs.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

namespace {
int depth(const Error& e) {
    int d = 0;
    for (auto u = e.underlying(); u; u = u->underlying()) ++d;
    return d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!body) return 0;
    auto error = qpc::errorFromObject(*body);
    if (!error) return 0;
    auto again = qpc::errorFromObject(qpc::errorToObject(*error));
    if (!again || again->domain() != error->domain() || again->code() != error->code() || depth(*again) != depth(*error))
        fuzz::fail("an error does not survive its own encoding");
    return 0;
}
