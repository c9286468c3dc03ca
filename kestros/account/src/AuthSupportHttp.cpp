// The library's one HTTP exchange: a POST through the framework's URL session, run on the calling
// thread (the session's own exchange, in the session's private run-loop mode, so that nothing
// else of the thread runs meanwhile). Handing it to the session's workers and waiting for the
// completion would hang a caller that is the session's queue, or a thread of the manual scheduler.
#include "AuthSupportWire.h"
#include "kestros/account/AuthSupport.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/net/HttpReadStream.h"

namespace kestros::account::wire {

Result<HttpAnswer> postPlist(const std::string& text, const std::vector<uint8_t>& body,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
    auto url = net::Url::parse(text);
    if (!url || !url->isHttps())
        return Error(kAuthSupportErrorDomain, kAuthSupportErrorInvalidURL, "not an https URL");

    VRLURLRequest request(text);
    request.setHTTPMethod("POST");
    request.setHTTPBody(body);
    request.setValueForHTTPHeaderField(VRLPlistContentType, VRLHeaderContentType);
    request.setValueForHTTPHeaderField(VRLPlistContentType, "Accept");
    for (const auto& [name, value] : headers) request.setValueForHTTPHeaderField(value, name);

    auto exchange = VRLURLSession::sharedSession().performSynchronously(request);
    if (exchange.error) {
        if (exchange.error->code() == net::kHttpErrorTooLarge)
            return Error(kAuthSupportErrorDomain, kAuthSupportErrorProtocol, "the answer is too large");
        Error out(kAuthSupportErrorDomain, kAuthSupportErrorNetwork, "the identity server could not be reached");
        out.setUnderlying(*exchange.error);
        return out;
    }
    if (!exchange.response)
        return Error(kAuthSupportErrorDomain, kAuthSupportErrorNetwork, "the identity server could not be reached");
    HttpAnswer answer;
    answer.body = exchange.data ? std::move(*exchange.data) : std::vector<uint8_t>{};
    if (answer.body.size() > kMaxAnswerBytes)
        return Error(kAuthSupportErrorDomain, kAuthSupportErrorProtocol, "the answer is too large");
    answer.status = exchange.response->statusCode();
    answer.headers = exchange.response->allHeaderFields();
    return answer;
}

}  // namespace kestros::account::wire
