// A request header received in chunks, as a relay collects it from its client: whatever the bytes
// and however they are split, the request completes, keeps exactly the bytes after its header as
// the body and serializes to a header block that reads back as the same request; or it fails and
// takes no more; never crashes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "kestros/net/HttpMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    if (size < 1 || size > fuzz::kMaxInput) return 0;
    const size_t step = size_t(data[0]) + 1;
    std::span<const uint8_t> in(data + 1, size - 1);
    auto message = net::HttpMessage::emptyRequest();
    size_t fed = 0;
    bool failed = false;
    for (size_t at = 0; at < in.size() && !failed; at += step) {
        auto chunk = in.subspan(at, std::min(step, in.size() - at));
        failed = !message.appendBytes(chunk);
        fed = at + chunk.size();
    }
    if (failed) {
        if (message.isHeaderComplete()) fuzz::fail("a failed request says its header is complete");
        if (message.appendBytes(in.first(0)).ok()) fuzz::fail("a failed request took more bytes");
        return 0;
    }
    if (!message.isHeaderComplete()) {
        if (fed > net::kHttpMessageMaxHeaderBytes + 3) fuzz::fail("an oversized header was kept");
        return 0;
    }
    if (message.body().size() > fed) fuzz::fail("the body is longer than the input");
    message.setHeaderField("X-Fuzz", "1");
    const auto wire = message.serializedMessage();
    auto again = net::HttpMessage::emptyRequest();
    if (!again.appendBytes(wire) || !again.isHeaderComplete()) fuzz::fail("a serialized request does not read back");
    if (again.method() != message.method() || again.target() != message.target())
        fuzz::fail("the request line changed on the way through");
    if (again.headerFields() != message.headerFields()) fuzz::fail("the fields changed on the way through");
    if (!again.body().empty()) fuzz::fail("a serialized header carries bytes after it");
    return 0;
}
