// The library's one HTTP exchange: a POST on the calling thread's run loop, in a private mode so
// that nothing else of the thread runs meanwhile.
#include <filesystem>

#include "AuthSupportWire.h"
#include "kestros/account/AuthSupport.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"

namespace kestros::account::wire {

namespace {
constexpr const char* kMode = "kestros.account.AuthSupport";
}

Result<HttpAnswer> postPlist(const std::string& text, const std::vector<uint8_t>& body,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
    auto url = net::Url::parse(text);
    if (!url || !url->isHttps())
        return Error(kAuthSupportErrorDomain, kAuthSupportErrorInvalidURL, "not an https URL");
    // The simulated world's servers are trusted through the device root's anchors.
    const auto anchors = root::path("/System/Library/Kestros/TrustAnchors.pem");
    std::error_code ec;
    if (std::filesystem::exists(anchors, ec)) net::HttpReadStream::setExtraTrustFile(anchors.string());

    net::HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.body = body;
    request.setHeader("Content-Type", "text/x-xml-plist");
    request.setHeader("Accept", "text/x-xml-plist");
    for (const auto& [name, value] : headers) request.setHeader(name, value);
    auto stream = net::HttpReadStream::create(std::move(request));
    HttpAnswer answer;
    bool finished = false, failed = false, tooLarge = false;
    auto drain = [&](net::HttpReadStream& s) {
        uint8_t buffer[8192];
        while (!tooLarge) {
            const long n = s.read(buffer, sizeof buffer);
            if (n <= 0) break;
            answer.body.insert(answer.body.end(), buffer, buffer + n);
            if (answer.body.size() > kMaxAnswerBytes) tooLarge = true;
        }
    };
    stream->setClient([&](net::HttpReadStream& s, net::StreamEvent e) {
        if (e == net::StreamEvent::HasBytesAvailable) drain(s);
        if (e == net::StreamEvent::EndEncountered) {
            drain(s);
            finished = true;
        }
        if (e == net::StreamEvent::ErrorOccurred) finished = failed = true;
        if (tooLarge) finished = true;
    });
    auto loop = runloop::RunLoop::current();
    stream->schedule(loop, kMode);
    if (!stream->open()) {
        failed = finished = true;
    }
    // No time-out of its own: under the manual clock an idle wait would move the clock. The
    // exchange ends with the server's answer or the connection's failure.
    while (!finished) loop->runInMode(kMode, runloop::kForever, true);
    auto header = stream->responseHeader();
    auto error = stream->error();
    stream->clearClient();
    stream->close();
    if (failed || !header) {
        Error out(kAuthSupportErrorDomain, kAuthSupportErrorNetwork, "the identity server could not be reached");
        if (error) out.setUnderlying(*error);
        return out;
    }
    if (tooLarge) return Error(kAuthSupportErrorDomain, kAuthSupportErrorProtocol, "the answer is too large");
    answer.status = header->status;
    answer.headers = header->fields;
    return answer;
}

}  // namespace kestros::account::wire
