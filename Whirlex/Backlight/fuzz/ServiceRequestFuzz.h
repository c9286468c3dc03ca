#pragma once

// A request to one of the shell's services as it arrives: a QPC message body, decoded as the
// transport decodes it, then read by the service's own parser. Whatever the bytes, the parser
// either accepts the request with no reason to refuse it or refuses it with one.

#include <optional>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"

namespace whirlex::fuzz {

template <class Request>
std::optional<Request> parseServiceRequest(const uint8_t* data, size_t size,
                                           std::optional<Request> (*parse)(const kestros::qpc::qpc_object_t&, std::string*)) {
    if (size > kestros::fuzz::kMaxInput) return std::nullopt;
    auto decoded = kestros::qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!decoded) return std::nullopt;
    std::string error;
    auto request = parse(*decoded, &error);
    if (!request && error.empty()) kestros::fuzz::fail("a refused request has no reason");
    if (request && !error.empty()) kestros::fuzz::fail("an accepted request has a reason to refuse it", error);
    return request;
}

}  // namespace whirlex::fuzz
