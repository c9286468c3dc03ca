/*
 * Fetches an http or https URL in one blocking call by driving an asynchronous HttpReadStream on
 * the calling thread's run loop. httpGet checks the URL, has fetchOnce make one exchange per hop,
 * and decides from the status whether to stop or follow the Location field. fetchOnce gathers the
 * body from stream events until the stream ends, fails, reaches the body cap or runs out of time.
 * Failures come back as an Error inside the Result.
 */
#include "kestros/net/HttpGet.h"

#include "kestros/runloop/RunLoop.h"

namespace kestros::net {

namespace {
// The stream is scheduled and the loop is run under this one name; if the two differed, the loop
// would not serve the stream and the fetch would time out.
constexpr const char* kMode = "kestros.net.HttpGet";

Error getError(HttpError code, const std::string& description) {
    return Error(kHttpErrorDomain, code, description);
}

std::optional<Url> resolveLocation(const Url& base, const std::string& location) {
    if (auto absolute = Url::parse(location)) return absolute;
    if (location.empty() || location[0] != '/') return std::nullopt;
    return Url::parse(base.scheme + "://" + base.hostPort() + location);
}

Result<HttpGetResult> fetchOnce(const Url& url, const HttpGetOptions& options) {
    HttpRequest request;
    request.url = url;
    for (const auto& [name, value] : options.headers) request.setHeader(name, value);
    auto stream = HttpReadStream::create(request);
    HttpGetResult result;
    bool done = false, failed = false, tooLarge = false;
    stream->setClient([&](HttpReadStream& s, StreamEvent e) {
        if (e == StreamEvent::HasBytesAvailable) {
            uint8_t buffer[8192];
            for (;;) {
                const long n = s.read(buffer, sizeof buffer);
                if (n <= 0) break;
                // With a cap of 1000, 900 bytes held and 200 just read, truncation keeps the first
                // 100 of them; a body of exactly 1000 passes whole.
                if (result.body.size() + static_cast<size_t>(n) > options.maxBodyBytes) {
                    if (options.truncateAtCap) {
                        result.body.insert(result.body.end(), buffer,
                                           buffer + (options.maxBodyBytes - result.body.size()));
                        result.truncated = done = true;
                    } else {
                        tooLarge = done = true;
                    }
                    break;
                }
                result.body.insert(result.body.end(), buffer, buffer + n);
            }
        }
        if (e == StreamEvent::EndEncountered) done = true;
        if (e == StreamEvent::ErrorOccurred) done = failed = true;
    });
    auto loop = runloop::RunLoop::current();
    stream->schedule(loop, kMode);
    if (!stream->open()) {
        auto error = stream->error();
        stream->close();
        return error ? *error : getError(kHttpErrorConnect, "cannot open " + url.text);
    }
    // The clock starts once open has returned, so connecting is not counted, and each redirect hop
    // gets the full timeout again.
    const auto limit = std::chrono::steady_clock::now() + options.timeout;
    while (!done && std::chrono::steady_clock::now() < limit) loop->runInMode(kMode, std::chrono::milliseconds(5), true);
    auto header = stream->responseHeader();
    auto error = stream->error();
    // The client captures locals of this function by reference, so it is dropped before they go
    // out of scope.
    stream->clearClient();
    stream->close();
    if (tooLarge) return getError(kHttpErrorTooLarge, "response body above " + std::to_string(options.maxBodyBytes));
    if (failed) return error ? *error : getError(kHttpErrorIo, "failed: " + url.text);
    if (!done) return getError(kHttpErrorIo, "timed out: " + url.text);
    if (!header) return getError(kHttpErrorProtocol, "no response header: " + url.text);
    result.status = header->status;
    result.header = *header;
    result.finalUrl = url.text;
    return result;
}
}  // namespace

// A status outside the five redirect codes, 404 included, is a success for the caller to judge.
// When willRedirect declines, the redirect response itself is returned.
Result<HttpGetResult> httpGet(const std::string& text, const HttpGetOptions& options) {
    auto url = Url::parse(text);
    if (!url) return getError(kHttpErrorProtocol, "not an http or https URL");
    for (int hop = 0;; ++hop) {
        if (options.httpsOnly && !url->isHttps()) return getError(kHttpErrorProtocol, "https is required: " + url->text);
        auto r = fetchOnce(*url, options);
        if (!r) return r;
        const int status = r->status;
        if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return r;
        // The limit counts redirects, not fetches: with maxRedirects 2, three fetches can happen,
        // and a redirect from the third is the error.
        if (hop >= options.maxRedirects) return getError(kHttpErrorProtocol, "too many redirects");
        auto location = r->header.field("Location");
        auto next = location ? resolveLocation(*url, *location) : std::nullopt;
        // The delegate hears every redirect, also one that cannot be followed.
        if (options.willRedirect && !options.willRedirect(url->text, next ? next->text : location.value_or("")))
            return r;
        if (!next) return getError(kHttpErrorProtocol, "redirect without a usable location");
        // Applies even when httpsOnly is off, so a chain that has reached https cannot drop back
        // to http.
        if (url->isHttps() && !next->isHttps()) return getError(kHttpErrorProtocol, "redirect from https to http");
        url = next;
    }
}

}  // namespace kestros::net
