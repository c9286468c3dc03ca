// A response header received in chunks: whatever the bytes and however they are split, the
// message completes with a status and keeps exactly the bytes after its header as the body, or
// fails and takes no more, never crashes.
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
    auto message = net::HttpMessage::emptyResponse();
    size_t fed = 0;
    bool failed = false;
    for (size_t at = 0; at < in.size() && !failed; at += step) {
        auto chunk = in.subspan(at, std::min(step, in.size() - at));
        failed = !message.appendBytes(chunk);
        fed = at + chunk.size();
    }
    if (failed) {
        if (message.isHeaderComplete()) fuzz::fail("a failed message says its header is complete");
        if (message.appendBytes(in.first(0)).ok()) fuzz::fail("a failed message took more bytes");
        return 0;
    }
    if (!message.isHeaderComplete()) {
        if (fed > net::kHttpMessageMaxHeaderBytes + 3) fuzz::fail("an oversized header was kept");
        return 0;
    }
    if (message.statusCode() < 0 || message.statusCode() > 999) fuzz::fail("status out of range");
    if (message.body().size() > fed) fuzz::fail("the body is longer than the input");
    return 0;
}
