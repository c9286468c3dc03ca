#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceConnection.h"

#include <fmt/format.h>

#include "kestros/dwx/DWXLogging.h"

std::shared_ptr<RWDAVConferenceConnection> RWDAVConferenceConnection::withCall(const DWXCall& call) {
    auto c = std::make_shared<RWDAVConferenceConnection>(call.uniqueProxyIdentifier());
    c->host_ = call.isHostedOnCurrentDevice();
    c->voip_ = call.isVoIPCall();
    c->outgoing_ = call.isOutgoing();
    c->audioSourceIdentifier_ = call.sourceIdentifier();
    return c;
}

std::shared_ptr<RWDAVConferenceConnection> RWDAVConferenceConnection::create(std::string identifier) {
    if (identifier.empty()) {
        DWXAssertionFailure(fmt::format("{} is unavailable, call another initializer instead.",
                                        "-[RWDAVConferenceConnection init]"));
        return nullptr;
    }
    return std::make_shared<RWDAVConferenceConnection>(std::move(identifier));
}

void RWDAVConferenceConnection::invokeDidStartIfNecessary(bool ok, std::optional<std::string> error) {
    if (!didStart_) return;
    auto h = std::move(didStart_);
    didStart_ = nullptr;
    h(ok, std::move(error));
}

void RWDAVConferenceConnection::invokeDidStopIfNecessary(bool cleanly, std::optional<std::string> error) {
    if (!didStop_) return;
    auto h = std::move(didStop_);
    didStop_ = nullptr;
    h(cleanly, std::move(error));
}

std::string RWDAVConferenceConnection::description() const {
    return fmt::format("<RWDAVConferenceConnection {} identifier={} isHost={:d} isVoIP={:d} isOutgoing={:d} "
                       "audioSourceIdentifier={} isAudioDisabled={:d} receivedDidStart={:d}>",
                       static_cast<const void*>(this), identifier_, host_, voip_, outgoing_, audioSourceIdentifier_,
                       audioDisabled_, receivedDidStart_);
}
