#include <strings.h>

#include "kestros/account/testing/IdentityServer.h"
#include "kestros/net/HttpMessage.h"
#include "kestros/plist/Serialization.h"

namespace kestros::account::testing {

namespace {
constexpr const char* kDomain = "kestros.account.IdentityServer";
}

std::optional<std::string> IdentityServer::Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

plist::Value IdentityServer::Request::bodyValue() const {
    if (body.empty()) return {};
    auto decoded = plist::decode(std::span<const uint8_t>(body.data(), body.size()));
    return decoded ? *decoded : plist::Value();
}

std::string IdentityServer::Request::operation() const {
    if (route != "basicAuthURL") return {};
    const plist::Value value = bodyValue();
    const plist::Value* request = value.get("Request");
    if (!request) return {};
    return request->getString("o").value_or("");
}

Result<std::optional<ParsedRequest>> parseIdentityServerRequest(const std::vector<uint8_t>& received) {
    auto message = net::HttpMessage::emptyRequest();
    if (auto st = message.appendBytes(received); !st) return st.error();
    if (!message.isHeaderComplete()) return std::optional<ParsedRequest>();
    if (message.headerField("Transfer-Encoding"))
        return Error(kDomain, 2, "only bodies with a length are taken");
    size_t length = 0;
    if (auto field = message.headerField("Content-Length")) {
        const std::string& text = *field;
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return Error(kDomain, 1, "the body length is not a number");
        length = std::stoul(text);
        if (length > kIdentityServerMaxBody) return Error(kDomain, 3, "the body is too large");
    }
    const auto& rest = message.body();
    if (rest.size() < length) return std::optional<ParsedRequest>();
    ParsedRequest out;
    out.request.method = message.method();
    out.request.target = message.target();
    out.request.path = out.request.target.substr(0, out.request.target.find('?'));
    out.request.headers = message.headerFields();
    out.request.body.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
    out.consumed = received.size() - rest.size() + length;
    return std::optional<ParsedRequest>(std::move(out));
}

}  // namespace kestros::account::testing
