#pragma once
// A blocking GET on top of the read stream, for callers on a queue of their own: redirects are
// followed (never from https to http), the body is capped, and https can be required. It runs
// the stream on the calling thread's run loop in a private mode.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/net/HttpReadStream.h"

namespace kestros::net {

struct HttpGetOptions {
    size_t maxBodyBytes = size_t(4) << 20;
    // A body above the cap: false fails the fetch; true stops reading there and keeps the answer.
    bool truncateAtCap = false;
    int maxRedirects = 5;
    bool httpsOnly = true;
    HeaderFields headers;  // added to the request, e.g. Accept-Encoding
    std::chrono::seconds timeout{60};  // the whole exchange, in real time
    // Asked on every redirect answer (from, to) before it is followed, also on one that could not
    // be followed (no usable Location, to is then the raw field or empty; https to http); false
    // ends the fetch with the redirect answer itself as the result. None: every followable
    // redirect within maxRedirects is followed.
    std::function<bool(const std::string& from, const std::string& to)> willRedirect;
};

struct HttpGetResult {
    int status = 0;
    HttpResponseHeader header;
    std::vector<uint8_t> body;
    std::string finalUrl;
    bool truncated = false;  // the body stopped at the cap (truncateAtCap)
};

// Errors: kHttpErrorConnect/Io/Protocol/Tls of the stream, kHttpErrorTooLarge for a body above
// the cap (unless truncateAtCap), kHttpErrorProtocol for a refused scheme, too many redirects or a time-out.
Result<HttpGetResult> httpGet(const std::string& url, const HttpGetOptions& options = {});

}  // namespace kestros::net
