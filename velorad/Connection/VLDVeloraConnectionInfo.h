#pragma once

// The parameters of one attempt chain of a background connection: where to connect, what the
// request header says, whether to prefer the cellular network or leave out the paired device,
// and the policy route when the server named one. A value: each chain keeps its own copy.

#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/net/HttpReadStream.h"

namespace kestros::vco {
class VCOConnectionPolicyRoute;
}

class VLDVeloraConnectionInfo {
public:
    kestros::net::Url url;
    std::shared_ptr<kestros::vco::VCOConnectionPolicyRoute> connectionPolicyRoute;
    std::optional<std::string> aceHost;
    std::optional<std::string> languageCode;
    bool prefersWWAN = false;
    bool skipPeer = false;
    std::optional<kestros::Error> skipPeerErrorReason;
    double timeout = 0;
    std::optional<std::string> assistantIdentifier;
    std::optional<std::string> peerAssistantIdentifier;

    std::string description() const;
};

// The URL with its host replaced, port, path and query kept.
kestros::net::Url VLDURLWithHost(const kestros::net::Url& url, const std::string& host);
